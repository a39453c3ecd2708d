/*
 * Wraps a packet into a checksummed frame encrypted with AES-ECB and unwraps such frames, using
 * the key fixed at construction.
 */
#include "SecureEnvelope.h"

#include <numeric>

namespace {

uint8_t Sum(std::vector<uint8_t>::const_iterator begin, std::vector<uint8_t>::const_iterator end)
{
    return static_cast<uint8_t>(std::accumulate(begin, end, 0u));
}

}  // namespace

std::optional<std::vector<uint8_t>> SecureEnvelope::Seal(const std::vector<uint8_t>& packet) const
{
    // At least one byte is always added, which leaves room for the checksum. Example: 15 bytes
    // give 16 and 16 give 32; 239 give 240, the largest frame, while 240 give 256 and are refused.
    const size_t size = (packet.size() / 16 + 1) * 16;
    if (packet.empty() || size > 255)
        return std::nullopt;
    std::vector<uint8_t> plain(size, 0);
    std::copy(packet.begin(), packet.end(), plain.begin());
    plain.back() = Sum(plain.begin(), plain.end() - 1);
    const auto cipher = AesEcb::Encrypt(m_key, plain);
    if (!cipher)
        return std::nullopt;
    std::vector<uint8_t> frame{static_cast<uint8_t>(cipher->size())};
    frame.insert(frame.end(), cipher->begin(), cipher->end());
    return frame;
}

std::optional<std::vector<uint8_t>> SecureEnvelope::Open(const std::vector<uint8_t>& frame) const
{
    if (frame.size() < 17 || frame[0] != frame.size() - 1 || (frame.size() - 1) % 16 != 0)
        return std::nullopt;
    const auto plain = AesEcb::Decrypt(m_key, std::vector<uint8_t>(frame.begin() + 1, frame.end()));
    if (!plain || plain->back() != Sum(plain->begin(), plain->end() - 1))
        return std::nullopt;
    // The packet must end before the checksum byte.
    const size_t packetSize = size_t{(*plain)[0]} + 1;
    if (packetSize > plain->size() - 1)
        return std::nullopt;
    return std::vector<uint8_t>(plain->begin(), plain->begin() + static_cast<std::ptrdiff_t>(packetSize));
}
