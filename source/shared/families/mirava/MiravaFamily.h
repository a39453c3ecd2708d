#pragma once

#include "shared/devices/MachineFamily.h"

// The print-and-cut machine, on USB or over the network. Its detector also watches the HID units
// of its models, which are machines of the MiravaHid family.
class MiravaFamily : public MachineFamily {
public:
    const char* Name() const override { return "mirava"; }
    Device::DeviceType DriverType() const override { return Device::Mirava; }
    const DetectorTable& Detection() const override;
    void RegisterDriver(DriverFactory& factory) const override;
    int HardwareVersionAtCreation(Device::DeviceType) const override { return 99; }
    bool AnnouncesItselfAfterInitialize() const override { return true; }
    bool ReachableOverNetwork() const override { return true; }
    bool CutRestartRedoesHandshake() const override { return true; }
    // The hardware version comes from the model in the identifier; the version text is the
    // machine's (asked for when it has told none), or the updater's fixed text.
    MachineAnnouncement SettleAnnouncement(Device& device, int status, bool startedFromSync) const override;
    // The machine's own secure-enable packet (0xAC), queued internally, announces the machine
    // instead of reaching it.
    MessageRoute Route(const unsigned char* data, int length, bool internal) const override;
    CutStyle Cutting() const override;
};
