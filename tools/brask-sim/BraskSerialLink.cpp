#include "BraskSerialLink.h"

#include "platform/fake/FakeSerialUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

BraskSerialLink::BraskSerialLink(std::shared_ptr<FakeSerialUnit> unit, std::shared_ptr<BraskMachine> machine,
                                 std::shared_ptr<BraskFaults> faults, std::function<void()> onRestart)
    : m_unit(std::move(unit)), m_machine(std::move(machine)), m_faults(std::move(faults)),
      m_onRestart(std::move(onRestart)), m_master(m_unit->MasterDescriptor())
{
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
    // Writes wait for room with the wake pipe beside them, so that Stop can end them.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

BraskSerialLink::~BraskSerialLink()
{
    Stop();
    for (int fd : m_wakePipe)
        if (fd >= 0)
            close(fd);
}

void BraskSerialLink::Start()
{
    m_thread = std::thread([this] { Run(); });
}

void BraskSerialLink::Stop()
{
    if (!m_stopping.exchange(true) && m_wakePipe[1] >= 0) {
        const char wake = 1;
        (void)!write(m_wakePipe[1], &wake, 1);
    }
    if (!m_thread.joinable())
        return;
    // The restart handler may drop the last reference to the line on the line's own thread.
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    else
        m_thread.join();
}

void BraskSerialLink::Run()
{
    uint8_t buffer[4096];
    while (!m_stopping) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_stopping || (fds[0].revents & (POLLERR | POLLNVAL)))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return;
        }
        m_reader.Push(buffer, static_cast<size_t>(n));
        if (!Process()) {
            // The machine left for its boot loader: nothing on this line is read any more.
            m_stopping = true;
            m_onRestart();
            return;
        }
    }
}

bool BraskSerialLink::Process()
{
    while (!m_stopping) {
        const auto frame = m_reader.Next(m_machine->NextFraming());
        if (!frame)
            return true;
        const BraskMachine::Answer answer = m_machine->HandleFrame(*frame);
        if (answer.restartIntoBootLoader)
            return false;
        if (!answer.bytes.empty() && !m_faults->Silent() && !WriteAll(answer.bytes))
            return true;
    }
    return true;
}

bool BraskSerialLink::WriteAll(const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (m_stopping)
            return false;
        const ssize_t n = write(m_master, bytes.data() + sent, bytes.size() - sent);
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
