/*
 * Hands the device manager a new serial-cutter driver built from the id and services.
 */
#include "shared/families/vexa/MakeVexaDevice.h"

#include "shared/families/vexa/VexaDevice.h"

std::shared_ptr<Device> MakeVexaDevice(const char* deviceId, const DriverServices& services)
{
    return std::make_shared<VexaDevice>(deviceId, services);
}
