#include "mac/app/MacZerithBridge.h"

#include "mac/app/KillOtherBridge.h"
#include "mac/app/TerminationSignalWatcher.h"
#include "mac/detection/MachineDetectors.h"
#include "shared/transport/FtdUSB.h"
#include "shared/messages/MessageHandler.h"
#include "platform/Platform.h"
#include "platform/ProcessTable.h"

#include <signal.h>

#include <cstdio>

void sighupHandler(int) {}

MacZerithBridge::MacZerithBridge(bool startedFromSync, std::shared_ptr<DriverFactory> factory)
    : m_startedFromSync(startedFromSync)
{
    // SA_RESTART keeps blocking calls going across a hang-up; the handler stays installed.
    struct sigaction action {};
    action.sa_handler = sighupHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);

    m_messageHandler = std::make_shared<MessageHandler>(m_startedFromSync);
    // The serial cutter's presence comes from an FTDI transport of its detector's own.
    m_messageHandler->UseMachines(std::move(factory), MakeMachineDetectors(std::make_shared<FtdUSB>()));
}

int MacZerithBridge::InitInstance()
{
    const auto table = Platform::Get<ProcessTable>();
    return table ? KillOtherBridge(m_startedFromSync, *table) : 0;
}

void MacZerithBridge::Run()
{
    // Joined when Run returns, after the handler has shut everything down; a signal that comes
    // later stays blocked and pending until the process exits.
    const TerminationSignalWatcher signals([this](int) {
        m_terminated = true;
        m_messageHandler->Stop();
    });
    if (!signals.Watching())
        std::fprintf(stderr, "ZerithBridge: cannot watch the termination signals\n");
    m_messageHandler->Run();
}

int MacZerithBridge::ExitInstance()
{
    return m_terminated ? 0 : 1;
}
