/*
 * Builds device packets by hand for driver tests. Command and DataPacket packets are 64 bytes and
 * zero-padded, GetTransfer splits a get reply into DataPackets, Text reads a command's text back
 * out, and Progress builds the progress message.
 */
#include "HandBuiltPackets.h"

#include <algorithm>

namespace handbuilt {

Bytes Command(unsigned char count, const std::string& text)
{
    // The text must fit in the 63 bytes after the count byte.
    Bytes packet(64, 0);
    packet[0] = count;
    std::copy(text.begin(), text.end(), packet.begin() + 1);
    return packet;
}

Bytes Reply(const std::string& text)
{
    return Command(static_cast<unsigned char>(text.size()), text);
}

Bytes DataPacket(uint32_t offset, const std::string& payload, bool more)
{
    Bytes packet(64, 0);
    // The low bits hold the payload size plus the 4 offset bytes. A 10-byte payload with more set
    // gives 0x80|0x40|14 = 0xCE, so the payload must stay at most 59 bytes.
    packet[0] = static_cast<unsigned char>((more ? 0x80 : 0) | 0x40 | (payload.size() + 4));
    // The offset is written least significant byte first.
    for (int i = 0; i < 4; ++i)
        packet[1 + i] = static_cast<unsigned char>(offset >> (8 * i));
    std::copy(payload.begin(), payload.end(), packet.begin() + 5);
    return packet;
}

std::vector<Bytes> GetTransfer(const std::string& name, const std::string& data, std::size_t piece)
{
    // For name "a" and data "xy" the stream is "\"a\",2,xy", 8 characters. With piece 5 it becomes
    // packets at offsets 0 and 5, and only the first has more set.
    const std::string all = "\"" + name + "\"," + std::to_string(data.size()) + "," + data;
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at < all.size(); at += piece)
        packets.push_back(DataPacket(static_cast<uint32_t>(at), all.substr(at, piece), at + piece < all.size()));
    return packets;
}

std::string Text(const Bytes& packet)
{
    // The text runs from byte 1 up to the first zero, or to the packet's end.
    const auto end = std::find(packet.begin() + 1, packet.end(), 0);
    return std::string(packet.begin() + 1, end);
}

Bytes Progress(uint32_t position, uint32_t total)
{
    // The tag byte is followed by position and total, each 4 bytes, least significant byte first,
    // 9 bytes in all.
    Bytes message{0xC0};
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<unsigned char>(position >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<unsigned char>(total >> (8 * i)));
    return message;
}

}  // namespace handbuilt
