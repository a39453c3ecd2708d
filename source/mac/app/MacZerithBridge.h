#pragma once

#include <atomic>
#include <memory>

class DriverFactory;
class MessageHandler;
class ProcessTable;

// The bridge application: it owns the one message handler, applies the single-instance rule and
// runs the handler's main loop.
class MacZerithBridge {
public:
    // Installs the hang-up handler and creates the message handler, whose machines are driven by
    // the factory's drivers and found by every family's detector.
    MacZerithBridge(bool startedFromSync, std::shared_ptr<DriverFactory> factory);

    // 0 when this copy goes on; 1 or 2 when it gives way to another copy (see KillOtherBridge).
    int InitInstance();
    // Runs the main loop until it ends: on the client's exit command and the link's faults, or on
    // a termination signal (SIGTERM, SIGINT), which the main loop takes like the exit command, so
    // that everything is stopped in order. Call TerminationSignalWatcher::BlockInThisThread in main
    // before any thread starts.
    void Run();
    // The exit status of a copy that ran or gave way: 0 after a termination signal ended the run,
    // otherwise 1.
    int ExitInstance();

private:
    bool m_startedFromSync;
    std::atomic<bool> m_terminated{false};
    std::shared_ptr<MessageHandler> m_messageHandler;
};

// The SIGHUP handler: a hang-up neither stops the daemon nor changes anything in it.
void sighupHandler(int signal);
