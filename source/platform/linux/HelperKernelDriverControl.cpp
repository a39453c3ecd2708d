/*
 * Forwards each request to the privileged helper's request functions and returns their result
 * unchanged.
 */
#include "platform/linux/HelperKernelDriverControl.h"

#include "ZerithPrivilegedHelper/ZerithPrivilegedHelperRequests.h"

bool HelperKernelDriverControl::InstallTool()
{
    return zerithPrivilegedHelper_installTool();
}

bool HelperKernelDriverControl::UnloadDriver()
{
    return zerithPrivilegedHelper_unloadFtdiKext();
}

bool HelperKernelDriverControl::LoadDriver()
{
    return zerithPrivilegedHelper_loadFtdiKext();
}
