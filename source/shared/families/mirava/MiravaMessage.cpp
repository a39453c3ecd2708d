/*
 * Builds and reads the machine's messages. Make writes the code and the payload size as two
 * little-endian words before the payload. Each reader checks the length it is given before
 * touching bytes 4 to 7 or 12 to 15.
 */
#include "shared/families/mirava/MiravaMessage.h"

#include <algorithm>

namespace {

void PutLittleEndian32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

std::vector<unsigned char> MiravaMessage::Make(uint32_t code, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> message;
    message.reserve(kHeaderSize + payload.size());
    PutLittleEndian32(message, code);
    PutLittleEndian32(message, static_cast<uint32_t>(payload.size()));
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

std::vector<unsigned char> MiravaMessage::Padded(uint32_t code, int size)
{
    std::vector<unsigned char> message = Make(code);
    // The header's count stays 0 after padding: Padded(4, 16) gives 04 00 00 00, 00 00 00 00, then
    // eight zero bytes; a size of 8 or less leaves the bare header.
    if (size > kHeaderSize)
        message.resize(static_cast<std::size_t>(size), 0);
    return message;
}

uint32_t MiravaMessage::LittleEndian32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool MiravaMessage::Count(const unsigned char* data, int length, uint32_t& count)
{
    if (data == nullptr || length < kHeaderSize)
        return false;
    count = LittleEndian32(data + 4);
    return true;
}

int MiravaMessage::PlainAnswerLength(const unsigned char* data, int received, int capacity)
{
    uint32_t count = 0;
    if (!Count(data, received, count))
        return capacity;
    // A header of eight zeros marks the zero block, so 16 bytes are awaited rather than 8 plus its
    // count of 0.
    const bool zeroHeader = std::all_of(data, data + kHeaderSize, [](unsigned char byte) { return byte == 0; });
    // Worked out in 64 bits so that a count near 2^32 cannot overflow; a count of 20 gives 28,
    // which a 16-byte buffer caps at 16.
    const int64_t length = zeroHeader ? kZeroBlockLength : int64_t{kHeaderSize} + count;
    return length <= capacity ? static_cast<int>(length) : capacity;
}

bool MiravaMessage::Status(const unsigned char* data, int length, int32_t& status)
{
    if (data == nullptr || length < kStatusEnd)
        return false;
    status = static_cast<int32_t>(LittleEndian32(data + 12));
    return true;
}

bool MiravaMessage::IsZeroBlock(const unsigned char* data, int length)
{
    // All of the first 16 bytes must be zero; a read shorter than 16 bytes is never the zero
    // block.
    return data != nullptr && length >= kZeroBlockLength &&
           std::all_of(data, data + kZeroBlockLength, [](unsigned char byte) { return byte == 0; });
}
