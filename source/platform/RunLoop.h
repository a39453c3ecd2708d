#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A stoppable event loop for one thread: waits in poll() on the descriptors added to it and on an
// eventfd that Post() and Stop() signal, so that another thread can hand it work or end it without
// the loop ever polling on a timer. Watches run their notifications on one of these.
class RunLoop {
public:
    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Runs until Stop(); returns at once when Stop() came before. Call on the loop's own thread.
    void Run();
    // Any thread. Sticky: a Run() that starts later returns at once.
    void Stop();
    bool Stopped() const { return m_stopped.load(); }
    // Any thread: the task runs on the loop's thread, after the tasks posted before it.
    void Post(std::function<void()> task);
    // Any other thread: returns once the loop has run every task posted before this call, or once
    // the loop is stopped (a stopped loop drops its tasks). Never call it on the loop's own thread.
    void WaitUntilIdle();
    // The loop's thread (or before Run): onReadable runs whenever fd is readable; a descriptor
    // that reports an error or hang-up is dropped from the loop after its handler ran once.
    void AddDescriptor(int fd, std::function<void()> onReadable);

private:
    void RunPostedTasks();

    struct Watched {
        int fd;
        std::function<void()> onReadable;
    };

    int m_wakeFd;
    std::atomic<bool> m_stopped{false};
    std::mutex m_tasksMutex;
    std::deque<std::function<void()>> m_tasks;
    std::vector<Watched> m_watched;
    // Wakes WaitUntilIdle callers when their marker task ran or the loop stopped.
    std::mutex m_idleMutex;
    std::condition_variable m_idleCondition;
};
