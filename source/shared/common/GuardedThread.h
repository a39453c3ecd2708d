#pragma once

#include <functional>
#include <mutex>
#include <thread>

// A thread handle that one thread may start while another joins it: the handle only moves under
// its lock, and the join waits outside it. A thread that joins itself (its own work ends it) is
// let run to its end alone.
class GuardedThread {
public:
    GuardedThread() = default;
    GuardedThread(const GuardedThread&) = delete;
    GuardedThread& operator=(const GuardedThread&) = delete;
    ~GuardedThread();

    // The caller has joined the previous thread.
    void Start(std::function<void()> body);
    void Join();

private:
    std::mutex m_mutex;
    std::thread m_thread;
};
