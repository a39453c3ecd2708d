/*
 * Builds a family's watches from its detection table, giving rows of one arrival-guard group a
 * shared guard owned here, and forwards their reports to ReportAdded and ReportRemoved.
 */
#include "mac/detection/MacFamilyDeviceDetector.h"

#include "shared/devices/MachineFamily.h"

MacFamilyDeviceDetector::MacFamilyDeviceDetector(const MachineFamily& family)
    : DeviceDetector(&family),
      m_watches(
          Specs(family, m_guards), [this](const std::string& id, Device::DeviceType type) { ReportAdded(id, type); },
          [this](const std::string& id, Device::DeviceType type) { ReportRemoved(id, type); })
{
}

MacFamilyDeviceDetector::~MacFamilyDeviceDetector() { Stop(); }

std::vector<FamilyWatchSpec> MacFamilyDeviceDetector::Specs(const MachineFamily& family,
                                                            std::map<int, std::atomic<bool>>& guards)
{
    std::vector<FamilyWatchSpec> specs;
    for (const DetectorWatch& watch : family.Detection().watches) {
        std::atomic<bool>* guard = nullptr;
        // Rows of the same group get the same pointer: groups 3, 3 and none give two specs
        // pointing at guards[3] and one null. std::map nodes do not move on insert, so earlier
        // pointers stay valid as later groups are added.
        if (watch.arrivalGuardGroup != kNoArrivalGuard) {
            guard = &guards[watch.arrivalGuardGroup];
            guard->store(false);
        }
        specs.push_back({watch, guard});
    }
    return specs;
}

bool MacFamilyDeviceDetector::QueryForDevices(bool) { return false; }

void MacFamilyDeviceDetector::Start() { m_watches.Start(); }

void MacFamilyDeviceDetector::Stop() { m_watches.Stop(); }

std::vector<std::shared_ptr<RunLoop>> MacFamilyDeviceDetector::WatchLoops() const { return m_watches.Loops(); }
