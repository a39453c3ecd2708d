#include "shared/families/miravahid/MakeMiravaHidDevice.h"

#include "shared/families/miravahid/MacMiravaHidDevice.h"

std::shared_ptr<Device> MakeMiravaHidDevice(const char* deviceId, const DriverServices&)
{
    // Its link is never secure: it needs none of the services.
    return std::make_shared<MacMiravaHidDevice>(deviceId);
}
