/*
 * Binds MiravaDevice to its transports: the serial link opens for the product named by the
 * identifier, and Wi-Fi through MiravaWifiLink.
 */
#include "shared/families/mirava/MacMiravaDevice.h"

#include "shared/families/mirava/MiravaSerialLink.h"
#include "shared/families/mirava/MiravaWifiLink.h"

#include <cstring>

MacMiravaDevice::MacMiravaDevice(const char* deviceId, const DriverServices& services)
    : MiravaDevice(deviceId, services)
{
}

MacMiravaDevice::~MacMiravaDevice()
{
    Close();
}

int MacMiravaDevice::ProductFor(const char* deviceId)
{
    // "0003" is tested first, so an identifier containing both strings gives 3.
    if (std::strstr(deviceId, "0003") != nullptr)
        return 3;
    if (std::strstr(deviceId, "0005") != nullptr)
        return 5;
    return 7;
}

bool MacMiravaDevice::Open()
{
    return OpenSerialMachine();
}

void MacMiravaDevice::Close()
{
    // A machine reached over sockets closes its sockets; every other machine closes through
    // CloseMachine.
    if (GetSocketDevice())
        CloseSocket();
    else
        CloseMachine();
}

std::shared_ptr<MiravaLink> MacMiravaDevice::OpenSerialLink()
{
    return MiravaSerialLink::Open(ProductFor(GetDeviceID()));
}

std::shared_ptr<MiravaLink> MacMiravaDevice::OpenWifiLink(unsigned long address, int* status, std::string* version)
{
    return MiravaWifiLink::Open(address, status, version);
}
