#pragma once

#include "shared/devices/MachineFamily.h"

// The handheld designer, as a USB CDC unit or as an HID unit.
class WandraFamily : public MachineFamily {
public:
    const char* Name() const override { return "wandra"; }
    Device::DeviceType DriverType() const override { return Device::Wandra; }
    const DetectorTable& Detection() const override;
    void RegisterDriver(DriverFactory& factory) const override;
    int HardwareVersionAtCreation(Device::DeviceType) const override { return 0; }
    // Its USB unit is driven as a CDC line.
    TransportMode TransportModeFor(const char* deviceId, Device::DeviceType reported) const override;
    // Always hardware version 1, firmware version 1.0.
    MachineAnnouncement SettleAnnouncement(Device& device, int status, bool startedFromSync) const override;
};
