#pragma once

#include "shared/security/DeviceHandshakeChannel.h"

class WandraDevice;

// The handheld designer's link as the device secure handshake sees it: each operation is one
// exchange under the machine's transfer lock.
class WandraHandshakeChannel : public DeviceHandshakeChannel {
public:
    explicit WandraHandshakeChannel(WandraDevice& device) : m_device(device) {}

    int Write(const unsigned char* data, int length) override;
    int Read(unsigned char* buffer, int length) override;
    int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    bool IsOpen() const override;
    void SetSecure(bool secure) override;

private:
    WandraDevice& m_device;
};
