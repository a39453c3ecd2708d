/*
 * Owns one FamilyWatch per spec, built in spec order with the same added and removed reporters,
 * and starts, stops and lists their run loops as a group. Start runs once under m_mutex, and Loops
 * reads each watch's loop under the same mutex, so the two never interleave.
 */
#include "mac/detection/FamilyDetectorWatches.h"

FamilyDetectorWatches::FamilyDetectorWatches(const std::vector<FamilyWatchSpec>& specs, FamilyWatch::Reporter added,
                                             FamilyWatch::Reporter removed)
{
    for (const auto& spec : specs)
        m_watches.push_back(std::make_unique<FamilyWatch>(spec, added, removed));
}

FamilyDetectorWatches::~FamilyDetectorWatches() { Stop(); }

void FamilyDetectorWatches::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started)
        return;
    m_started = true;
    for (auto& watch : m_watches)
        watch->Start();
}

void FamilyDetectorWatches::Stop()
{
    // Not under m_mutex: a watch's report may be asking for a loop while it is being stopped.
    for (auto& watch : m_watches)
        watch->Stop();
}

std::vector<std::shared_ptr<RunLoop>> FamilyDetectorWatches::Loops() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<RunLoop>> loops;
    for (const auto& watch : m_watches)
        loops.push_back(watch->Loop());
    return loops;
}
