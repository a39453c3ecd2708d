#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The design client's side of the frame format (shared/link/FrameCodec): a 32-bit little-endian
// total length, the body and a closing 0xFF. Kept apart from the connection so that session
// encryption can wrap the bodies.
namespace clientframing {

using Bytes = std::vector<uint8_t>;

// The whole frame around a body.
Bytes Frame(const Bytes& body);
// The body of a control command: 0xFF, the word's length (16-bit big-endian), the word, the arguments.
Bytes ControlBody(const std::string& word, const Bytes& arguments = {});
// The body of a message for a machine: its index, then the data.
Bytes DeviceBody(uint8_t deviceIndex, const Bytes& data);

// Cuts a received byte stream into whole frames.
class FrameReader {
public:
    void Append(const uint8_t* data, size_t length);
    // The next whole frame (length field and closing byte included), if one has arrived. A frame
    // whose length field is below 5 or above the frame bound is returned as it stands (4 bytes), so
    // a caller sees the fault.
    std::optional<Bytes> Next();
    size_t Buffered() const { return m_buffer.size() - m_offset; }

private:
    Bytes m_buffer;
    size_t m_offset = 0;
};

// Session encryption pads every body with zeros to whole 16-byte blocks, so a decrypted body is
// longer than the message it carries. True when data[0, length) holds a message of `exact` bytes
// that starts `offset` bytes into its body and, when `padded`, the zeros up to the block's end.
bool FitsBody(const uint8_t* data, size_t length, size_t exact, size_t offset, bool padded);

// The body of a whole frame (without length field and closing byte); empty for a malformed frame.
Bytes BodyOf(const Bytes& frame);
// Readable form of bytes, e.g. "07 00 00 00 ff 56 ff".
std::string Hex(const Bytes& bytes);

}  // namespace clientframing
