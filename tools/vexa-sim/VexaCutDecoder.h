#pragma once

#include "VexaCutCommand.h"

#include "cutting/CutCipherKeys.h"

#include <optional>
#include <string>

class Settings;

// The machine's side of the cut-command cipher: the cut type is not sent, so the machine tries
// its eight keys and takes the one under which the block decrypts to plausible coordinates.
class VexaCutDecoder {
public:
    explicit VexaCutDecoder(const CutCipherKeys::Words& keys);

    // The bridge's own key file (setting "cutter.cipher_keys"): the machine and the bridge must
    // share it.
    static std::optional<CutCipherKeys::Words> KeysFromSettings(const Settings& settings, std::string& error);

    // The command in 12 cipher bytes (three little-endian words). nullopt unless exactly one key
    // gives words 1 and 2 both below 10000.
    std::optional<VexaCutCommand> Decode(const uint8_t* cipher) const;

private:
    CutCipherKeys::Words m_keys;
};
