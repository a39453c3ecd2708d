/*
 * Decodes a cut block by trying each of the eight keys on a fresh copy of the cipher words and
 * keeping the only key whose result has both coordinates in range; plain word 0 is neither checked
 * nor used.
 */
#include "VexaCutDecoder.h"

#include "VexaXxtea.h"

VexaCutDecoder::VexaCutDecoder(const VexaCutKeys::Words& keys) : m_keys(keys) {}

std::optional<VexaCutCommand> VexaCutDecoder::Decode(const uint8_t* cipher) const
{
    uint32_t block[3];
    // Assembles the words little-endian: cipher bytes 01 02 03 04 give the word 0x04030201.
    for (int word = 0; word < 3; ++word)
        block[word] = static_cast<uint32_t>(cipher[4 * word]) | static_cast<uint32_t>(cipher[4 * word + 1]) << 8 |
                      static_cast<uint32_t>(cipher[4 * word + 2]) << 16 |
                      static_cast<uint32_t>(cipher[4 * word + 3]) << 24;
    std::optional<VexaCutCommand> found;
    for (int type = 0; type < VexaCutKeys::kKeyCount; ++type) {
        // The copy is made anew for each key because Decrypt works in place.
        uint32_t plain[3] = {block[0], block[1], block[2]};
        VexaXxtea::Decrypt(plain, 3, m_keys.data() + type * VexaCutKeys::kWordsPerKey);
        if (plain[1] >= kCoordinateLimit || plain[2] >= kCoordinateLimit)
            continue;
        if (found)
            return std::nullopt;  // two keys fit: the machine cannot tell the command
        found = VexaCutCommand{type, plain[1], plain[2]};
    }
    return found;
}
