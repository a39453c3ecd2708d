/*
 * Maps the two commands onto a fresh FtdiDriverBinder built from the current settings.
 * Authorization, user data, request, response and log are all ignored.
 */
#include "mac/ZerithPrivilegedHelper/HelperCommandHandlers.h"

#include "mac/ZerithPrivilegedHelper/FtdiDriverBinder.h"
#include "mac/ZerithPrivilegedHelper/HelperSettings.h"

OSStatus DoUnloadKext(const BASAuthorization&, const void*, plist_t, plist_t, HelperLog&)
{
    return FtdiDriverBinder(HelperSettings::SysfsRoot(), HelperSettings::StateFile()).Unbind();
}

OSStatus DoLoadKext(const BASAuthorization&, const void*, plist_t, plist_t, HelperLog&)
{
    return FtdiDriverBinder(HelperSettings::SysfsRoot(), HelperSettings::StateFile()).Rebind();
}

// Indexed in step with the command set's entries, unload then load. The trailing null ends the
// table.
const BASCommandHandler kPrivilegedHelperCommandProcs[3] = {DoUnloadKext, DoLoadKext, nullptr};
