#pragma once

// The tool's exit statuses, the same for every command (listed by --help and in the README), so
// that a script can tell a refusal from a fault of its own, a missing bridge or a slow machine.
enum ExitStatus : int {
    kExitDone = 0,
    kExitFailed = 1,      // the bridge or the machine answered with a failure
    kExitUsage = 2,       // the command line is wrong; nothing was sent
    kExitLinkLost = 3,    // no bridge listens on the port, or the link broke
    kExitAuthFailed = 4,  // the bridge refused or did not answer the authentication
    kExitTimedOut = 5,    // the answer that ends the command did not come in time
};
