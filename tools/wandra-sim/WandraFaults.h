#pragma once

#include "TransferFaults.h"

#include <atomic>

// Faults and answers a test switches on the simulated designer: those of its get transfers, and
// its own answers to "open" and the version request.
class WandraFaults : public TransferFaults {
public:
    // "open" is answered "busy" this many times before "ok".
    void BusyAnswers(int count) { m_busy = count; }
    // The number the version request is answered with.
    void SetVersion(int version) { m_version = version; }
    int Version() const { return m_version; }

    bool TakeBusy();

private:
    std::atomic<int> m_busy{0};
    std::atomic<int> m_version{191};
};
