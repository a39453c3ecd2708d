#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The keep-alive of a Wi-Fi machine: one thread that pings every interval, except while `heldBack`
// says a job must not be disturbed; a ping held back goes as soon as it is let through. The thread
// waits on a condition, so a stop ends it at once.
class MiravaKeepAlive {
public:
    static constexpr std::chrono::seconds kInterval{10};
    // How often a held-back ping looks again, should a wake be missed.
    static constexpr std::chrono::milliseconds kHeldBackPause{100};

    MiravaKeepAlive(std::function<void()> ping, std::function<bool()> heldBack);
    ~MiravaKeepAlive();
    MiravaKeepAlive(const MiravaKeepAlive&) = delete;
    MiravaKeepAlive& operator=(const MiravaKeepAlive&) = delete;

    // Starts the thread unless it runs already.
    void Start();
    // Ends the thread and joins it (unless called on it).
    void Stop();
    // What `heldBack` says may have changed.
    void Wake();

private:
    void Run();

    const std::function<void()> m_ping;
    const std::function<bool()> m_heldBack;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;  // under m_mutex
    std::mutex m_threadMutex;
    std::thread m_thread;
};
