#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

// The helper's handlers, in the order of the command set: take the FTDI converters from the kernel
// driver, and give them back. The sysfs root and state file come from the settings.
OSStatus DoUnloadKext(const BASAuthorization& authorization, const void* userData, plist_t request, plist_t response,
                      HelperLog& log);
OSStatus DoLoadKext(const BASAuthorization& authorization, const void* userData, plist_t request, plist_t response,
                    HelperLog& log);

extern const BASCommandHandler kPrivilegedHelperCommandProcs[3];
