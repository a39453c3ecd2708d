/*
 * Makes the platform's handheld designer driver, a MacWandraDevice, behind a shared Device
 * pointer.
 */
#include "shared/families/wandra/MakeWandraDevice.h"

#include "shared/families/wandra/MacWandraDevice.h"

std::shared_ptr<Device> MakeWandraDevice(const char* deviceId, const DriverServices& services)
{
    return std::make_shared<MacWandraDevice>(deviceId, services);
}
