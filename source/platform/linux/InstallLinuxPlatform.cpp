#include "platform/Platform.h"

void InstallLinuxPlatform()
{
    // One line per service: Platform::Install<Interface>(std::make_shared<LinuxImplementation>());
}
