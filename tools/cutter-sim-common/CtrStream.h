#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One direction of the secure link: AES-256 in counter mode whose 16-byte counter block counts up
// as a little-endian number (byte 0 least significant). The position carries over from call to
// call, so the stream may be applied in pieces of any size.
class CtrStream {
public:
    using Key = std::array<uint8_t, 32>;
    using Iv = std::array<uint8_t, 16>;

    CtrStream(const Key& key, const Iv& iv);

    // Encrypts or decrypts in place (the same operation).
    void Apply(uint8_t* data, size_t length);

private:
    void NextKeyBlock();

    Key m_key;
    Iv m_counter;
    std::array<uint8_t, 16> m_keyBlock{};
    size_t m_used = 16;  // bytes of m_keyBlock consumed
};
