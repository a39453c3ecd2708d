#pragma once

#include "shared/devices/MachineFamily.h"

// The second-generation cutter: a USB serial unit in normal operation, an HID unit (reported as
// BraskHid under the same identifier) in its boot loader; one driver serves both. The client is
// told of it as a cutter.
class BraskFamily : public MachineFamily {
public:
    const char* Name() const override { return "brask"; }
    Device::DeviceType DriverType() const override { return Device::Brask; }
    bool Reports(Device::DeviceType reported) const override;
    int AnnouncedType() const override { return Device::Vexa; }
    const DetectorTable& Detection() const override;
    // One driver for both presentations; the manager sets its mode.
    void RegisterDriver(DriverFactory& factory) const override;
    int HardwareVersionAtCreation(Device::DeviceType reported) const override;
    TransportMode TransportModeFor(const char* deviceId, Device::DeviceType reported) const override;
    UpgradeLockEffect UpgradeLock() const override { return UpgradeLockEffect::WholeAdd; }
    bool QueriedOnlyWhileUnannounced() const override { return true; }
    bool AnnouncesItselfAfterInitialize() const override { return true; }
    // Always hardware version 9; a cutter that has not told its version is announced as 0.1.
    MachineAnnouncement SettleAnnouncement(Device& device, int status, bool startedFromSync) const override;
    // The 0x01 0xEF request restarts the cutter into (or out of) its boot loader, so that it comes
    // back as the other unit: the detector looks again.
    MessageRoute Route(const unsigned char* data, int length, bool internal) const override;
    CutStyle Cutting() const override;
};

// Whether a client message is the cutter's boot-loader switch (0x01 0xEF).
bool IsBootLoaderSwitch(const unsigned char* data, int length);
