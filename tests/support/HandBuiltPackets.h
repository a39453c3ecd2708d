#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The 64-byte packets of the handheld designer's protocol (the print-and-cut machine's HID unit
// speaks it too), built by hand from the protocol's description, so that a driver test never
// checks the driver against its own packet code.
namespace handbuilt {

using Bytes = std::vector<unsigned char>;

// A command packet: the count byte, the text, zeros.
Bytes Command(unsigned char count, const std::string& text);
// A device reply: a text from byte 1, without an offset.
Bytes Reply(const std::string& text);
// A data packet with an offset; its count bits are the payload's length plus 4.
Bytes DataPacket(uint32_t offset, const std::string& payload, bool more);
// The packets of a get: the header "NAME",SIZE, and the data, cut into payloads of `piece` bytes.
std::vector<Bytes> GetTransfer(const std::string& name, const std::string& data, std::size_t piece = 59);
// The packet's text from byte 1, up to a NUL.
std::string Text(const Bytes& packet);
// The client's progress report of a transfer.
Bytes Progress(uint32_t position, uint32_t total);

}  // namespace handbuilt
