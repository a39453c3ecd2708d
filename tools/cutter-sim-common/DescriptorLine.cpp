#include "DescriptorLine.h"

#include "platform/fake/FakeSerialUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

DescriptorLine::DescriptorLine(std::shared_ptr<FakeSerialUnit> unit) : DescriptorLine(unit->MasterDescriptor(), unit) {}

DescriptorLine::DescriptorLine(int descriptor, std::shared_ptr<void> owner) : m_owner(std::move(owner)), m_master(descriptor)
{
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
    // Writes wait for room with the wake pipe beside them, so that Stop can end them.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

DescriptorLine::~DescriptorLine()
{
    Stop();
    // The reader may drop the last reference to the line's owner on the line's own thread.
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_thread.joinable())
            m_thread.detach();
    }
    for (int fd : m_wakePipe)
        if (fd >= 0)
            close(fd);
}

void DescriptorLine::Start(Reader reader)
{
    m_reader = std::move(reader);
    // Held until the handle is stored: the reader may stop the line from its own thread at once.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    m_thread = std::thread([this] { Run(); });
}

void DescriptorLine::Stop()
{
    if (!m_stopping.exchange(true) && m_wakePipe[1] >= 0) {
        const char wake = 1;
        (void)!write(m_wakePipe[1], &wake, 1);
    }
    std::thread ending;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            ending = std::move(m_thread);
    }
    if (ending.joinable())
        ending.join();
}

void DescriptorLine::Run()
{
    uint8_t buffer[4096];
    while (!m_stopping) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (m_stopping || (fds[0].revents & (POLLERR | POLLNVAL)))
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            break;
        }
        // A reader that ends the line may have let it go: nothing of it is touched after that.
        if (!m_reader(buffer, static_cast<size_t>(n)))
            return;
    }
    m_ended = true;
}

bool DescriptorLine::WriteAll(const uint8_t* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        if (m_stopping)
            return false;
        const ssize_t n = write(m_master, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
    }
    return true;
}
