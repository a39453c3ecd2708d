#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

// errno 1 to 106 travels as 100000 + errno; 0 stays 0; other values pass unchanged.
OSStatus BASErrnoToOSStatus(int errNum);
// The reverse, plus the fixed translations of the authorization and network statuses.
int BASOSStatusToErrno(OSStatus status);
// A cancelled authorization, and the status for the original platform's ECANCELED (89), both become
// the user-cancelled status; other statuses pass unchanged.
OSStatus BASNormaliseStatus(OSStatus status);
