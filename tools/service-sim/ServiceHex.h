#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Hex text as the service writes and reads it: two lower-case digits per byte, in order. The
// simulator has its own, so that a fault in the bridge's hex helper shows up as a refused request
// or an unreadable answer instead of being mirrored.
class ServiceHex {
public:
    using Bytes = std::vector<uint8_t>;

    static std::string Encode(const Bytes& bytes);
    // nullopt for an odd length or anything but lower-case hex digits.
    static std::optional<Bytes> Decode(const std::string& text);
};
