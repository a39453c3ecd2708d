#pragma once

#include <array>
#include <cstdint>
#include <string>

// One 64-byte packet of the handheld designer's link, and the meaning of its first byte. Every
// accessor stays within the 64 bytes, whatever the device put there.
class WandraPacket {
public:
    static constexpr int kSize = 64;
    // Payload bytes after byte 0.
    static constexpr int kMaxPayload = 63;
    // Byte 0: more packets of the same transfer follow.
    static constexpr unsigned char kMoreFlag = 0x80;
    // Byte 0: bytes 1 to 4 carry the payload's offset within the transfer.
    static constexpr unsigned char kOffsetFlag = 0x40;
    static constexpr unsigned char kCountMask = 0x3F;
    // Where a device data packet's payload starts when it carries an offset.
    static constexpr int kOffsetPayloadStart = 5;

    WandraPacket() = default;
    // Copies at most kSize bytes; the rest stays zero.
    WandraPacket(const unsigned char* data, int length);

    // A command packet: the count byte, then the text and its NUL. The caller keeps the
    // text within 62 characters (longer text is cut).
    static WandraPacket Command(unsigned char countByte, const std::string& text);
    // Asks the device to send a get again from `offset` (-1: to stop sending it).
    static WandraPacket Resume(int32_t offset);

    unsigned char* Data() { return m_bytes.data(); }
    const unsigned char* Data() const { return m_bytes.data(); }
    unsigned char& operator[](int index) { return m_bytes[index]; }
    unsigned char operator[](int index) const { return m_bytes[index]; }

    int CountBits() const { return m_bytes[0] & kCountMask; }
    bool MoreFollow() const { return (m_bytes[0] & kMoreFlag) != 0; }
    bool HasOffset() const { return (m_bytes[0] & kOffsetFlag) != 0; }
    // Bytes 1 to 4, little-endian.
    uint32_t Offset() const;
    // The bytes of file data an offset packet carries: its count bits less the 4 offset bytes.
    int OffsetPayloadLength() const;
    // The text from byte 1 up to its NUL or the packet's end.
    std::string Text() const;

private:
    std::array<unsigned char, kSize> m_bytes{};
};
