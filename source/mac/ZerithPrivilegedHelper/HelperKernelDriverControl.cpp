/*
 * Forwards each KernelDriverControl call to the matching request function and returns its result
 * unchanged. No state is kept.
 */
#include "mac/ZerithPrivilegedHelper/HelperKernelDriverControl.h"

#include "mac/ZerithPrivilegedHelper/ZerithPrivilegedHelperRequests.h"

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
