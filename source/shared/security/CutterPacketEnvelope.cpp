#include "shared/security/CutterPacketEnvelope.h"

#include "shared/security/Crypto.h"

#include <numeric>

std::optional<std::vector<unsigned char>> CutterPacketEnvelope::Pad(const unsigned char* packet, int length)
{
    if (packet == nullptr || length < 1 || length > kLongestPacket)
        return std::nullopt;
    std::vector<unsigned char> block(static_cast<size_t>((length / 16 + 1) * 16), 0);
    std::copy(packet, packet + length, block.begin());
    block.back() = static_cast<unsigned char>(std::accumulate(block.begin(), block.end() - 1, 0u));
    return block;
}

std::optional<std::vector<unsigned char>> CutterPacketEnvelope::Seal(Crypto& crypto, const unsigned char* packet, int length)
{
    const auto block = Pad(packet, length);
    if (!block)
        return std::nullopt;
    int size = static_cast<int>(block->size());
    const ByteBuffer cipher = crypto.EncryptDataWithECBKey(block->data(), size);
    if (!cipher || size != static_cast<int>(block->size()))
        return std::nullopt;
    std::vector<unsigned char> frame{static_cast<unsigned char>(size)};
    frame.insert(frame.end(), cipher.get(), cipher.get() + size);
    return frame;
}

std::optional<std::vector<unsigned char>> CutterPacketEnvelope::Decrypt(Crypto& crypto, const unsigned char* frame,
                                                                       int length)
{
    if (frame == nullptr || length < 2)
        return std::nullopt;
    int size = length - 1;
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
    const size_t count = static_cast<size_t>((*block)[0]) + 1;
    if (count > block->size())
        return std::nullopt;
    block->resize(count);
    return block;
}
