/*
 * Describes the serial cutter family to the shared device code: its detection, its driver factory,
 * its cut style, and how its announcement is settled. Version values are read through the
 * CutterVersionInfo capability when the device has it, and defaults are used otherwise.
 */
#include "shared/families/vexa/VexaFamily.h"

#include "shared/devices/DriverFactory.h"
#include "shared/devices/capabilities/CutterVersionInfo.h"
#include "shared/families/vexa/MakeVexaDevice.h"

const DetectorTable& VexaFamily::Detection() const
{
    static const DetectorTable table{DetectorKind::FtdiConverterWithPresenceCheck, {}};
    return table;
}

void VexaFamily::RegisterDriver(DriverFactory& factory) const
{
    factory.Register(Device::Vexa, MakeVexaDevice);
}

// Without a known version, the device's own values are overwritten, not only the announcement, and
// the caller's status becomes 0. The last argument is not used.
MachineAnnouncement VexaFamily::SettleAnnouncement(Device& device, int status, bool) const
{
    auto* version = dynamic_cast<CutterVersionInfo*>(&device);
    if (version == nullptr || !version->GetHasVersion()) {
        device.SetHardwareVersion(99);
        if (version != nullptr) {
            version->SetMajorVersion(1);
            version->SetMinorVersion(0);
        }
        status = 0;
    }
    return {MachineAnnouncement::Form::Versions,
            Device::Vexa,
            status,
            device.GetHardwareVersion(),
            version != nullptr ? version->GetMajorVersion() : 1,
            version != nullptr ? version->GetMinorVersion() : 0,
            {}};
}

CutStyle VexaFamily::Cutting() const
{
    CutStyle style;
    // The cutter's units are coarse.
    style.coarsePointComparison = true;
    style.cutterJobResult = true;
    style.overcutAsCutThenEnd = true;
    return style;
}
