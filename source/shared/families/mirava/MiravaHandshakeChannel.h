#pragma once

#include "shared/security/DeviceHandshakeChannel.h"

class MiravaDevice;

// The print-and-cut machine's link as the device secure handshake sees it: each operation goes
// through the machine's exchange lock, which the handshake holds for its whole run.
class MiravaHandshakeChannel : public DeviceHandshakeChannel {
public:
    explicit MiravaHandshakeChannel(MiravaDevice& device) : m_device(device) {}

    int Write(const unsigned char* data, int length) override;
    int Read(unsigned char* buffer, int length) override;
    int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    bool IsOpen() const override;
    void SetSecure(bool secure) override;

private:
    MiravaDevice& m_device;
};
