/*
 * Detector for the Brask machine: two watches from a fixed table, whose arrivals and departures go
 * to ReportAdded and ReportRemoved. The table is a function-local static, built on first use and
 * shared by every instance; each FamilyWatch keeps its own copy of its row.
 */
#include "mac/detection/MacBraskDeviceDetector.h"

namespace {

const std::vector<FamilyWatchSpec>& BraskWatches()
{
    static const std::vector<FamilyWatchSpec> watches = {
        {false, 0x0009, "usb\\vid_20d3&pid_0009", Device::Brask, nullptr, true, false},
        {true, 0x0008, "usb\\vid_20d3&pid_0009", Device::BraskHid, nullptr, false, false},
    };
    return watches;
}

}  // namespace

MacBraskDeviceDetector::MacBraskDeviceDetector()
    : m_watches(
          BraskWatches(), [this](const std::string& id, Device::DeviceType type) { ReportAdded(id, type); },
          [this](const std::string& id, Device::DeviceType type) { ReportRemoved(id, type); })
{
}

// Stops the watches while the whole detector still exists, since their reporters call into it.
MacBraskDeviceDetector::~MacBraskDeviceDetector() { Stop(); }

bool MacBraskDeviceDetector::QueryForDevices(bool) { return false; }

void MacBraskDeviceDetector::Start() { m_watches.Start(); }

void MacBraskDeviceDetector::Stop() { m_watches.Stop(); }

std::vector<std::shared_ptr<RunLoop>> MacBraskDeviceDetector::WatchLoops() const { return m_watches.Loops(); }
