#pragma once

#include <chrono>

class ByteTransport;

// The serial cutter's habits on the line, over whatever transport carries it: packets go out one
// byte at a time with 700 µs between bytes (the machine's receiver takes no faster), an answer has
// either a fixed length or leads with its own count byte, and a packet that brings no answer is
// sent again, up to five times in all.
class VexaWire {
public:
    static constexpr int kPrefixedRead = -1;
    // A length-prefixed read needs room for the count byte and up to 255 bytes.
    static constexpr int kPrefixedReadBuffer = 256;
    static constexpr int kWriteReadAttempts = 5;

    explicit VexaWire(ByteTransport& transport) : m_transport(transport) {}

    // One write per byte with the machine's pause between bytes; returns the count written.
    int WriteByteWise(const unsigned char* data, int length);
    // Fixed-length read (length >= 0), or length-prefixed read (kPrefixedRead) into a buffer of
    // kPrefixedReadBuffer bytes; each read waits at most `timeout`. Returns the bytes received (the
    // count byte included).
    int Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout);
    // Byte-wise write, then read, while nothing was read: up to five attempts with 200 ms pauses.
    int WriteRead(const unsigned char* command, int commandLength, unsigned char* reply, int replyLength,
                  std::chrono::milliseconds timeout);

private:
    ByteTransport& m_transport;
};
