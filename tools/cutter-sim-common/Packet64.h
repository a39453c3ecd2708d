#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The 64-byte packets of the handheld designer's protocol, which the print-and-cut machine's parser
// and HID unit speak too, as the device reads and writes them.
//   command (bridge to device): byte 0 a count, the text from byte 1 up to a NUL
//   put data (bridge to device): byte 0 = payload length (bits 0-5) | 0x80 when more follow
//   reply (device to bridge):    byte 0 = text length, the text from byte 1
//   get data (device to bridge): byte 0 = 0x40 | count (bits 0-5) | 0x80 when more follow, bytes 1-4
//                                the payload's offset in the transfer (little-endian), payload from 5
class Packet64 {
public:
    static constexpr size_t kSize = 64;
    static constexpr uint8_t kMore = 0x80;
    static constexpr uint8_t kOffset = 0x40;
    static constexpr uint8_t kCountMask = 0x3F;
    static constexpr size_t kMaxDataPayload = 63 - 4;

    using Bytes = std::array<uint8_t, kSize>;

    static Bytes Reply(const std::string& text);
    static Bytes Data(bool more, uint32_t offset, const uint8_t* payload, size_t length);
    // The text of a command or reply: from byte 1 to the first NUL or the packet's end.
    static std::string Text(const Bytes& packet);
    static uint32_t Offset(const Bytes& packet);
    static bool AllZero(const Bytes& packet);

    // The packets of a get transfer (its header then the file), from the transfer offset `from`
    // on. The header is only ever carried by packets that announce more, so a transfer whose header
    // reaches into its last piece ends with a packet that carries no payload.
    static std::vector<Bytes> SplitTransfer(const std::vector<uint8_t>& transfer, size_t headerLength, size_t from);
    // The one packet of that split that starts at `position`.
    static Bytes TransferPacket(const std::vector<uint8_t>& transfer, size_t headerLength, size_t position);
    // The transfer of a get: "NAME",SIZE, then the file.
    static std::vector<uint8_t> Transfer(const std::string& name, const std::vector<uint8_t>& file, size_t& headerLength);
};
