/*
 * Builds and reads fixed 64-byte link packets: byte 0 holds flags and a count, and bytes 1 to 63
 * hold payload or text.
 */
#include "shared/families/wandra/WandraPacket.h"

#include <algorithm>
#include <cstring>

WandraPacket::WandraPacket(const unsigned char* data, int length)
{
    // A negative length copies nothing and a length above 64 copies only 64, so the array is never
    // overrun.
    std::memcpy(m_bytes.data(), data, static_cast<std::size_t>(std::clamp(length, 0, kSize)));
}

WandraPacket WandraPacket::Command(unsigned char countByte, const std::string& text)
{
    WandraPacket packet;
    packet.m_bytes[0] = countByte;
    // Byte 63 stays the text's NUL.
    std::memcpy(packet.m_bytes.data() + 1, text.data(), std::min<std::size_t>(text.size(), kSize - 2));
    return packet;
}

WandraPacket WandraPacket::Resume(int32_t offset)
{
    // The count byte is the text's length.
    const std::string text = "resume " + std::to_string(offset);
    // For example, offset 512 gives the 10-character text "resume 512", so byte 0 is 10.
    return Command(static_cast<unsigned char>(text.size()), text);
}

uint32_t WandraPacket::Offset() const
{
    return static_cast<uint32_t>(m_bytes[1]) | static_cast<uint32_t>(m_bytes[2]) << 8 |
           static_cast<uint32_t>(m_bytes[3]) << 16 | static_cast<uint32_t>(m_bytes[4]) << 24;
}

int WandraPacket::OffsetPayloadLength() const
{
    // Clamped at zero, so a count below 4 gives no payload instead of a negative length.
    return std::max(CountBits() - 4, 0);
}

std::string WandraPacket::Text() const
{
    const auto* begin = reinterpret_cast<const char*>(m_bytes.data() + 1);
    // Searches bytes 1 to 63 for a NUL; when there is none, all 63 bytes become the text.
    const auto* end = static_cast<const char*>(std::memchr(begin, 0, kSize - 1));
    return std::string(begin, end != nullptr ? end : begin + kSize - 1);
}
