/*
 * Wraps one machine packet for the encrypted link and unwraps the machine's replies. Pad and
 * SealInto build the same plain block: zero padding up to whole 16-byte blocks, with its last byte
 * holding the 8-bit sum of the bytes before it. SealInto encrypts that block with the link's ECB
 * key and puts the ciphertext length in front. Seal copies SealInto's fixed-size result into a
 * vector. OpenInto decrypts into a caller buffer, Decrypt into a vector, and Open trims the vector
 * to the packet's own count byte.
 */
#include "shared/security/CutterPacketEnvelope.h"

#include "shared/security/Crypto.h"

#include <numeric>

std::optional<std::vector<unsigned char>> CutterPacketEnvelope::Pad(const unsigned char* packet, int length)
{
    if (packet == nullptr || length < 1 || length > kLongestPacket)
        return std::nullopt;
    // Always at least one byte longer than the packet, so the checksum never overwrites packet
    // data: 15 bytes give 16, 16 give 32, 239 give 240.
    std::vector<unsigned char> block(static_cast<size_t>((length / 16 + 1) * 16), 0);
    std::copy(packet, packet + length, block.begin());
    // The sum is taken in unsigned int and cut to 8 bits; bytes 0x80 and 0x90 with zeros after sum
    // to 0x110, stored as 0x10.
    block.back() = static_cast<unsigned char>(std::accumulate(block.begin(), block.end() - 1, 0u));
    return block;
}

std::optional<std::vector<unsigned char>> CutterPacketEnvelope::Seal(Crypto& crypto, const unsigned char* packet, int length)
{
    // kLongestFrame is 241, the largest SealInto can write for a 239-byte packet.
    unsigned char frame[kLongestFrame];
    const int size = SealInto(crypto, packet, length, frame);
    if (size == 0)
        return std::nullopt;
    return std::vector<unsigned char>(frame, frame + size);
}

int CutterPacketEnvelope::SealInto(Crypto& crypto, const unsigned char* packet, int length, unsigned char* frame)
{
    if (packet == nullptr || length < 1 || length > kLongestPacket)
        return 0;
    // Must match Pad's size rule, or sealed frames and Pad's blocks would differ.
    const int size = (length / 16 + 1) * 16;
    // 240 bytes, the largest padded block; zero-initialised so the padding is zeros.
    unsigned char block[kLongestFrame - 1] = {};
    std::copy(packet, packet + length, block);
    block[size - 1] = static_cast<unsigned char>(std::accumulate(block, block + size - 1, 0u));
    if (!crypto.EncryptBlocksWithECBKey(block, frame + 1, size))
        return 0;
    // At most 240, so the length fits in one byte.
    frame[0] = static_cast<unsigned char>(size);
    return size + 1;
}

int CutterPacketEnvelope::OpenInto(Crypto& crypto, const unsigned char* frame, int length, unsigned char* packet,
                                   int capacity)
{
    // The ciphertext is decrypted straight into packet, so the whole ciphertext must fit in
    // capacity, not just the packet.
    if (frame == nullptr || packet == nullptr || length < 2 || length - 1 > capacity)
        return 0;
    const int size = length - 1;
    if (!crypto.DecryptBlocksWithECBKey(frame + 1, packet, size))
        return 0;
    // Byte 0 counts the bytes after it; 5 means 6 bytes, which must lie within the decrypted
    // block.
    const int count = packet[0] + 1;
    return count > size ? 0 : count;
}

std::optional<std::vector<unsigned char>> CutterPacketEnvelope::Decrypt(Crypto& crypto, const unsigned char* frame,
                                                                       int length)
{
    if (frame == nullptr || length < 2)
        return std::nullopt;
    int size = length - 1;
    // The plain length is read back from size after the call, so it is checked again below.
    const ByteBuffer plain = crypto.DecryptDataWithECBKey(frame + 1, size);
    if (!plain || size < 1)
        return std::nullopt;
    return std::vector<unsigned char>(plain.get(), plain.get() + size);
}

std::optional<std::vector<unsigned char>> CutterPacketEnvelope::Open(Crypto& crypto, const unsigned char* frame, int length)
{
    auto block = Decrypt(crypto, frame, length);
    if (!block)
        return std::nullopt;
    // A block of 16 bytes whose first byte is 5 is cut to its first 6 bytes.
    const size_t count = static_cast<size_t>((*block)[0]) + 1;
    if (count > block->size())
        return std::nullopt;
    block->resize(count);
    return block;
}
