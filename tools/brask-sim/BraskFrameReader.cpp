/*
 * Gathers bytes from the line and splits them into frames, either of the key packet's fixed length
 * or led by a count byte that does not count itself.
 */
#include "BraskFrameReader.h"

#include "BraskKeyAgreement.h"

void BraskFrameReader::Push(const unsigned char* data, size_t length)
{
    m_pending.insert(m_pending.end(), data, data + length);
}

std::optional<std::vector<uint8_t>> BraskFrameReader::Next(Framing framing)
{
    if (m_pending.empty())
        return std::nullopt;
    // A count byte of 4 means a 5-byte frame. A frame that has not fully arrived stays pending
    // until more bytes come.
    const size_t size =
        framing == Framing::KeyPacket ? BraskKeyAgreement::kKeyPacketLength : size_t{m_pending[0]} + 1;
    if (m_pending.size() < size)
        return std::nullopt;
    std::vector<uint8_t> frame(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(size));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(size));
    return frame;
}
