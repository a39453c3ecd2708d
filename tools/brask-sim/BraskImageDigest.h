#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The SHA-256 of a firmware image in lowercase hex, for comparing what the boot loader received
// with the file the client sent.
class BraskImageDigest {
public:
    static std::string Sha256Hex(const std::vector<uint8_t>& image);
};
