#pragma once

#include <memory>

#include "mac/detection/FamilyDetectorWatches.h"
#include "shared/devices/detection/MiravaDeviceDetector.h"

// The print-and-cut family (Mirava, Quibb, QuibbT3), each as a USB and as an HID unit.
class MacMiravaDeviceDetector : public MiravaDeviceDetector {
public:
    MacMiravaDeviceDetector();
    ~MacMiravaDeviceDetector() override;

    bool QueryForDevices(bool force) override;
    void Start() override;
    void Stop() override;
    // The loop of the Mirava HID watch (null before Start).
    std::shared_ptr<RunLoop> GetMiravaHidRunLoop() const;

    std::vector<std::shared_ptr<RunLoop>> WatchLoops() const override;

private:

    FamilyDetectorWatches m_watches;
};
