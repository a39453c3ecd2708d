/*
 * Describes the second-generation cutter to the device manager. It says which reported types
 * belong to the family, lists the two detector rows, registers one driver factory for both types,
 * and picks the transport and starting hardware version from the reported type. It also settles
 * how the machine is announced, and routes the boot-loader switch so that the detector looks
 * again.
 */
#include "shared/families/brask/BraskFamily.h"

#include "shared/devices/DriverFactory.h"
#include "shared/devices/capabilities/CutterVersionInfo.h"
#include "shared/families/brask/MakeBraskDevice.h"

bool IsBootLoaderSwitch(const unsigned char* data, int length)
{
    // Both bytes are checked only when at least two are present, so a one-byte message is never a
    // switch.
    return length >= 2 && data[0] == 0x01 && data[1] == 0xEF;
}

bool BraskFamily::Reports(Device::DeviceType reported) const
{
    return reported == Device::Brask || reported == Device::BraskHid;
}

const DetectorTable& BraskFamily::Detection() const
{
    // Both rows share one identifier string and differ in the reported type, so the serial unit
    // and its boot loader are told apart by type rather than by identifier.
    static const DetectorTable table{
        DetectorKind::Personalities,
        {
            {false, 0x0009, "usb\\vid_20d3&pid_0009", Device::Brask, kNoArrivalGuard, true, false},
            {true, 0x0008, "usb\\vid_20d3&pid_0009", Device::BraskHid, kNoArrivalGuard, false, false},
        }};
    return table;
}

void BraskFamily::RegisterDriver(DriverFactory& factory) const
{
    factory.Register(Device::Brask, MakeBraskDevice);
    factory.Register(Device::BraskHid, MakeBraskDevice);
}

int BraskFamily::HardwareVersionAtCreation(Device::DeviceType reported) const
{
    // The boot loader starts at 99, the value BraskDevice names kUnknownHardware; the serial unit
    // starts at 9.
    return reported == Device::BraskHid ? 99 : 9;
}

TransportMode BraskFamily::TransportModeFor(const char*, Device::DeviceType reported) const
{
    return reported == Device::BraskHid ? TransportMode::Hid : TransportMode::Serial;
}

MachineAnnouncement BraskFamily::SettleAnnouncement(Device& device, int status, bool) const
{
    // The hardware version is set to 9 whatever the reported type, so a driver created at 99 is
    // still announced as 9.
    device.SetHardwareVersion(9);
    auto* version = dynamic_cast<CutterVersionInfo*>(&device);
    // For example, a driver at 0.0 is set to 0.1 and its status becomes 0. A later call then finds
    // 0.1, which counts as a version, so its status goes through unchanged.
    if (version == nullptr || !version->GetHasVersion()) {
        if (version != nullptr) {
            version->SetMajorVersion(0);
            version->SetMinorVersion(1);
        }
        status = 0;
    }
    return {MachineAnnouncement::Form::Versions,
            AnnouncedType(),
            status,
            9,
            version != nullptr ? version->GetMajorVersion() : 0,
            version != nullptr ? version->GetMinorVersion() : 1,
            {}};
}

MessageRoute BraskFamily::Route(const unsigned char* data, int length, bool) const
{
    MessageRoute route;
    // Any other message keeps the default route.
    if (IsBootLoaderSwitch(data, length))
        route.requeryDetectorOf = Device::Brask;
    return route;
}

CutStyle BraskFamily::Cutting() const
{
    CutStyle style;
    // Only the job-result flag is set; the rest keeps CutStyle's defaults.
    style.cutterJobResult = true;
    return style;
}
