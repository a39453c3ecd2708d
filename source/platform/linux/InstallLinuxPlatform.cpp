#include "platform/Platform.h"
#include "platform/HttpClient.h"
#include "platform/linux/CurlHttpClient.h"

void InstallLinuxPlatform()
{
    // One line per service: Platform::Install<Interface>(std::make_shared<LinuxImplementation>());
    Platform::Install<HttpClient>(std::make_shared<CurlHttpClient>());
}
