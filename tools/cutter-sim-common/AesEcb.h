#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// AES-256 in ECB mode over whole blocks, for the simulated machine's side of the secure link. The
// simulator uses OpenSSL rather than the bridge's own crypto toolkit, so that a fault in the
// bridge's cipher shows up as a failed exchange instead of being mirrored.
class AesEcb {
public:
    using Key = std::array<uint8_t, 32>;

    // nullopt when the data is empty or not a whole number of 16-byte blocks.
    static std::optional<std::vector<uint8_t>> Encrypt(const Key& key, const std::vector<uint8_t>& data);
    static std::optional<std::vector<uint8_t>> Decrypt(const Key& key, const std::vector<uint8_t>& data);
};
