#include "ClientFraming.h"

#include <cstdio>

namespace clientframing {

Bytes Frame(const Bytes& body)
{
    const uint32_t total = static_cast<uint32_t>(body.size()) + 5;
    Bytes frame;
    frame.reserve(total);
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<uint8_t>(total >> (8 * i)));
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0xFF);
    return frame;
}

bool FitsBody(const uint8_t* data, size_t length, size_t exact, size_t offset, bool padded)
{
    constexpr size_t kBlock = 16;
    if (!padded)
        return length == exact;
    const size_t whole = (offset + exact + kBlock - 1) / kBlock * kBlock - offset;
    if (length != whole)
        return false;
    for (size_t i = exact; i < length; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

Bytes ControlBody(const std::string& word, const Bytes& arguments)
{
    Bytes body;
    body.reserve(3 + word.size() + arguments.size());
    body.push_back(0xFF);
    body.push_back(static_cast<uint8_t>(word.size() >> 8));
    body.push_back(static_cast<uint8_t>(word.size()));
    body.insert(body.end(), word.begin(), word.end());
    body.insert(body.end(), arguments.begin(), arguments.end());
    return body;
}

Bytes DeviceBody(uint8_t deviceIndex, const Bytes& data)
{
    Bytes body{deviceIndex};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

void FrameReader::Append(const uint8_t* data, size_t length)
{
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
}

std::optional<Bytes> FrameReader::Next()
{
    if (Buffered() < 4)
        return std::nullopt;
    const uint8_t* p = m_buffer.data() + m_offset;
    const uint32_t length = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                            (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    const size_t take = length < 5 ? 4 : length;
    if (Buffered() < take)
        return std::nullopt;
    Bytes frame(p, p + take);
    m_offset += take;
    return frame;
}

Bytes BodyOf(const Bytes& frame)
{
    if (frame.size() < 5)
        return {};
    return Bytes(frame.begin() + 4, frame.end() - 1);
}

std::string Hex(const Bytes& bytes)
{
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += part;
    }
    return text;
}

}  // namespace clientframing
