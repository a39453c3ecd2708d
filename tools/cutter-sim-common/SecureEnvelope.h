#pragma once

#include "AesEcb.h"

#include <optional>
#include <vector>

// The secure link's wire form of one machine packet: a length byte, then the AES-256-ECB
// ciphertext of the packet padded with zeros to whole 16-byte blocks (at least one byte is added)
// whose last byte is the 8-bit sum of all bytes before it.
class SecureEnvelope {
public:
    explicit SecureEnvelope(const AesEcb::Key& key) : m_key(key) {}

    // nullopt when the packet is empty or too long for the length byte.
    std::optional<std::vector<uint8_t>> Seal(const std::vector<uint8_t>& packet) const;
    // The packet (its count byte and that many bytes) inside a wire frame; nullopt when the length
    // byte, the block size, the checksum or the inner count does not fit.
    std::optional<std::vector<uint8_t>> Open(const std::vector<uint8_t>& frame) const;

private:
    AesEcb::Key m_key;
};
