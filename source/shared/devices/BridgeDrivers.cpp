#include "devices/DriverFactory.h"

void RegisterBridgeDrivers(DriverFactory&)
{
    // One factory.Register(type, creator) line per machine family whose driver is built; until a
    // family has one, its machines are seen by the detectors but register nothing.
}
