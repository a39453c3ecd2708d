#pragma once

#include "SoakBench.h"
#include "SoakMachine.h"
#include "SoakTally.h"

#include <chrono>
#include <deque>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// Drives every simulated machine family at once against one bridge, round after round: each
// machine's operations and plug cycle run beside the others', then the client leaves and logs in
// again. At the end of each period (a minute, or a round in a short run) it measures the bridge at
// a quiet point, when nothing is in flight.
class SoakDriver {
public:
    struct Options {
        int minutes = 0;  // either this
        int rounds = 0;   // or this
        std::string timeScale = "0.1";
        // The bridge's own log on standard error: warnings and errors only by default, as a line for
        // every plug and transfer would bury the soak's.
        std::string logLevel = "warning";
        // Only the machines of these names (all when empty): to find which one a growth comes with.
        std::vector<std::string> machines;
    };

    explicit SoakDriver(std::ostream& out) : m_out(out), m_tally(out) {}

    // 0 when nothing failed and nothing grew, 1 otherwise, 2 when the bench did not start.
    int Run(const Options& options);

private:
    // One machine's steps in a round, run in order.
    struct Lane {
        SoakMachine* machine = nullptr;
        std::deque<SoakStep> steps;
        std::chrono::steady_clock::time_point started;
    };

    void RunTogether(std::vector<Lane>& lanes);
    // Begins the lane's next step; a step that fails at once fails the lane.
    void BeginNext(Lane& lane);
    void Offer(const SoakEvent& event, std::vector<Lane>& lanes);
    void FailLane(Lane& lane, const std::string& why);
    bool ReconnectClient();
    // The footprint once things have settled: the bridge's own threads that end after a control
    // command or a transfer are given a moment, so the smallest counts of a short series are kept.
    BridgeFootprint QuietFootprint();

    static constexpr std::chrono::seconds kStepTimeout{90};

    std::ostream& m_out;
    SoakTally m_tally;
    SoakBench m_bench;
    std::vector<std::unique_ptr<SoakMachine>> m_machines;
    std::set<SoakMachine*> m_broken;  // to be plugged afresh at the next round
};
