#pragma once

// What the device secure handshake needs of a packet-protocol machine: its link's three I/O
// operations while the link is still plain, whether it is open, and its secure flag.
class DeviceHandshakeChannel {
public:
    // A read answered with a block of zero bytes.
    static constexpr int kZeroBlock = -6;

    virtual ~DeviceHandshakeChannel() = default;
    // The bytes written (0 when nothing went).
    virtual int Write(const unsigned char* data, int length) = 0;
    // The bytes read, 0 when nothing came, kZeroBlock when the machine answered with zeros.
    virtual int Read(unsigned char* buffer, int length) = 0;
    // Write, then read when the write went; the read's result (0 when the write failed).
    virtual int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) = 0;
    virtual bool IsOpen() const = 0;
    // Whether the link encrypts: cleared as the handshake starts, set when it has finished.
    virtual void SetSecure(bool secure) = 0;
};
