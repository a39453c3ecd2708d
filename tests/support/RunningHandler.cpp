/*
 * Starts the handler's devices and link, then runs its main loop on an async thread; the
 * destructor stops the handler, waits for the loop, and shuts it down.
 */
#include "RunningHandler.h"
#include "TestHandlerParts.h"

RunningHandler::RunningHandler(bool startedFromSync, std::shared_ptr<DriverFactory> factory)
    : m_handler(MakeTestHandler(startedFromSync, {}, nullptr, std::move(factory)))
{
    m_handler->StartDevices();
    // When the link does not start, the port stays 0 and Listening returns false.
    if (m_handler->StartLink())
        m_port = m_handler->LinkPort();
    // The thread keeps its own shared_ptr to the handler.
    m_mainLoop = std::async(std::launch::async, [handler = m_handler] { handler->MainLoop(); });
}

RunningHandler::~RunningHandler()
{
    m_handler->Stop();
    m_mainLoop.wait();
    m_handler->Shutdown();
}

bool RunningHandler::WaitForMainLoopEnd(std::chrono::milliseconds timeout)
{
    return m_mainLoop.wait_for(timeout) == std::future_status::ready;
}
