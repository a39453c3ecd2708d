#pragma once

#include "shared/security/DeviceHandshakeChannel.h"

#include <functional>

// A machine's link as the device secure handshake sees it, made of the driver's own operations:
// each takes the driver's lock for its exchange, so the handshake's bytes never interleave with
// another thread's.
class ForwardingHandshakeChannel : public DeviceHandshakeChannel {
public:
    struct Operations {
        std::function<int(const unsigned char* data, int length)> write;
        std::function<int(unsigned char* buffer, int length)> read;
        std::function<int(const unsigned char* out, int outLength, unsigned char* in, int inLength)> writeRead;
        std::function<bool()> isOpen;
        std::function<void(bool secure)> setSecure;
    };

    explicit ForwardingHandshakeChannel(Operations operations) : m_operations(std::move(operations)) {}

    int Write(const unsigned char* data, int length) override { return m_operations.write(data, length); }
    int Read(unsigned char* buffer, int length) override { return m_operations.read(buffer, length); }
    int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) override
    {
        return m_operations.writeRead(out, outLength, in, inLength);
    }
    bool IsOpen() const override { return m_operations.isOpen(); }
    void SetSecure(bool secure) override { m_operations.setSecure(secure); }

private:
    Operations m_operations;
};
