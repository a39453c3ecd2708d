/*
 * Wandra detector over a fixed two-row table whose rows are both typed Wandra, forwarding reports
 * to ReportAdded and ReportRemoved. Neither row carries a guard, so the two watches report
 * independently of each other.
 */
#include "mac/detection/MacWandraDeviceDetector.h"

namespace {

const std::vector<FamilyWatchSpec>& WandraWatches()
{
    static const std::vector<FamilyWatchSpec> watches = {
        {false, 0x000C, "usb\\vid_20d3&pid_000c", Device::Wandra, nullptr, true, false},
        {true, 0x0001, "hid\\vid_20d3&pid_0001", Device::Wandra, nullptr, false, false},
    };
    return watches;
}

// Position of the second table row, asked for by GetWandraHidRunLoop.
constexpr size_t kWandraHidWatch = 1;

}  // namespace

MacWandraDeviceDetector::MacWandraDeviceDetector()
    : m_watches(
          WandraWatches(), [this](const std::string& id, Device::DeviceType type) { ReportAdded(id, type); },
          [this](const std::string& id, Device::DeviceType type) { ReportRemoved(id, type); })
{
}

// Stops reporting while the detector is still whole, since the reporters call into it.
MacWandraDeviceDetector::~MacWandraDeviceDetector() { Stop(); }

bool MacWandraDeviceDetector::QueryForDevices(bool) { return false; }

void MacWandraDeviceDetector::Start() { m_watches.Start(); }

void MacWandraDeviceDetector::Stop() { m_watches.Stop(); }

std::shared_ptr<RunLoop> MacWandraDeviceDetector::GetWandraHidRunLoop() const { return m_watches.Loop(kWandraHidWatch); }

std::vector<std::shared_ptr<RunLoop>> MacWandraDeviceDetector::WatchLoops() const { return m_watches.Loops(); }
