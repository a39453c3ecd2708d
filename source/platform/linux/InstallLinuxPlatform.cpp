#include "platform/Platform.h"
#include "platform/FtdiLibrary.h"
#include "platform/linux/LinuxFtdiLibrary.h"

void InstallLinuxPlatform()
{
    // One line per service: Platform::Install<Interface>(std::make_shared<LinuxImplementation>());
    Platform::Install<FtdiLibrary>(std::make_shared<LinuxFtdiLibrary>());
}
