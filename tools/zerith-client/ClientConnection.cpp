/*
 * Keeps one IPv4 TCP socket to the bridge. Connect opens it, and SendRaw writes whole byte
 * strings. ReadFrame and WaitForClose pull received bytes through Fill into a FrameReader that
 * cuts them into frames. Fill sets m_peerClosed when recv reports an end or an error, and no reads
 * happen after that. Connect clears that flag and the reader, so a new connection never sees an
 * earlier connection's bytes.
 */
#include "ClientConnection.h"

#include "WaitReadable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ClientConnection::~ClientConnection()
{
    Close();
}

bool ClientConnection::Connect(const std::string& host, int port, std::string& error)
{
    // Drops any earlier socket, so Connect can be called again on the same object.
    Close();
    m_peerClosed = false;
    m_reader = clientframing::FrameReader();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Accepts only a dotted IPv4 literal; no host name is resolved.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_fd = fd;
    return true;
}

void ClientConnection::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool ClientConnection::ShutdownSending()
{
    return m_fd >= 0 && ::shutdown(m_fd, SHUT_WR) == 0;
}

bool ClientConnection::SendRaw(const clientframing::Bytes& bytes)
{
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. An
        // interrupted send is retried, and zero or any other error fails the whole write.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    // An empty byte string still reports false when no socket is open.
    return m_fd >= 0;
}

bool ClientConnection::Fill(std::chrono::milliseconds timeout)
{
    if (m_fd < 0 || m_peerClosed)
        return false;
    // A time-out leaves m_peerClosed untouched, so callers can tell waiting apart from a closed
    // link.
    if (!WaitReadable(m_fd, timeout))
        return false;
    uint8_t buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // Zero means the bridge closed its side; a receive error is treated the same.
    if (n <= 0) {
        m_peerClosed = true;
        return false;
    }
    m_reader.Append(buffer, static_cast<size_t>(n));
    return true;
}

std::optional<clientframing::Bytes> ClientConnection::ReadFrame(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Frames already buffered are handed out before any new read, so a second frame from one
        // recv never waits for more data.
        if (auto frame = m_reader.Next())
            return frame;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the deadline has passed, left is negative and no more reads happen; at zero one
        // last wait is still made.
        if (left.count() < 0 || !Fill(left))
            return std::nullopt;
    }
}

bool ClientConnection::WaitForClose(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_peerClosed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return false;
        // Fill's result is ignored: the loop ends only on close or deadline, and any frames that
        // arrive meanwhile stay in the reader.
        Fill(left);
    }
    return true;
}
