#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The frame of the client link, for the bridge, the design client and the tests alike: a 32-bit
// little-endian total length (the length field and the closing byte included), the body, and a
// closing 0xFF. A body that starts with 0xFF is a control message; any other body starts with the
// index of the machine it belongs to.
namespace framecodec {

using Bytes = std::vector<unsigned char>;

constexpr size_t kLengthFieldSize = 4;
// The length field and the closing byte around every body.
constexpr size_t kFrameOverhead = kLengthFieldSize + 1;
constexpr unsigned char kClosingByte = 0xFF;
constexpr unsigned char kControlMarker = 0xFF;
// A frame announcing more than this is refused like one announcing less than 1 byte.
constexpr uint32_t kMaxFrameLength = 64u * 1024u * 1024u;

// The whole frame around a body.
Bytes Frame(const unsigned char* body, size_t length);
Bytes Frame(const Bytes& body);
// A control reply of the bridge: the control marker, then the reply (its kind letter first).
Bytes ControlReply(const unsigned char* reply, size_t length);
Bytes ControlReply(const Bytes& reply);
// A message for or from a machine: its index, then the data.
Bytes DeviceBody(unsigned char deviceIndex, const unsigned char* data, size_t length);

// The value of a length field (kLengthFieldSize bytes).
uint32_t ReadLength(const unsigned char* field);

// What the start of a received byte stream holds.
struct Cut {
    enum class Kind {
        // Not all of the frame has arrived; length is what it announces (0 while the length field
        // itself is incomplete).
        Incomplete,
        // A whole frame of length bytes.
        Whole,
        // The length field announces less than 1 or more than kMaxFrameLength bytes.
        BadLength,
        // The frame of the announced length does not end with the closing byte; a length of 1 to 4
        // puts the closing byte inside the length field, which is always this fault.
        BadClosingByte,
    };
    Kind kind;
    size_t length;
};
Cut CutFrame(const unsigned char* data, size_t available);

// The body of a whole frame (without the length field and the closing byte); empty when the frame
// is shorter than kFrameOverhead.
Bytes BodyOf(const Bytes& frame);

}  // namespace framecodec
