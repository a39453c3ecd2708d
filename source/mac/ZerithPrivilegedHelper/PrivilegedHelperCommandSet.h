#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

#include <array>
#include <string>

// The helper's command set: "UnloadKext" and "LoadKext", each guarded by its own right, whose names
// are deployment settings. The entries point into this object, so it is neither copied nor moved.
class PrivilegedHelperCommandSet {
public:
    static constexpr char kUnloadCommand[] = "UnloadKext";
    static constexpr char kLoadCommand[] = "LoadKext";
    static constexpr char kRightDefaultRule[] = "allow";
    static constexpr char kRightDescription[] = "Vexa Orvale wants permission to continue.";

    PrivilegedHelperCommandSet(std::string unloadRight, std::string loadRight);
    // The set with the right names of the process-wide settings.
    static PrivilegedHelperCommandSet FromSettings();

    PrivilegedHelperCommandSet(const PrivilegedHelperCommandSet&) = delete;
    PrivilegedHelperCommandSet& operator=(const PrivilegedHelperCommandSet&) = delete;

    const BASCommandEntry* Entries() const { return m_entries.data(); }

private:
    std::string m_unloadRight;
    std::string m_loadRight;
    std::array<BASCommandEntry, 3> m_entries;
};
