/*
 * Buffers pushed bytes. Next works out the front frame's size from the framing it is given and
 * removes the frame only when all of it is present, leaving the rest for later calls.
 */
#include "FrameReader.h"

#include "KeyExchange.h"

void FrameReader::Push(const unsigned char* data, size_t length)
{
    m_pending.insert(m_pending.end(), data, data + length);
}

std::optional<std::vector<uint8_t>> FrameReader::Next(Framing framing)
{
    size_t size = 0;
    switch (framing) {
    case Framing::CountPrefixed:
        if (m_pending.empty())
            return std::nullopt;
        // The count byte counts the bytes after it: 0x05 means a 6-byte frame.
        size = size_t{m_pending[0]} + 1;
        break;
    case Framing::KeyPacket:
        // A fixed length, whatever the buffered bytes contain.
        size = KeyExchange::kKeyPacketLength;
        break;
    case Framing::LoaderRecord:
        if (m_pending.size() < 2)
            return std::nullopt;
        // Example: leading bytes 0x01 0x02 mean a payload of 258 bytes, so the frame is 260 bytes.
        size = ((size_t{m_pending[0]} << 8) | m_pending[1]) + 2;
        break;
    }
    if (m_pending.size() < size)
        return std::nullopt;
    std::vector<uint8_t> frame(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(size));
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(size));
    return frame;
}
