#pragma once

#include "shared/cutting/CutCipherKeys.h"

#include <cstdint>
#include <memory>

// Turns one command of a cut job (a cut type and a point) into the serial cutter's enciphered
// command: three 32-bit words {random word, x, y} encrypted with XXTEA under the key of the cut
// type. The type itself is not sent: the machine finds it by trying its keys, so the random word is
// drawn again until no other key decrypts the block to plausible coordinates.
class Encryptor {
public:
    // The kind of a cut command; also the vocabulary of Device::SendCutCommand for every machine.
    enum CutType : int32_t {
        CutLine = 0,     // cut a straight line to the point
        CutCurve = 1,    // one point of a cubic curve
        MoveTo = 2,      // move with the blade up to the first point of a job
        LineStart = 3,   // lower the blade at the start of a run of lines
        LineEnd = 4,     // closing line command of an overcut
        CurveStart = 5,  // lower the blade before a run of curves
        CurveEnd = 6,    // closing curve command of an overcut
    };

    static constexpr int kAttempts = 100;
    // Coordinates the machine accepts are below this; a foreign key decrypting to two such words
    // would make the command ambiguous.
    static constexpr uint32_t kPlausibleLimit = 10000;

    // Uses the keys installed by InstallKeys.
    Encryptor(CutType type, unsigned int x, unsigned int y);
    Encryptor(CutType type, unsigned int x, unsigned int y, std::shared_ptr<const CutCipherKeys::Words> keys);

    // Writes the three encrypted words to out[0..2]. True when the block decrypts to plausible
    // coordinates under its own key only; after kAttempts ambiguous blocks returns false with the
    // last one in out. Without keys (none installed, or a type outside 0..7) writes zeros and
    // returns false.
    bool EncryptIt(unsigned int* out);

    // XXTEA (corrected block TEA) on n words: n > 1 encrypts, n < -1 decrypts -n words. Returns 0
    // then; for n of -1, 0 or 1 leaves the data untouched and returns 1.
    static int btea(unsigned int* values, int n, const unsigned int* key);

    // Installs the process-wide key table (CutCipherKeys::LoadFromSettings does so at start). Every
    // table installed stays alive until the process ends, so that the cutting thread reaches the
    // current one with an atomic load and no lock or reference count per command.
    static void InstallKeys(const CutCipherKeys::Words& keys);
    static std::shared_ptr<const CutCipherKeys::Words> InstalledKeys();

private:
    bool IsAmbiguous(const uint32_t* block, const uint32_t* keys) const;

    CutType m_cutType;
    uint32_t m_x;
    uint32_t m_y;
    // Holds the keys when the caller passed them; installed tables live for good.
    std::shared_ptr<const CutCipherKeys::Words> m_ownedKeys;
    const CutCipherKeys::Words* m_keys;
};
