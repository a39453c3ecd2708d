/*
 * Speaks to a bridge's control socket over a Unix stream socket. Connect opens the socket, Execute
 * writes one command line and then reads one answer line, and ReadLine reads each further line.
 * Bytes received after a line break stay in m_pending, so the next ReadLine returns an already
 * buffered line without reading the socket.
 */
#include "SimulationSocketClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SimulationSocketClient::~SimulationSocketClient()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SimulationSocketClient::Connect(const std::string& path, std::string& error)
{
    sockaddr_un address{};
    // sun_path must hold the path and its terminating zero, hence >=: a path exactly as long as
    // sun_path is refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "socket path is empty or too long";
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // The descriptor is stored only after connect succeeds, so a failed Connect leaves m_fd as it
    // was.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

std::optional<std::string> SimulationSocketClient::Execute(const std::string& command, std::chrono::milliseconds timeout,
                                                           std::string& error)
{
    // Refused before anything is sent, so each call writes exactly one line and then waits for
    // exactly one answer.
    if (m_fd < 0 || command.find('\n') != std::string::npos) {
        error = m_fd < 0 ? "not connected" : "a command is one line";
        return std::nullopt;
    }
    const std::string line = command + "\n";
    for (size_t sent = 0; sent < line.size();) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE that would
        // end the process; a short write loops until the whole line is out.
        const ssize_t n = ::send(m_fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::string("send: ") + std::strerror(errno);
            return std::nullopt;
        }
        sent += static_cast<size_t>(n);
    }
    return ReadLine(timeout, error);
}

std::optional<std::string> SimulationSocketClient::ReadLine(std::chrono::milliseconds timeout, std::string& error)
{
    if (m_fd < 0) {
        error = "not connected";
        return std::nullopt;
    }
    // One deadline covers the whole line however many reads it takes, so a trickle of partial
    // chunks cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string answer = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return answer;
        }
        // Checked only while no line break is buffered, so a peer that never ends its line fails
        // once more than kMaxAnswer bytes are pending.
        if (m_pending.size() > kMaxAnswer) {
            error = "answer line too long";
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "no answer within the time-out";
            return std::nullopt;
        }
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll time-out returns 0 and loops back, where the deadline check above reports it.
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // recv returns 0 when the bridge has closed its end.
        if (n <= 0) {
            error = n == 0 ? "the bridge closed the control socket" : std::string("recv: ") + std::strerror(errno);
            return std::nullopt;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}
