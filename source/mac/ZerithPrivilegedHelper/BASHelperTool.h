#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

// The helper's name in the system log.
constexpr char kBASHelperLogFacility[] = "HelperTools";
// Without a connection for this long the helper exits (scaled by the protocol sleeper).
constexpr int kBASIdleTimeoutSeconds = 120;
// A request that runs longer than this ends the helper through SIGALRM's default action.
constexpr unsigned kBASWatchdogSeconds = 65;
// A peer has this long to send its whole request, and again to take the response with its
// descriptors (scaled by the protocol sleeper). A silent or trickling peer is dropped instead of
// holding up the connections queued behind it.
constexpr int kBASConnectionTimeoutSeconds = 10;

// The helper's whole run: checks in with the service manager for its listening socket
// ("MasterSocket"), then serves one connection at a time until it has been idle for the time-out.
// commandProcs matches the command set entry for entry and ends with a null handler. Returns 0 after
// the idle time-out and 1 after an error.
int BASHelperToolMain(const BASCommandEntry* commands, const BASCommandHandler* commandProcs);

// Serves one accepted connection: the peer's authorization, its request, the right check, the
// handler, the response with its descriptors. Returns 0 once a response was sent, else the status
// that ended the connection (the status for ETIMEDOUT when the peer ran out of time).
OSStatus BASHandleConnection(HelperLog& log, const BASCommandEntry* commands, const BASCommandHandler* commandProcs,
                             int fd);
