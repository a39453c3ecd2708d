// The privileged helper program: started by the service manager on the first connection to its
// socket, it serves the bridge's requests to take FTDI converters from the kernel driver and give
// them back, and exits when idle.
#include "mac/ZerithPrivilegedHelper/BASHelperTool.h"
#include "mac/ZerithPrivilegedHelper/HelperCommandHandlers.h"
#include "mac/ZerithPrivilegedHelper/HelperSettings.h"
#include "mac/ZerithPrivilegedHelper/PrivilegedHelperCommandSet.h"
#include "shared/common/Settings.h"
#include "platform/Sleeper.h"
#include "platform/Platform.h"
#include "platform/linux/PolkitAuthorizationService.h"

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(ZERITH_HELPER_VERSION);
        return 0;
    }
    std::string error;
    if (!Settings::Instance().LoadFile(Settings::DefaultPath(), error) || !HelperSettings::Validate(error)) {
        std::fprintf(stderr, "ZerithPrivilegedHelper: %s\n", error.c_str());
        return 1;
    }
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(HelperSettings::IdleScale()));
    Platform::Install<AuthorizationService>(std::make_shared<PolkitAuthorizationService>());
    const PrivilegedHelperCommandSet commands = PrivilegedHelperCommandSet::FromSettings();
    return BASHelperToolMain(commands.Entries(), kPrivilegedHelperCommandProcs);
}
