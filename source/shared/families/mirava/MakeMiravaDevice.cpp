/*
 * Builds the platform driver that the device manager keeps as a Device.
 */
#include "shared/families/mirava/MakeMiravaDevice.h"

#include "shared/families/mirava/MacMiravaDevice.h"

std::shared_ptr<Device> MakeMiravaDevice(const char* deviceId, const DriverServices& services)
{
    return std::make_shared<MacMiravaDevice>(deviceId, services);
}
