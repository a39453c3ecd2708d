/*
 * Builds and parses the link's frames. Prefixed forms a body from its leading byte and what it
 * carries. Frame wraps a body in the little-endian total length and the closing byte. CutFrame
 * inspects a received buffer in place and tells whether it starts with a whole, incomplete or
 * malformed frame.
 */
#include "shared/link/FrameCodec.h"

namespace framecodec {

namespace {

// A body is one byte that says what it is for, followed by what it carries.
Bytes Prefixed(unsigned char first, const unsigned char* rest, size_t length)
{
    Bytes body;
    body.reserve(length + 1);
    body.push_back(first);
    if (length > 0)
        body.insert(body.end(), rest, rest + length);
    return body;
}

}  // namespace

Bytes Frame(const unsigned char* body, size_t length)
{
    // The total counts the field and the closing byte; e.g. a 3-byte body gives 8, written as 08
    // 00 00 00.
    const uint32_t total = static_cast<uint32_t>(length + kFrameOverhead);
    Bytes frame;
    frame.reserve(total);
    // Least significant byte first, the order ReadLength reads back.
    for (size_t i = 0; i < kLengthFieldSize; ++i)
        frame.push_back(static_cast<unsigned char>(total >> (8 * i)));
    if (length > 0)
        frame.insert(frame.end(), body, body + length);
    frame.push_back(kClosingByte);
    return frame;
}

Bytes Frame(const Bytes& body)
{
    return Frame(body.data(), body.size());
}

Bytes ControlReply(const unsigned char* reply, size_t length)
{
    return Prefixed(kControlMarker, reply, length);
}

Bytes ControlReply(const Bytes& reply)
{
    return ControlReply(reply.data(), reply.size());
}

Bytes DeviceBody(unsigned char deviceIndex, const unsigned char* data, size_t length)
{
    return Prefixed(deviceIndex, data, length);
}

uint32_t ReadLength(const unsigned char* field)
{
    return static_cast<uint32_t>(field[0]) | (static_cast<uint32_t>(field[1]) << 8) |
           (static_cast<uint32_t>(field[2]) << 16) | (static_cast<uint32_t>(field[3]) << 24);
}

Cut CutFrame(const unsigned char* data, size_t available)
{
    if (available < kLengthFieldSize)
        return {Cut::Kind::Incomplete, 0};
    const uint32_t length = ReadLength(data);
    if (length < 1 || length > kMaxFrameLength)
        return {Cut::Kind::BadLength, length};
    // Closing-byte checks wait until the whole frame has arrived, so data[length - 1] always lies
    // within the available bytes.
    if (available < length)
        return {Cut::Kind::Incomplete, length};
    // The length test comes first, so a length of 1 to 4 is refused without looking inside the
    // length field.
    if (length < kFrameOverhead || data[length - 1] != kClosingByte)
        return {Cut::Kind::BadClosingByte, length};
    return {Cut::Kind::Whole, length};
}

Bytes BodyOf(const Bytes& frame)
{
    if (frame.size() < kFrameOverhead)
        return {};
    // The body lies between the 4-byte field and the final byte.
    return Bytes(frame.begin() + kLengthFieldSize, frame.end() - 1);
}

}  // namespace framecodec
