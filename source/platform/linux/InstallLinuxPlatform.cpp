#include "platform/Platform.h"
#include "platform/linux/LinuxProcessTable.h"

void InstallLinuxPlatform()
{
    // One line per service: Platform::Install<Interface>(std::make_shared<LinuxImplementation>());
    Platform::Install<ProcessTable>(std::make_shared<LinuxProcessTable>());
}
