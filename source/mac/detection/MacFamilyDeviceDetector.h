#pragma once

#include <atomic>
#include <map>

#include "mac/detection/FamilyDetectorWatches.h"
#include "shared/devices/detection/DeviceDetector.h"

class MachineFamily;

// The detector of a family watched by a table of USB and HID personalities under the maker's
// vendor id: one watch per table row, started in table order. The arrival guards of the table's
// groups belong to this detector.
class MacFamilyDeviceDetector : public DeviceDetector {
public:
    explicit MacFamilyDeviceDetector(const MachineFamily& family);
    ~MacFamilyDeviceDetector() override;

    // The watches report by themselves: nothing to look for.
    bool QueryForDevices(bool force) override;
    void Start() override;
    void Stop() override;
    std::vector<std::shared_ptr<RunLoop>> WatchLoops() const override;

private:
    // The table's rows with this detector's guards; makes a guard for each group it meets.
    static std::vector<FamilyWatchSpec> Specs(const MachineFamily& family,
                                              std::map<int, std::atomic<bool>>& guards);

    // Before the watches, which point into it.
    std::map<int, std::atomic<bool>> m_guards;
    FamilyDetectorWatches m_watches;
};
