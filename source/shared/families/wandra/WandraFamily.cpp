/*
 * Describes how the handheld designer is found and driven: a detection table with its CDC and HID
 * USB identities, the choice of transport from the device id, a fixed announcement once the device
 * settles, and registration of its driver with the factory.
 */
#include "shared/families/wandra/WandraFamily.h"

#include "shared/devices/DriverFactory.h"
#include "shared/families/wandra/MakeWandraDevice.h"

#include <cstring>

namespace {
const char kCdcProduct[] = "pid_000c";
}

const DetectorTable& WandraFamily::Detection() const
{
    // Built on the first call and shared by every later call; C++ makes this static initialisation
    // thread-safe.
    static const DetectorTable table{
        DetectorKind::Personalities,
        {
            {false, 0x000C, "usb\\vid_20d3&pid_000c", Device::Wandra, kNoArrivalGuard, true, false},
            {true, 0x0001, "hid\\vid_20d3&pid_0001", Device::Wandra, kNoArrivalGuard, false, false},
        }};
    return table;
}

TransportMode WandraFamily::TransportModeFor(const char* deviceId, Device::DeviceType) const
{
    // Only an id that contains the CDC product text is run as a CDC line; the HID identity keeps
    // its reported transport.
    return std::strstr(deviceId, kCdcProduct) != nullptr ? TransportMode::CdcLine : TransportMode::AsIs;
}

MachineAnnouncement WandraFamily::SettleAnnouncement(Device& device, int status, bool) const
{
    device.SetHardwareVersion(1);
    return {MachineAnnouncement::Form::Versions, Device::Wandra, status, 1, 1, 0, {}};
}

void WandraFamily::RegisterDriver(DriverFactory& factory) const
{
    factory.Register(Device::Wandra, MakeWandraDevice);
}
