#include "shared/families/mirava/MiravaFamily.h"

#include "shared/devices/DriverFactory.h"
#include "shared/devices/capabilities/TextVersionInfo.h"
#include "shared/families/mirava/MakeMiravaDevice.h"

#include <string>

namespace {

// The version text a print-and-cut machine is announced with when the updater started the daemon.
const char* const kSyncVersionText = "0114";
// The hardware version of an announcement of a machine that did not tell its version.
constexpr int kNoVersionHardware = 98;
// The command byte of the machine's secure-enable packet.
constexpr unsigned char kSecureEnable = 0xAC;

bool Contains(const char* text, const char* part)
{
    return std::string(text).find(part) != std::string::npos;
}

// Arrival-guard groups: the USB and the HID watch of one model.
enum Guard { kMiravaGuard = 1, kQuibbGuard, kQuibbT3Guard };

}  // namespace

const DetectorTable& MiravaFamily::Detection() const
{
    static const DetectorTable table{
        DetectorKind::Personalities,
        {
            {false, 0x0003, "usb\\vid_20d3&pid_0003", Device::Mirava, kMiravaGuard, false, true},
            {true, 0x0002, "hid\\vid_20d3&pid_0002", Device::MiravaHid, kMiravaGuard, false, false},
            {false, 0x0005, "usb\\vid_20d3&pid_0005", Device::Mirava, kQuibbGuard, false, true},
            {true, 0x0004, "hid\\vid_20d3&pid_0004", Device::MiravaHid, kQuibbGuard, false, false},
            {false, 0x0007, "usb\\vid_20d3&pid_0007", Device::Mirava, kQuibbT3Guard, false, true},
            {true, 0x0006, "hid\\vid_20d3&pid_0006", Device::MiravaHid, kNoArrivalGuard, false, false},
        }};
    return table;
}

void MiravaFamily::RegisterDriver(DriverFactory& factory) const
{
    factory.Register(Device::Mirava, MakeMiravaDevice);
}

MachineAnnouncement MiravaFamily::SettleAnnouncement(Device& device, int status, bool startedFromSync) const
{
    const char* id = device.GetDeviceID();
    int hardware = Contains(id, "0005") ? 2 : Contains(id, "0007") ? 3 : 1;
    device.SetHardwareVersion(hardware);
    auto* version = dynamic_cast<TextVersionInfo*>(&device);
    std::string text;
    if (startedFromSync) {
        text = kSyncVersionText;
    } else {
        if (version != nullptr)
            text = version->GetHasVersion() ? version->GetVersion() : version->ReadVersion();
        // Only this announcement says that the machine did not tell its version.
        if (version == nullptr || !version->GetHasVersion())
            hardware = kNoVersionHardware;
    }
    MachineAnnouncement announcement;
    announcement.form = MachineAnnouncement::Form::VersionText;
    announcement.reportedType = Device::Mirava;
    announcement.status = status;
    announcement.hardwareVersion = hardware;
    announcement.versionText = text;
    return announcement;
}

MessageRoute MiravaFamily::Route(const unsigned char* data, int length, bool internal) const
{
    MessageRoute route;
    if (internal && length >= 2 && data[1] == kSecureEnable)
        route.action = MessageRoute::Action::AnnounceInstead;
    return route;
}

CutStyle MiravaFamily::Cutting() const
{
    CutStyle style;
    // The machine rejects curves with coinciding points.
    style.curveNudges = true;
    return style;
}
