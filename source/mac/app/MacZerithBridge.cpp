#include "app/MacZerithBridge.h"

#include "app/KillOtherBridge.h"
#include "messages/MessageHandler.h"
#include "platform/Platform.h"
#include "platform/ProcessTable.h"

#include <signal.h>

void sighupHandler(int) {}

MacZerithBridge::MacZerithBridge(bool startedFromSync) : m_startedFromSync(startedFromSync)
{
    // SA_RESTART keeps blocking calls going across a hang-up; the handler stays installed.
    struct sigaction action {};
    action.sa_handler = sighupHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);

    m_messageHandler = std::make_shared<MessageHandler>(m_startedFromSync);
}

int MacZerithBridge::InitInstance()
{
    const auto table = Platform::Get<ProcessTable>();
    return table ? KillOtherBridge(m_startedFromSync, *table) : 0;
}

void MacZerithBridge::Run()
{
    m_messageHandler->Run();
}

int MacZerithBridge::ExitInstance()
{
    return 1;
}
