#include "shared/devices/DriverFactory.h"
#include "shared/families/vexa/MakeVexaDevice.h"

void RegisterBridgeDrivers(DriverFactory& factory)
{
    // One factory.Register(type, creator) line per machine family whose driver is built; until a
    // family has one, its machines are seen by the detectors but register nothing.
    factory.Register(Device::Vexa, MakeVexaDevice);
}
