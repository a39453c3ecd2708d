/*
 * Test helpers for reaching the bridge: ConnectTo keeps retrying a loopback connect until the
 * timeout, Ping checks the reply to "ping" byte for byte, and FreeLoopbackPort asks the kernel for
 * an unused port.
 */
#include "DesignClient.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "WaitUntil.h"

bool DesignClient::ConnectTo(int port, std::chrono::milliseconds timeout)
{
    std::string error;
    // The bridge opens its listener shortly after it starts; there is no event to wait on from
    // outside its process.
    return WaitUntil([&] { return Connect("127.0.0.1", port, error); }, timeout);
}

bool DesignClient::Ping()
{
    if (!SendControl("ping"))
        return false;
    const auto reply = Reply();
    // The whole reply is compared with the pong frame, so any other frame or no frame within
    // kReplyTimeout fails.
    return reply && *reply == clientframing::Bytes{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};
}

int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // Binding to port 0 lets the kernel pick a port, and getsockname reads it back. Closing frees
    // it for the caller, and any failure returns 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}
