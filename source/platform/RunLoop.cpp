/*
 * Runs one thread's poll loop over an eventfd wake descriptor plus the watched descriptors. Post
 * queues a task under a mutex and bumps the eventfd, and Run drains the queue whenever it wakes.
 * Run then calls the handler of each readable descriptor and drops descriptors that reported an
 * error or hang-up. Stop sets the flag and wakes the loop, and WaitUntilIdle waits for a marker
 * task.
 */
#include "platform/RunLoop.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

RunLoop::RunLoop() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_wakeFd < 0)
        throw std::runtime_error("eventfd failed");
}

RunLoop::~RunLoop() { close(m_wakeFd); }

void RunLoop::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        m_stopped = true;
    }
    m_idleCondition.notify_all();
    const uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}

void RunLoop::WaitUntilIdle()
{
    auto reached = std::make_shared<bool>(false);
    // Tasks run in posting order, so the marker runs only after every task queued before it.
    Post([this, reached] {
        {
            std::lock_guard<std::mutex> lock(m_idleMutex);
            *reached = true;
        }
        m_idleCondition.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_idleMutex);
    // m_stopped is checked too, since a stopped loop leaves the marker unrun and the wait would
    // never end.
    m_idleCondition.wait(lock, [&] { return *reached || m_stopped.load(); });
}

void RunLoop::Post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_tasksMutex);
        m_tasks.push_back(std::move(task));
    }
    const uint64_t one = 1;
    (void)!write(m_wakeFd, &one, sizeof one);
}

void RunLoop::AddDescriptor(int fd, std::function<void()> onReadable)
{
    m_watched.push_back({fd, std::move(onReadable)});
}

void RunLoop::RunPostedTasks()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(m_tasksMutex);
            if (m_tasks.empty())
                return;
            // The task runs outside the lock, so it may itself Post without deadlocking.
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        if (m_stopped)
            return;
        task();
    }
}

void RunLoop::Run()
{
    std::vector<pollfd> fds;
    while (!m_stopped) {
        fds.clear();
        fds.push_back({m_wakeFd, POLLIN, 0});
        for (const auto& w : m_watched)
            fds.push_back({w.fd, POLLIN, 0});
        // No time-out: the loop sleeps until a post, Stop or descriptor activity.
        const int ready = poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(m_wakeFd, &count, sizeof count);
            RunPostedTasks();
        }
        // Handlers may add descriptors; walk the ones that were polled.
        std::vector<int> dropped;
        for (size_t i = 1; i < fds.size() && !m_stopped; ++i) {
            if (fds[i].revents == 0)
                continue;
            // Copied because a handler may add descriptors and move m_watched's storage; index i-1
            // skips the wake descriptor in fds[0].
            auto handler = m_watched[i - 1].onReadable;
            handler();
            // The handler still runs once on error or hang-up; afterwards the first entry with
            // that fd is removed.
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                dropped.push_back(fds[i].fd);
        }
        for (int fd : dropped)
            for (auto it = m_watched.begin(); it != m_watched.end(); ++it)
                if (it->fd == fd) {
                    m_watched.erase(it);
                    break;
                }
    }
}
