/*
 * Owns a listening loopback socket. The constructor sets it up or leaves the object not listening,
 * Accept hands out connections, and Close, also run by the destructor, releases it.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackListener::LoopbackListener(int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // sin_port stays 0, so bind takes a free port, which getsockname writes back into address. Any
    // failed step closes the socket and leaves m_fd at -1 and m_port at 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    Close();
}

int LoopbackListener::Accept() const
{
    return m_fd >= 0 ? ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

void LoopbackListener::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Reset to -1, so the destructor after an explicit Close does not close the same number again.
    m_fd = -1;
}
