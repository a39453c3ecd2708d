/*
 * Builds and reads the fixed 64-byte packets: Reply and Data encode them, and Text and Offset
 * decode them. TransferPacket cuts a get transfer built by Transfer into Data packets, and
 * SplitTransfer chains those packets by each one's count.
 */
#include "Packet64.h"

#include <algorithm>
#include <cstring>

Packet64::Bytes Packet64::Reply(const std::string& text)
{
    Bytes packet{};
    // At most 62 text bytes, so byte 63 stays zero and Text always finds a terminator.
    const size_t length = std::min(text.size(), kSize - 2);
    packet[0] = static_cast<uint8_t>(length);
    std::memcpy(packet.data() + 1, text.data(), length);
    return packet;
}

Packet64::Bytes Packet64::Data(bool more, uint32_t offset, const uint8_t* payload, size_t length)
{
    Bytes packet{};
    length = std::min(length, kMaxDataPayload);
    // The count includes the four offset bytes, so a full 59-byte payload gives count 63, the
    // largest value kCountMask holds.
    packet[0] = static_cast<uint8_t>((more ? kMore : 0) | kOffset | (4 + length));
    for (int i = 0; i < 4; ++i)
        packet[1 + i] = static_cast<uint8_t>(offset >> (8 * i));
    if (length > 0)
        std::memcpy(packet.data() + 5, payload, length);
    return packet;
}

std::string Packet64::Text(const Bytes& packet)
{
    const auto begin = packet.begin() + 1;
    return std::string(begin, std::find(begin, packet.end(), 0));
}

uint32_t Packet64::Offset(const Bytes& packet)
{
    return static_cast<uint32_t>(packet[1]) | static_cast<uint32_t>(packet[2]) << 8 |
           static_cast<uint32_t>(packet[3]) << 16 | static_cast<uint32_t>(packet[4]) << 24;
}

bool Packet64::AllZero(const Bytes& packet)
{
    return std::all_of(packet.begin(), packet.end(), [](uint8_t b) { return b == 0; });
}

Packet64::Bytes Packet64::TransferPacket(const std::vector<uint8_t>& transfer, size_t headerLength,
                                                size_t position)
{
    position = std::min(position, transfer.size());
    const size_t length = std::min(kMaxDataPayload, transfer.size() - position);
    // Example: with a 10-byte header and a 30-byte transfer, the packet at 0 carries all 30 bytes
    // but announces more because it holds header bytes; the packet at 30 is empty and announces
    // none.
    const bool last = position + length == transfer.size();
    const bool carriesHeader = length > 0 && position < headerLength;
    return Data(!last || carriesHeader, static_cast<uint32_t>(position), transfer.data() + position, length);
}

std::vector<Packet64::Bytes> Packet64::SplitTransfer(const std::vector<uint8_t>& transfer, size_t headerLength,
                                                              size_t from)
{
    std::vector<Bytes> packets;
    size_t position = from;
    for (;;) {
        packets.push_back(TransferPacket(transfer, headerLength, position));
        if (!(packets.back()[0] & kMore))
            return packets;
        // Advances by the payload length, which is the count minus the four offset bytes; an empty
        // packet never announces more, so the loop ends.
        position += (packets.back()[0] & kCountMask) - 4u;
    }
}

std::vector<uint8_t> Packet64::Transfer(const std::string& name, const std::vector<uint8_t>& file, size_t& headerLength)
{
    const std::string header = "\"" + name + "\"," + std::to_string(file.size()) + ",";
    headerLength = header.size();
    std::vector<uint8_t> transfer(header.begin(), header.end());
    transfer.insert(transfer.end(), file.begin(), file.end());
    return transfer;
}
