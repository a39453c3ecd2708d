#pragma once

#include <memory>

#include "mac/detection/FamilyDetectorWatches.h"
#include "shared/devices/detection/WandraDeviceDetector.h"

// The handheld designer, as a USB CDC unit or as an HID unit.
class MacWandraDeviceDetector : public WandraDeviceDetector {
public:
    MacWandraDeviceDetector();
    ~MacWandraDeviceDetector() override;

    bool QueryForDevices(bool force) override;
    void Start() override;
    void Stop() override;
    // The loop of the Wandra HID watch (null before Start).
    std::shared_ptr<RunLoop> GetWandraHidRunLoop() const;

    std::vector<std::shared_ptr<RunLoop>> WatchLoops() const override;

private:

    FamilyDetectorWatches m_watches;
};
