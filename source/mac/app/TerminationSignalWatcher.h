#pragma once

#include <functional>
#include <thread>

// Hands the termination signals (SIGTERM from a service manager, SIGINT from Ctrl-C) to a callback
// on a thread of its own, read from a signalfd: no work runs in a signal handler. It only hears
// the signals when every thread of the process has them blocked, so BlockInThisThread runs in main
// before any thread starts (threads inherit the mask). The thread ends and is joined when the
// watcher goes.
class TerminationSignalWatcher {
public:
    // Blocks the termination signals in the calling thread; false when the mask cannot be set.
    static bool BlockInThisThread();

    // Starts watching; onSignal gets the signal's number, on the watcher's thread, once per signal.
    explicit TerminationSignalWatcher(std::function<void(int signal)> onSignal);
    ~TerminationSignalWatcher();
    TerminationSignalWatcher(const TerminationSignalWatcher&) = delete;
    TerminationSignalWatcher& operator=(const TerminationSignalWatcher&) = delete;

    // False when the signalfd or the watcher's thread could not be made; the signals then stay
    // pending.
    bool Watching() const { return m_thread.joinable(); }

private:
    void Watch();

    const std::function<void(int)> m_onSignal;
    int m_signalFd = -1;
    int m_stopFd = -1;  // an eventfd that ends the watch
    std::thread m_thread;
};
