#pragma once

#include "shared/devices/MachineFamily.h"

// The print-and-cut machine's HID variant; its units are watched by the print-and-cut detector.
class MiravaHidFamily : public MachineFamily {
public:
    const char* Name() const override { return "miravahid"; }
    Device::DeviceType DriverType() const override { return Device::MiravaHid; }
    int HardwareVersionAtCreation(Device::DeviceType) const override { return 99; }
    void RegisterDriver(DriverFactory& factory) const override;
    // The hardware version comes from the model in the identifier; the firmware version is 1.0.
    MachineAnnouncement SettleAnnouncement(Device& device, int status, bool startedFromSync) const override;
    // Its 0x01 0xEF request restarts a second-generation cutter into (or out of) its boot loader:
    // that cutter's detector looks again.
    MessageRoute Route(const unsigned char* data, int length, bool internal) const override;
};
