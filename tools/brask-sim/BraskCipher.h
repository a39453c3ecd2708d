#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// AES-256 in ECB mode over whole 16-byte blocks, over OpenSSL rather than the bridge's own crypto
// toolkit, so that a fault in the bridge's cipher shows up as a failed exchange instead of being
// mirrored.
class BraskCipher {
public:
    using Key = std::array<uint8_t, 32>;

    // nullopt when the data is empty or not a whole number of blocks.
    static std::optional<std::vector<uint8_t>> Encrypt(const Key& key, const std::vector<uint8_t>& data);
    static std::optional<std::vector<uint8_t>> Decrypt(const Key& key, const std::vector<uint8_t>& data);
};
