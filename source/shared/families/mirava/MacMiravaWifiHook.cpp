#include "shared/families/mirava/MacMiravaDevice.h"
#include "shared/families/mirava/MiravaWifiLink.h"

// Kept apart so that the Wi-Fi link's own files can come and go without touching the driver's.
std::shared_ptr<MiravaLink> MacMiravaDevice::OpenWifiLink(unsigned long address, int* status, std::string* version)
{
    return MiravaWifiLink::Open(address, status, version);
}
