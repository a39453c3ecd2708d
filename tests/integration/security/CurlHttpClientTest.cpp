/*
 * Checks that the socket the HTTP client opens to a service is marked close-on-exec. A thread
 * posts to a loopback listener that accepts but does not answer yet, which keeps the client's
 * socket open. Meanwhile the test finds that socket among the process's descriptors and checks its
 * flag. Then it sends an empty response and closes, so the post returns and the thread can be
 * joined.
 */
#include "platform/linux/CurlHttpClient.h"

#include "LoopbackListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The descriptors of this process whose peer is the given loopback port.
std::vector<int> SocketsConnectedTo(int port)
{
    // Each entry in /proc/self/fd is named by a descriptor number. getpeername fails for
    // descriptors that are not sockets and for sockets that are not connected, so only connected
    // IPv4 sockets whose peer has this port are kept. The accepted server socket's peer is the
    // client's own port, so it is not matched.
    std::vector<int> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(::opendir("/proc/self/fd"), ::closedir);
    for (dirent* entry; descriptors && (entry = ::readdir(descriptors.get())) != nullptr;) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (entry->d_name[0] != '.' && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port)
            found.push_back(fd);
    }
    return found;
}

// No program the bridge starts may inherit its connection to the web service.
TEST(CurlHttpClientTest, TheConnectionToTheServiceIsCloseOnExec)
{
    LoopbackListener listener;
    ASSERT_TRUE(listener.Listening());
    const int port = listener.Port();

    std::thread request([port] {
        HttpPost post;
        post.url = "http://127.0.0.1:" + std::to_string(port) + "/service";
        post.body = "<x/>";
        HttpAnswer answer;
        std::string error;
        CurlHttpClient().Post(post, answer, error);
    });
    pollfd waiting{listener.Descriptor(), POLLIN, 0};
    // Waits up to 20 s for the client's connection to reach the listener.
    ASSERT_EQ(::poll(&waiting, 1, 20000), 1);
    const int served = listener.Accept();
    ASSERT_GE(served, 0);

    // While the request waits for its answer, its socket is open in this process.
    const std::vector<int> connections = SocketsConnectedTo(port);
    EXPECT_EQ(connections.size(), 1u);
    for (const int fd : connections)
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;

    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL stops a peer that has already gone from raising SIGPIPE. The zero length and
    // Connection: close let the post finish, so join returns.
    EXPECT_EQ(::send(served, reply.data(), reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply.size()));
    ::close(served);
    request.join();
}

}  // namespace
