#pragma once

#include "shared/families/wandra/WandraDevice.h"

#include <memory>

class WandraTransport;

// The platform's driver of the handheld designer: the protocol of WandraDevice over a
// WandraTransport (the unit's CDC serial line or its HID reports), with the device secure
// handshake for "secure".
class MacWandraDevice : public WandraDevice {
public:
    MacWandraDevice(const char* deviceId, const DriverServices& services);
    // Closes the machine: its threads use the transport.
    ~MacWandraDevice() override;

    int WriteBuffer(unsigned char* data, int length) override;
    int ReadBuffer(unsigned char* data, int length) override;
    int WriteReadBuffer(unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    // Makes the transport for the mode the device manager set, then opens it.
    bool OpenDevice() override;
    void CloseDevice() override;
    void SetReadTimeout(int milliseconds) override;
    int WaitForReport(unsigned char* data, int length) override;

protected:
    void SecureLinkChanged() override;

private:
    // Made by OpenDevice; kept after CloseDevice so that a thread still ending finds it closed.
    std::unique_ptr<WandraTransport> m_transport;
    int m_readTimeout = kLongReadTimeout;
};
