/*
 * Creates a raw pty on construction: the slave's name becomes the unit's devnode for the bridge to
 * open, and the master is the simulator's end, used by Send and Receive. Unplug closes both ends
 * under the mutex and then calls the unplug callback with the syspath, so later sends fail and
 * receives return empty.
 */
#include "platform/fake/FakeSerialUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

FakeSerialUnit::FakeSerialUnit(UsbDeviceInfo info, std::function<void(const std::string& syspath)> onUnplug)
    : m_info(std::move(info)), m_onUnplug(std::move(onUnplug))
{
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        // Both descriptors are set to -1 so that Valid() reports the failure and every other
        // method behaves as if the unit were unplugged.
        m_master = m_slave = -1;
        return;
    }
    // Close-on-exec stops child processes from inheriting the pty ends, which would keep the line
    // open after Unplug.
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_info.devnode = name;
}

FakeSerialUnit::~FakeSerialUnit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_master >= 0)
        close(m_master);
    if (m_slave >= 0)
        close(m_slave);
}

bool FakeSerialUnit::Send(const std::vector<unsigned char>& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t sent = 0;
    while (m_master >= 0 && sent < bytes.size()) {
        const ssize_t n = write(m_master, bytes.data() + sent, bytes.size() - sent);
        // An interrupted write is retried; any other error, or a write of zero bytes, fails the
        // whole send.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return m_master >= 0;
}

std::vector<unsigned char> FakeSerialUnit::Receive(size_t maxBytes, int timeoutMs)
{
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = m_master;
    }
    std::vector<unsigned char> bytes;
    if (fd < 0 || maxBytes == 0)
        return bytes;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN))
        return bytes;
    bytes.resize(maxBytes);
    const ssize_t n = read(fd, bytes.data(), maxBytes);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

void FakeSerialUnit::Unplug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_master < 0)
            return;
        // Both ends of the simulator go: with no other holder of the slave, the bridge sees a hang-up.
        close(m_slave);
        close(m_master);
        m_slave = m_master = -1;
    }
    if (m_onUnplug)
        m_onUnplug(m_info.syspath);
}
