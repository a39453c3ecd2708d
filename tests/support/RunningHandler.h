#pragma once

#include "shared/devices/DriverFactory.h"
#include "shared/messages/MessageHandler.h"

#include <chrono>
#include <future>
#include <memory>

// A message handler running in this process: devices and link started on a free port, the main
// loop on a thread of its own, its machines found by every family's detector and driven by the
// factory's drivers. It is stopped and shut down when the object goes away.
class RunningHandler {
public:
    explicit RunningHandler(bool startedFromSync,
                            std::shared_ptr<DriverFactory> factory = std::make_shared<DriverFactory>());
    ~RunningHandler();
    RunningHandler(const RunningHandler&) = delete;
    RunningHandler& operator=(const RunningHandler&) = delete;

    MessageHandler& Handler() { return *m_handler; }
    std::shared_ptr<MessageHandler> Shared() { return m_handler; }
    bool Listening() const { return m_port > 0; }
    int Port() const { return m_port; }
    // True when the main loop has ended within the timeout.
    bool WaitForMainLoopEnd(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<MessageHandler> m_handler;
    int m_port = 0;
    std::future<void> m_mainLoop;
};
