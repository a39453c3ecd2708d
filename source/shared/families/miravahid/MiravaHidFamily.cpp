/*
 * Supplies the HID family's announcement, message routing and driver registration. The hardware
 * version comes from the device identifier, and a boot-loader switch message asks the Brask
 * detector to query again.
 */
#include "shared/families/miravahid/MiravaHidFamily.h"

#include "shared/devices/DriverFactory.h"
#include "shared/families/brask/BraskFamily.h"
#include "shared/families/miravahid/MakeMiravaHidDevice.h"

#include <string>

MachineAnnouncement MiravaHidFamily::SettleAnnouncement(Device& device, int status, bool) const
{
    const std::string id = device.GetDeviceID();
    const auto has = [&id](const char* part) { return id.find(part) != std::string::npos; };
    // "0002" gives 1 and "0004" gives 2. Any other identifier, including one with "0006" or with
    // none of these, gives 3.
    const int hardware = has("0002") ? 1 : has("0004") ? 2 : 3;
    device.SetHardwareVersion(hardware);
    return {MachineAnnouncement::Form::Versions, Device::MiravaHid, status, hardware, 1, 0, {}};
}

MessageRoute MiravaHidFamily::Route(const unsigned char* data, int length, bool) const
{
    MessageRoute route;
    if (IsBootLoaderSwitch(data, length))
        route.requeryDetectorOf = Device::Brask;
    return route;
}

void MiravaHidFamily::RegisterDriver(DriverFactory& factory) const
{
    factory.Register(Device::MiravaHid, MakeMiravaHidDevice);
}
