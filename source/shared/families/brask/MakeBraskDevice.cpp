/*
 * Builds the platform driver for both presentations; the manager sets its mode.
 */
#include "shared/families/brask/MakeBraskDevice.h"

#include "shared/families/brask/MacBraskDevice.h"

std::shared_ptr<Device> MakeBraskDevice(const char* deviceId, const DriverServices& services)
{
    return std::make_shared<MacBraskDevice>(deviceId, services);
}
