/*
 * Creates a VexaDevice for the given device id and returns it as a shared Device.
 */
#include "vexa/MakeVexaDevice.h"

#include "vexa/VexaDevice.h"

std::shared_ptr<Device> MakeVexaDevice(const char* deviceId)
{
    return std::make_shared<VexaDevice>(deviceId);
}
