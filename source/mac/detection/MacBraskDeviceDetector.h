#pragma once

#include "mac/detection/FamilyDetectorWatches.h"
#include "shared/devices/detection/MiravaDeviceDetector.h"

// The second-generation cutter: a USB serial unit in normal operation, an HID unit in its boot
// loader; both are reported under the same identifier, with type Brask and BraskHid.
class MacBraskDeviceDetector : public MiravaDeviceDetector {
public:
    MacBraskDeviceDetector();
    ~MacBraskDeviceDetector() override;

    bool QueryForDevices(bool force) override;
    void Start() override;
    void Stop() override;

    std::vector<std::shared_ptr<RunLoop>> WatchLoops() const override;

private:

    FamilyDetectorWatches m_watches;
};
