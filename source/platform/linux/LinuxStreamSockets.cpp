/*
 * Wraps the Linux calls for IPv4 TCP sockets. InstalledStreamSockets prefers an instance
 * registered with Platform and otherwise returns one process-wide LinuxStreamSockets. Receive and
 * Send retry on EINTR. SendNow never blocks and reports a full buffer as 0 bytes. Accept separates
 * passing errors from lasting ones.
 */
#include "platform/linux/LinuxStreamSockets.h"

#include "platform/Platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

std::shared_ptr<StreamSockets> InstalledStreamSockets()
{
    if (auto installed = Platform::Get<StreamSockets>())
        return installed;
    // A function-local static is built once on first use and shared by every later call.
    static const auto system = std::make_shared<LinuxStreamSockets>();
    return system;
}

int LinuxStreamSockets::OpenListener(const char* address, unsigned short port, int backlog)
{
    // Close-on-exec from the start: a program started between socket() and a later fcntl() would
    // inherit it.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return -1;
    const int reuse = 1;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0 ||
        ::inet_pton(AF_INET, address, &bound.sin_addr) != 1 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        ::listen(listener, backlog) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

StreamSockets::Accepted LinuxStreamSockets::Accept(int listener)
{
    // A listener from OpenListener is non-blocking, so with nothing pending this fails at once
    // with EAGAIN, which counts as transient. The accepted socket itself is blocking, because no
    // SOCK_NONBLOCK is passed.
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0)
        return {accepted, false};
    const int error = errno;
    const bool transient = error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
                           error == EPROTO;
    return {-1, transient};
}

long LinuxStreamSockets::Receive(int socket, unsigned char* buffer, std::size_t capacity)
{
    for (;;) {
        const ssize_t received = ::recv(socket, buffer, capacity, 0);
        // 0 means the peer closed its side; -1 means any error other than EINTR.
        if (received >= 0)
            return static_cast<long>(received);
        if (errno != EINTR)
            return -1;
    }
}

long LinuxStreamSockets::SendNow(int socket, const unsigned char* data, std::size_t length)
{
    // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE signal.
    const ssize_t sent = ::send(socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<long>(sent);
    // A full send buffer or an interruption gives 0, so the caller can try again later. Other
    // errors give -1.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

long LinuxStreamSockets::Send(int socket, const unsigned char* data, std::size_t length)
{
    for (;;) {
        // Blocks until the kernel takes data. The count is returned as is, with no loop over
        // partial sends.
        const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<long>(sent);
        if (errno != EINTR)
            return -1;
    }
}

// The descriptor stays open until Close, so it cannot be reused while another thread still uses
// it.
void LinuxStreamSockets::Shutdown(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
}

void LinuxStreamSockets::Close(int socket)
{
    ::close(socket);
}
