#pragma once

#include "VexaCutCommand.h"
#include "VexaCutKeys.h"

#include <optional>

// The machine's side of the cut-command cipher: the cut type is not sent, so the machine tries
// its eight keys and takes the one under which the block decrypts to plausible coordinates.
class VexaCutDecoder {
public:
    // The machine takes coordinates below this only.
    static constexpr uint32_t kCoordinateLimit = 10000;

    explicit VexaCutDecoder(const VexaCutKeys::Words& keys);

    // The command in 12 cipher bytes (three little-endian words). nullopt unless exactly one key
    // gives words 1 and 2 both below kCoordinateLimit.
    std::optional<VexaCutCommand> Decode(const uint8_t* cipher) const;

private:
    VexaCutKeys::Words m_keys;
};
