#include "shared/security/CtrLinkFraming.h"

#include "shared/common/CommonTypes.h"
#include "shared/security/Crypto.h"
#include "shared/transport/ByteTransport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Input beyond what the caller can take is read and decrypted through a buffer of this size.
constexpr int kScratchSize = 256;

// Writes all bytes, again and again while the link takes some; the count written.
int WriteWhole(ByteTransport& transport, const unsigned char* data, int length)
{
    int written = 0;
    while (written < length) {
        const int sent = transport.Write(data + written, length - written);
        if (sent <= 0)
            break;
        written += sent;
    }
    return written;
}

uint32_t LittleEndian32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Reads until `length` bytes came or a read brings nothing; the count read.
int ReadWhole(ByteTransport& transport, unsigned char* data, int length, std::chrono::milliseconds timeout)
{
    int received = 0;
    while (received < length) {
        const int got = transport.Read(data + received, length - received, timeout);
        if (got <= 0)
            break;
        received += got;
    }
    return received;
}

bool DecryptInPlace(Crypto& crypto, unsigned char* data, int length)
{
    int plainLength = length;
    const ByteBuffer plain = crypto.DecryptDataWithCTRKey(data, plainLength);
    if (!plain || plainLength != length)
        return false;
    std::memcpy(data, plain.get(), static_cast<size_t>(length));
    return true;
}

// Reads like ReadWhole and decrypts what came; 0 when the cipher failed.
int ReadDecrypted(Crypto& crypto, ByteTransport& transport, unsigned char* data, int length,
                  std::chrono::milliseconds timeout)
{
    const int received = ReadWhole(transport, data, length, timeout);
    return received > 0 && DecryptInPlace(crypto, data, received) ? received : 0;
}

// Reads, decrypts and forgets up to `count` bytes; stops at the first read that brings fewer
// than asked. The count dropped.
uint32_t DropDecrypted(Crypto& crypto, ByteTransport& transport, uint32_t count, std::chrono::milliseconds timeout)
{
    unsigned char scratch[kScratchSize];
    uint32_t dropped = 0;
    while (dropped < count) {
        const int piece = static_cast<int>(std::min<uint32_t>(kScratchSize, count - dropped));
        const int got = ReadDecrypted(crypto, transport, scratch, piece, timeout);
        dropped += static_cast<uint32_t>(got);
        if (got < piece)
            break;
    }
    return dropped;
}

}  // namespace

CtrLinkFraming::CtrLinkFraming(std::shared_ptr<Crypto> crypto) : m_crypto(std::move(crypto)) {}

int CtrLinkFraming::Write(ByteTransport& transport, const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return 0;
    int written = 0;
    while (written < length) {
        int pieceLength = std::min(kPieceSize, length - written);
        const ByteBuffer piece = m_crypto->EncryptDataWithCTRKey(data + written, pieceLength);
        if (!piece)
            break;
        // The machine's decryption has advanced by every byte that went out, so a piece is
        // finished or the link is lost; it is never left half written for a later write.
        const int sent = WriteWhole(transport, piece.get(), pieceLength);
        written += sent;
        if (sent < pieceLength)
            break;
    }
    return written;
}

int CtrLinkFraming::Read(ByteTransport& transport, unsigned char* buffer, int capacity,
                         std::chrono::milliseconds timeout)
{
    return ReadAnswer(transport, buffer, capacity, false, 0, timeout);
}

int CtrLinkFraming::ReadFitting(ByteTransport& transport, unsigned char* buffer, int capacity, uint32_t mostCount,
                                std::chrono::milliseconds timeout)
{
    return ReadAnswer(transport, buffer, capacity, true, mostCount, timeout);
}

int CtrLinkFraming::ReadAnswer(ByteTransport& transport, unsigned char* buffer, int capacity, bool refuseOversized,
                               uint32_t mostCount, std::chrono::milliseconds timeout)
{
    if (buffer == nullptr || capacity <= 0)
        return 0;
    unsigned char header[kHeaderSize] = {};
    const int headerLength = ReadWhole(transport, header, kHeaderSize, timeout);
    // A header of zeros is the machine's plain "nothing to say": it never went through the cipher.
    if (headerLength == kHeaderSize && std::all_of(header, header + kHeaderSize, [](unsigned char byte) { return byte == 0; }))
        return kZeroBlock;
    // Even a partial header is decrypted, so that the stream stays in step with the machine's.
    if (headerLength == 0 || !DecryptInPlace(*m_crypto, header, headerLength) || headerLength < kHeaderSize)
        return 0;

    const int delivered = std::min(capacity, kHeaderSize);
    const uint32_t count = LittleEndian32(header + 4);
    const int room = capacity - delivered;
    if (refuseOversized && (count >= mostCount || count > static_cast<uint32_t>(room))) {
        // Nothing reaches the caller; the announced bytes still pass through the cipher.
        DropDecrypted(*m_crypto, transport, count, timeout);
        return 0;
    }
    std::memcpy(buffer, header, static_cast<size_t>(delivered));
    const int wanted = count < static_cast<uint32_t>(room) ? static_cast<int>(count) : room;
    const int body = ReadDecrypted(*m_crypto, transport, buffer + delivered, wanted, timeout);
    // What the caller has no room for is still decrypted before it is dropped.
    if (body == wanted && count > static_cast<uint32_t>(wanted))
        DropDecrypted(*m_crypto, transport, count - static_cast<uint32_t>(wanted), timeout);
    return delivered + body;
}

int CtrLinkFraming::Discard(ByteTransport& transport, int mostBytes, std::chrono::milliseconds timeout)
{
    return mostBytes > 0 ? static_cast<int>(DropDecrypted(*m_crypto, transport, static_cast<uint32_t>(mostBytes), timeout)) : 0;
}
