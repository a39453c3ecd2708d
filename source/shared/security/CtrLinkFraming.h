#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

class ByteTransport;
class Crypto;

// The framing of a packet-protocol machine's link while it is secure: every byte goes through the
// link's CTR cipher. Writes go out in encrypted pieces of at most 256 bytes; a read takes an 8-byte
// encrypted header whose bytes 4 to 7 (little-endian) count the bytes that follow, then those bytes.
// The two cipher streams advance with every byte carried, so every piece is completed and excess
// input is decrypted before it is dropped.
class CtrLinkFraming {
public:
    static constexpr int kPieceSize = 256;
    static constexpr int kHeaderSize = 8;
    // A read answered with a header of zeros.
    static constexpr int kZeroBlock = -6;

    explicit CtrLinkFraming(std::shared_ptr<Crypto> crypto);

    // The bytes of data written (a piece that cannot be completed ends the write).
    int Write(ByteTransport& transport, const unsigned char* data, int length);
    // The bytes delivered into buffer, header included (at most capacity); 0 when no whole header
    // came, kZeroBlock for a header of zeros.
    int Read(ByteTransport& transport, unsigned char* buffer, int capacity, std::chrono::milliseconds timeout);
    // Like Read, but an answer that announces mostCount bytes or more, or more than fits after the
    // header, is refused with 0: its bytes are read, decrypted and dropped all the same.
    int ReadFitting(ByteTransport& transport, unsigned char* buffer, int capacity, uint32_t mostCount,
                    std::chrono::milliseconds timeout);
    // Reads, decrypts and drops waiting input (at most mostBytes): a flush that keeps the stream in step.
    int Discard(ByteTransport& transport, int mostBytes, std::chrono::milliseconds timeout);

private:
    // Read's work; refuses oversized answers only when asked to.
    int ReadAnswer(ByteTransport& transport, unsigned char* buffer, int capacity, bool refuseOversized,
                   uint32_t mostCount, std::chrono::milliseconds timeout);

    std::shared_ptr<Crypto> m_crypto;
};
