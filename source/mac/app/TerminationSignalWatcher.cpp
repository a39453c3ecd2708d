/*
 * Watches for SIGTERM and SIGINT with one thread that polls a signalfd and an eventfd. It calls
 * the callback for each signal record it reads, and stops once the eventfd is written.
 */
#include "mac/app/TerminationSignalWatcher.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

sigset_t TerminationSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

}  // namespace

bool TerminationSignalWatcher::BlockInThisThread()
{
    const sigset_t signals = TerminationSignals();
    return ::pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}

TerminationSignalWatcher::TerminationSignalWatcher(std::function<void(int signal)> onSignal)
    : m_onSignal(std::move(onSignal))
{
    const sigset_t signals = TerminationSignals();
    // A signalfd receives only signals that are blocked, hence the mask set in main. Both
    // descriptors are closed on exec.
    m_signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_signalFd < 0 || m_stopFd < 0)
        return;
    try {
        // A failed thread start leaves m_thread unjoinable, which Watching reports.
        m_thread = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
        // Not watching: Watching() tells the owner.
    }
}

TerminationSignalWatcher::~TerminationSignalWatcher()
{
    if (m_thread.joinable()) {
        // Writing 1 to the eventfd wakes the poll so the thread can be joined. The write's result
        // is ignored.
        const uint64_t one = 1;
        (void)!::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_signalFd >= 0)
        ::close(m_signalFd);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

void TerminationSignalWatcher::Watch()
{
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_signalFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A readable stop descriptor, or any error or hang-up on the signalfd, ends the watch.
        if (fds[0].revents != 0 || (fds[1].revents & ~POLLIN) != 0)
            return;
        if ((fds[1].revents & POLLIN) == 0)
            continue;
        signalfd_siginfo info{};
        // A short read delivers nothing and polling resumes.
        if (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            m_onSignal(static_cast<int>(info.ssi_signo));
    }
}
