#pragma once

#include "BridgeFootprint.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

// The soak's account: operations done per kind in each period (a minute, or a round in a short
// run), failures, and the bridge's footprint at the quiet point that closes each period. The first
// period is the warm-up; the second is the baseline the later ones are held to.
class SoakTally {
public:
    // Memory may move by allocator bookkeeping (the simulated machines run inside the bridge, but
    // their records are emptied or replaced every round); a leak goes past this.
    static constexpr long kMemoryToleranceKb = 1024;

    explicit SoakTally(std::ostream& out) : m_out(out) {}

    // Off for a run of a few rounds: they are all warm-up for the allocator (and a sanitizer's
    // quarantine holds freed memory for long), so only descriptors and threads are held.
    void JudgeMemory(bool on) { m_judgeMemory = on; }

    void Count(const std::string& kind) { ++m_done[kind]; }
    // Prints the failure at once.
    void Fail(const std::string& machine, const std::string& kind, const std::string& why);
    int Failures() const { return m_failures; }

    // The footprint later periods are held to, once its period has closed.
    const BridgeFootprint* Baseline() const { return m_quiet.size() >= 2 ? &m_quiet[1] : nullptr; }
    // Prints the period's line: its operations, the failures so far and the footprint.
    void ClosePeriod(const std::string& label, const BridgeFootprint& quiet);
    // Prints the verdict; true when nothing failed and nothing grew.
    bool Verdict();

private:
    std::ostream& m_out;
    bool m_judgeMemory = true;
    std::map<std::string, int> m_done;
    int m_failures = 0;
    std::vector<BridgeFootprint> m_quiet;
    std::vector<std::string> m_labels;
};
