#pragma once

#include <memory>

#include "mac/detection/MacVexaDeviceDetector2.h"
#include "shared/devices/detection/DeviceDetector.h"
#include "shared/devices/detection/VexaPresence.h"

class MachineFamily;

// Detector of the serial cutter: reports ("Vexa", Vexa) when an FTDI converter arrives and the FTDI
// transport confirms a device, and ("Vexa", Vexa) removed whenever such a converter leaves.
class MacVexaDeviceDetector : public DeviceDetector {
public:
    MacVexaDeviceDetector(std::shared_ptr<VexaPresence> ftdUSB, const MachineFamily& family);
    ~MacVexaDeviceDetector() override;

    bool QueryForDevices(bool force) override;
    void Start() override;
    void Stop() override;

    void DeviceAdded2(char* deviceId);
    void DeviceRemoved2(char* deviceId);

    std::vector<std::shared_ptr<RunLoop>> WatchLoops() const override;

private:
    std::shared_ptr<VexaPresence> m_ftdUSB;
    std::shared_ptr<MacVexaDeviceDetector2> m_usbWatcher;
};
