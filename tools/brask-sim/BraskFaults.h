#pragma once

#include "CutterFaults.h"

#include <atomic>

// Faults of the simulated cutter's application firmware, switched by a test while the bridge runs.
// Zero blocks answer command packets only, which are then not acted on; the version query and the
// handshake's own packets are answered as ever.
class BraskFaults : public CutterFaults {
public:
    // The next `count` status queries report the machine busy (status bit 1 clear).
    void ReportBusy(int count) { m_busyStatuses = count; }
    bool TakeBusyStatus() { return TakeOne(m_busyStatuses); }

private:
    std::atomic<int> m_busyStatuses{0};
};
