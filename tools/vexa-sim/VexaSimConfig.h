#pragma once

#include "VexaMachine.h"

#include "cutting/CutCipherKeys.h"

#include <optional>
#include <string>

class Settings;

// What a simulated serial cutter is: its converter's strings, its model and firmware, and the
// cut-cipher keys it shares with the bridge.
struct VexaSimConfig {
    std::string serialNumber = "VX000001";
    std::string description = "Vexa Cutter";
    VexaMachine::Version version;
    std::optional<VexaMachine::Version> versionAfterUpgrade;
    CutCipherKeys::Words cutKeys{};

    // Takes the cut-cipher keys from the bridge's own key file setting. False with a reason when it
    // is missing or malformed.
    bool LoadKeys(const Settings& settings, std::string& error);
};
