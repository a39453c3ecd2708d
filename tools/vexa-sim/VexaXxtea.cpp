#include "VexaXxtea.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

// The mixing function of one step: the word before (z) and after (y) the one that changes.
uint32_t Mix(uint32_t z, uint32_t y, uint32_t sum, std::size_t position, uint32_t e, const uint32_t key[4])
{
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(position & 3) ^ e] ^ z));
}

}  // namespace

void VexaXxtea::Decrypt(uint32_t* words, std::size_t count, const uint32_t key[4])
{
    const uint32_t rounds = static_cast<uint32_t>(6 + 52 / count);
    uint32_t sum = rounds * kDelta;
    for (uint32_t round = 0; round < rounds; ++round, sum -= kDelta) {
        const uint32_t e = (sum >> 2) & 3;
        // Encryption walks the words forwards; decryption undoes the steps from the last word back.
        for (std::size_t position = count; position-- > 0;) {
            const uint32_t before = words[(position + count - 1) % count];
            const uint32_t after = words[(position + 1) % count];
            words[position] -= Mix(before, after, sum, position, e, key);
        }
    }
}
