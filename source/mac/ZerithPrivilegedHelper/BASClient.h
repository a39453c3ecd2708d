#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

class BASAuthorization;

// How long a request waits for the helper once its right is granted (scaled by the protocol sleeper):
// a little longer than the helper's watchdog, past which a helper that still has not answered would
// itself have been ended.
constexpr int kBASRequestTimeoutSeconds = 70;

// The helper's socket address: "<socket directory>/<label>.socket". Returns kBASParamError when the
// label is too long or the path does not fit the address with its terminator.
OSStatus BASMakeSocketAddress(const std::string& label, sockaddr_un* address, socklen_t* addressLength);

// Runs one request in the helper: pre-authorizes the command's right (the user may be asked here),
// connects to the helper's socket, sends the authorization's external form and the request, and
// reads the response with its descriptors, all within kBASRequestTimeoutSeconds (status for
// ETIMEDOUT after that). *response must be null on entry; it is set exactly when
// the (normalised) result is 0, and the caller owns it.
OSStatus BASExecuteRequestInHelperTool(const BASAuthorization& authorization, const BASCommandEntry* commands,
                                       const std::string& helperLabel, plist_t request, plist_t* response);

// Registers every command's right that the authorization service does not know yet, with its default
// rule and its description.
void BASSetDefaultRules(const BASAuthorization& authorization, const BASCommandEntry* commands);

// The helper's status from a response, normalised; kBASUnknownCFError when it is missing or not a
// number.
OSStatus BASGetErrorFromResponse(plist_t response);
