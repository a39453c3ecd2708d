#pragma once

#include <array>
#include <cstdint>

// The client's progress report of a put or get: 0xC0, then the bytes moved and the file's size,
// each 32-bit little-endian.
struct TransferProgress {
    static std::array<unsigned char, 9> Message(uint32_t position, uint32_t total);
};
