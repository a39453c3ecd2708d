#include "mac/app/CommandLine.h"
#include "mac/app/MacZerithBridge.h"
#include "mac/app/TerminationSignalWatcher.h"
#include "mac/app/entry/BridgeComposition.h"
#include "platform/MemoryRelease.h"

#include <signal.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    CommandLine commandLine;
    std::string error;
    if (!ParseCommandLine(argc, argv, commandLine, error)) {
        std::fprintf(stderr, "ZerithBridge: %s\n%s", error.c_str(), CommandLineUsage(argv[0]).c_str());
        return kUsageExitStatus;
    }
    KeepLargeBlocksApart();
    ShareAllocatorArenas();
    // A client that vanishes mid-write must cost a failed send, not the process.
    signal(SIGPIPE, SIG_IGN);
    // Before the first thread starts, so that every thread inherits the mask and the termination
    // signals reach only the bridge's watcher, which ends the main loop in order.
    if (!TerminationSignalWatcher::BlockInThisThread())
        std::fprintf(stderr, "ZerithBridge: cannot block the termination signals\n");

    const auto composition = BridgeComposition::Build(commandLine, error);
    if (!composition) {
        std::fprintf(stderr, "ZerithBridge: %s\n", error.c_str());
        return BridgeComposition::kSettingsExitStatus;
    }
    MacZerithBridge& bridge = composition->Bridge();
    const int status = bridge.InitInstance();
    if (status != 0) {
        bridge.ExitInstance();
        return status;
    }
    bridge.Run();
    return bridge.ExitInstance();
}
