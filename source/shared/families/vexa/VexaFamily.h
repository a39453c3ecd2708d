#pragma once

#include "shared/devices/MachineFamily.h"

// The serial cutter behind an FTDI converter.
class VexaFamily : public MachineFamily {
public:
    const char* Name() const override { return "vexa"; }
    Device::DeviceType DriverType() const override { return Device::Vexa; }
    const DetectorTable& Detection() const override;
    void RegisterDriver(DriverFactory& factory) const override;
    int HardwareVersionAtCreation(Device::DeviceType) const override { return 99; }
    UpgradeLockEffect UpgradeLock() const override { return UpgradeLockEffect::Opening; }
    bool QueriedOnlyWhileUnannounced() const override { return true; }
    bool AnnouncesItselfAfterInitialize() const override { return true; }
    // A cutter that has not told its version is announced as the first model, version 1.0.
    MachineAnnouncement SettleAnnouncement(Device& device, int status, bool startedFromSync) const override;
    CutStyle Cutting() const override;
};
