#include "shared/devices/DeviceServerMaker.h"
#include "shared/devices/DriverFactory.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/vexa/MakeVexaDevice.h"
#include "shared/messages/Credentials.h"
#include "mac/security/MacServer.h"

void RegisterBridgeDrivers(DriverFactory& factory)
{
    // The services built from the installed server maker and the process-wide credentials record,
    // until the program's composition hands its own set to this registration.
    DriverServices services;
    services.makeServer = []() -> std::shared_ptr<Server> { return MakeDeviceServer(); };
    services.credentials = std::shared_ptr<Credentials>(&g_credentials, [](Credentials*) {});
    // One factory.Register(type, creator) line per machine family whose driver is built; until a
    // family has one, its machines are seen by the detectors but register nothing.
    factory.Register(Device::Vexa, [services](const char* deviceId) { return MakeVexaDevice(deviceId, services); });
}
