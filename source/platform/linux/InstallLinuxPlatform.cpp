#include "platform/Platform.h"
#include "platform/linux/LinuxHelperInstallSystem.h"
#include "platform/linux/PolkitAuthorizationService.h"
#include "platform/FtdiLibrary.h"
#include "platform/linux/LinuxFtdiLibrary.h"
#include "platform/HttpClient.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/KernelDriverControl.h"
#include "platform/linux/HelperKernelDriverControl.h"
#include "platform/FtdiTtyLookup.h"
#include "platform/linux/UdevFtdiTtyLookup.h"

void InstallLinuxPlatform()
{
    // One line per service: Platform::Install<Interface>(std::make_shared<LinuxImplementation>());
    Platform::Install<AuthorizationService>(std::make_shared<PolkitAuthorizationService>());
    Platform::Install<HelperInstallSystem>(std::make_shared<LinuxHelperInstallSystem>());
    Platform::Install<FtdiLibrary>(std::make_shared<LinuxFtdiLibrary>());
    Platform::Install<HttpClient>(std::make_shared<CurlHttpClient>());
    Platform::Install<KernelDriverControl>(std::make_shared<HelperKernelDriverControl>());
    Platform::Install<FtdiTtyLookup>(std::make_shared<UdevFtdiTtyLookup>());
}
