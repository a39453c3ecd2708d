#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

#include <cstddef>

// Finds the request's command in a command set: the command key must hold a UTF-8 string of at most
// kBASMaxNameLength characters equal to a command name. Returns 0 with the entry's index, kBASParamError
// for a missing or malformed value, or the status for ENOENT when no command matches.
OSStatus BASFindCommand(const BASCommandEntry* commands, plist_t request, size_t* commandIndex);

// Whether a command set is well formed: a first entry with a name, rules exactly with rights,
// descriptions only with rights.
bool BASIsCommandSetValid(const BASCommandEntry* commands);
