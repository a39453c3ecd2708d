#pragma once

#include <memory>

class MessageHandler;
class ProcessTable;

// The bridge application: it owns the one message handler, applies the single-instance rule and
// runs the handler's main loop.
class MacZerithBridge {
public:
    // Installs the hang-up handler and creates the message handler.
    explicit MacZerithBridge(bool startedFromSync);

    // 0 when this copy goes on; 1 or 2 when it gives way to another copy (see KillOtherBridge).
    int InitInstance();
    // Runs the main loop until it ends.
    void Run();
    // The exit status of a copy that ran or gave way: always 1.
    int ExitInstance();

private:
    bool m_startedFromSync;
    std::shared_ptr<MessageHandler> m_messageHandler;
};

// The SIGHUP handler: a hang-up neither stops the daemon nor changes anything in it.
void sighupHandler(int signal);
