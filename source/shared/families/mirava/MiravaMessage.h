#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One message of the print-and-cut machine: an 8-byte header (32-bit little-endian code, 32-bit
// little-endian count of the bytes after the header), then the payload. An answer carries its
// status as a 32-bit little-endian value in bytes 12 to 15. Every reader stays within the bytes
// it is given.
class MiravaMessage {
public:
    static constexpr int kHeaderSize = 8;
    static constexpr int kStatusEnd = 16;
    // A plain answer starting with this many zero bytes is the machine's zero block.
    static constexpr int kZeroBlockLength = 16;
    // A secure answer announcing this many bytes or more is refused.
    static constexpr uint32_t kMostAnnounced = 4096;

    // Codes the bridge sends of its own.
    static constexpr uint32_t kPing = 4;
    static constexpr uint32_t kVersionRequest = 15;
    static constexpr uint32_t kFirstCutCode = 30;
    static constexpr uint32_t kReconnected = 44;
    static constexpr uint32_t kStatusRequest = 48;

    // Answer statuses.
    static constexpr int32_t kTryAgain = 0;
    static constexpr int32_t kReady = 1;
    static constexpr int32_t kError = 2;
    static constexpr int32_t kBusy = 3;

    // A header with the code and the payload's length, then the payload.
    static std::vector<unsigned char> Make(uint32_t code, const std::vector<unsigned char>& payload = {});
    // A header-only message padded with zeros to `size` bytes (the ping's block).
    static std::vector<unsigned char> Padded(uint32_t code, int size);

    static uint32_t LittleEndian32(const unsigned char* bytes);
    // The count of bytes 4 to 7; nothing usable when fewer than 8 bytes are given (returns false).
    static bool Count(const unsigned char* data, int length, uint32_t& count);
    // The status of bytes 12 to 15; false when fewer than 16 bytes arrived.
    static bool Status(const unsigned char* data, int length, int32_t& status);
    // How many bytes a plain answer will have of which `received` bytes came: the header and the
    // bytes it counts (the zero block's length for a zero header), once the header is in; capacity
    // while it is not, or when the count does not fit.
    static int PlainAnswerLength(const unsigned char* data, int received, int capacity);
    // Whether a plain answer of `length` bytes is the zero block.
    static bool IsZeroBlock(const unsigned char* data, int length);
};
