/*
 * Owns one socket descriptor, which it shuts down and closes on destruction, and builds IPv4
 * listening sockets.
 */
#include "MiravaSimSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

MiravaSimSocket::~MiravaSimSocket()
{
    // The peer sees the connection end even while another descriptor of it is still open.
    shutdown(m_descriptor, SHUT_RDWR);
    close(m_descriptor);
}

std::unique_ptr<MiravaSimSocket> MiravaSimSocket::Listen(const std::string& address, int port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    // Text that is not a dotted IPv4 address gives null before any socket is made.
    if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1)
        return nullptr;
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return nullptr;
    // Wrapped before bind, so a failing bind or listen closes the descriptor when `socket` goes
    // out of scope.
    auto socket = std::make_unique<MiravaSimSocket>(descriptor);
    const int on = 1;
    // Lets the port be bound again right after an earlier listener closed, as Refuse(false) needs.
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(descriptor, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(descriptor, 8) != 0)
        return nullptr;
    return socket;
}
