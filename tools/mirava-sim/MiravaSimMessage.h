#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The print-and-cut machine's messages as the machine reads and writes them: an 8-byte header (a
// 32-bit little-endian code, then the 32-bit little-endian count of the bytes after the header);
// the machine's answers carry a 32-bit little-endian status in bytes 12 to 15.
class MiravaSimMessage {
public:
    using Bytes = std::vector<uint8_t>;

    static constexpr size_t kHeaderSize = 8;
    // The keep-alive ping is a block of this many bytes, whatever its count says.
    static constexpr size_t kPingBlock = 4096;

    static constexpr uint32_t kPing = 4;
    static constexpr uint32_t kVersion = 15;
    static constexpr uint32_t kFirstCut = 30;
    static constexpr uint32_t kLastCut = 36;
    static constexpr uint32_t kReconnected = 44;
    static constexpr uint32_t kStatus = 48;

    static constexpr uint32_t kReady = 1;
    static constexpr uint32_t kError = 2;
    static constexpr uint32_t kBusy = 3;

    static uint32_t Le32(const uint8_t* at);
    static void PutLe32(uint8_t* at, uint32_t value);

    // Whether the machine answers a message of this code at all.
    static bool Answered(uint32_t code);
    // The 16-byte answer: the code, a count of 8, four zero bytes and the status.
    static Bytes Answer(uint32_t code, uint32_t status);
    // The version answer: a count of 4 plus the text's length, the text from byte 12.
    static Bytes VersionAnswer(const std::string& text);
    // The point of a cut command's "X Y" text, NUL-terminated within the payload, in thousandths;
    // nothing when it does not hold two finite numbers.
    static std::optional<std::pair<int64_t, int64_t>> CutPoint(const uint8_t* payload, size_t length);
};
