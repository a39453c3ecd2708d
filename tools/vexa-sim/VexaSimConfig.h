#pragma once

#include "VexaCutKeys.h"
#include "VexaMachine.h"

#include <optional>
#include <string>

// What a simulated serial cutter is: its converter's strings, its model and firmware, and the
// cut-cipher keys it shares with the bridge.
struct VexaSimConfig {
    std::string serialNumber = "VX000001";
    std::string description = "Vexa Cutter";
    VexaMachine::Version version;
    std::optional<VexaMachine::Version> versionAfterUpgrade;
    VexaCutKeys::Words cutKeys{};

    // Takes the cut-cipher keys from the key file the bridge is given too (its setting
    // "cutter.cipher_keys"). False with a reason when it is unreadable or malformed.
    bool LoadKeys(const std::string& keyFile, std::string& error);
};
