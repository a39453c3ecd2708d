#pragma once

#include "CutterFaults.h"

#include <atomic>

// Faults of the simulated cutter's application side, switched by a test while the bridge runs.
// Zero blocks answer any packet. The boot loader has its own (VexaBootLoader).
class VexaFaults : public CutterFaults {
public:
    // The machine is unplugged right after recording the `count`-th cut command from now on,
    // without answering it; 0 turns this off.
    void UnplugAfterCuts(int count) { m_cutsBeforeUnplug = count; }
    // Counts one recorded cut; true when it is the one after which the machine is unplugged.
    bool CutEndsInUnplug();

private:
    std::atomic<int> m_cutsBeforeUnplug{0};
};
