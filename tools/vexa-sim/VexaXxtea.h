#pragma once

#include <cstddef>
#include <cstdint>

// The machine's block cipher for cut commands: XXTEA (corrected block TEA), written here from the
// published description for the simulator alone. The simulator never uses the bridge's cipher, so
// that a fault in the bridge's shows up as a cut the machine cannot read instead of being mirrored.
class VexaXxtea {
public:
    // Decrypts count words (at least two) in place under the 128-bit key.
    static void Decrypt(uint32_t* words, std::size_t count, const uint32_t key[4]);
};
