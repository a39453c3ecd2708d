#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/RunLoop.h"

// A thread that owns a RunLoop. The body runs on the thread, sets up what it watches (objects that
// must stay on one thread are made there), calls loop.Run() and tears down after it. Destruction
// stops the loop and waits for the thread.
class RunLoopThread {
public:
    explicit RunLoopThread(std::function<void(RunLoop& loop)> body);
    ~RunLoopThread();
    RunLoopThread(const RunLoopThread&) = delete;
    RunLoopThread& operator=(const RunLoopThread&) = delete;

    std::shared_ptr<RunLoop> Loop() const { return m_loop; }
    bool OnLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    std::shared_ptr<RunLoop> m_loop;
    std::thread m_thread;
};
