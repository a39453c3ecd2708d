/*
 * Adapts the shared frame codec to the client and adds what the client needs around it. That
 * covers control bodies, the padded-length check, cutting frames out of a growing receive buffer,
 * and hex output. FrameReader keeps one buffer and a read offset. Append adds bytes at the end,
 * and Next hands out frames from the offset onward.
 */
#include "ClientFraming.h"

#include "shared/link/FrameCodec.h"

#include <cstdio>

namespace clientframing {

Bytes Frame(const Bytes& body)
{
    return framecodec::Frame(body);
}

bool FitsBody(const uint8_t* data, size_t length, size_t exact, size_t offset, bool padded)
{
    constexpr size_t kBlock = 16;
    if (!padded)
        return length == exact;
    // Rounds offset plus message up to whole blocks, then removes the offset again. Examples:
    // exact 5 and offset 0 give 16; exact 5 and offset 1 give 21 rounded to 32, minus 1, so 31.
    const size_t whole = (offset + exact + kBlock - 1) / kBlock * kBlock - offset;
    if (length != whole)
        return false;
    // Every padding byte must be zero, so a longer message is not taken for a shorter one.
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
    // High byte of the word length first.
    body.push_back(static_cast<uint8_t>(word.size() >> 8));
    body.push_back(static_cast<uint8_t>(word.size()));
    body.insert(body.end(), word.begin(), word.end());
    body.insert(body.end(), arguments.begin(), arguments.end());
    return body;
}

Bytes DeviceBody(uint8_t deviceIndex, const Bytes& data)
{
    return framecodec::DeviceBody(deviceIndex, data.data(), data.size());
}

void FrameReader::Append(const uint8_t* data, size_t length)
{
    // The buffer is emptied only after every byte has been handed out; otherwise new data is
    // appended behind what is still unread.
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    m_buffer.insert(m_buffer.end(), data, data + length);
}

std::optional<Bytes> FrameReader::Next()
{
    const uint8_t* p = m_buffer.data() + m_offset;
    const framecodec::Cut cut = framecodec::CutFrame(p, Buffered());
    if (cut.kind == framecodec::Cut::Kind::Incomplete)
        return std::nullopt;
    // A faulty frame is handed out too, so that the caller sees the fault: its length field alone
    // when the length cannot be a frame's, else the bytes it announces.
    const bool lengthUsable = cut.kind != framecodec::Cut::Kind::BadLength && cut.length >= framecodec::kFrameOverhead;
    // With an unusable length only the 4 length bytes are consumed, so the next call starts right
    // after them.
    const size_t take = lengthUsable ? cut.length : framecodec::kLengthFieldSize;
    Bytes frame(p, p + take);
    m_offset += take;
    return frame;
}

Bytes BodyOf(const Bytes& frame)
{
    return framecodec::BodyOf(frame);
}

std::string Hex(const Bytes& bytes)
{
    std::string text;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Every byte but the first gets a leading space; part holds " xx" and its terminator
        // exactly.
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += part;
    }
    return text;
}

}  // namespace clientframing
