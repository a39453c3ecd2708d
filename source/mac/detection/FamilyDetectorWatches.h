#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "mac/detection/FamilyWatch.h"

class RunLoop;

// The watches of one family detector, started together in table order and stopped in the same
// order.
class FamilyDetectorWatches {
public:
    FamilyDetectorWatches(const std::vector<FamilyWatchSpec>& specs, FamilyWatch::Reporter added,
                          FamilyWatch::Reporter removed);
    ~FamilyDetectorWatches();

    void Start();
    void Stop();
    std::vector<std::shared_ptr<RunLoop>> Loops() const;

private:
    mutable std::mutex m_mutex;
    bool m_started = false;
    std::vector<std::unique_ptr<FamilyWatch>> m_watches;
};
