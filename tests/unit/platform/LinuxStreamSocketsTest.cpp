#include "platform/linux/LinuxStreamSockets.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

// A listener made by the sockets on a port the system picks, and a plain client connected to it.
class LinuxStreamSocketsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the kernel pick a free port, so parallel test runs do not collide.
        m_listener = m_sockets.OpenListener("127.0.0.1", 0, 4);
        ASSERT_GE(m_listener, 0);
    }
    void TearDown() override
    {
        // Only descriptors that were actually opened (not -1) are closed.
        for (const int fd : {m_client, m_accepted, m_listener})
            if (fd >= 0)
                close(fd);
    }

    void ConnectClient()
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // The listener was bound to port 0, so the real port is only known from getsockname.
        ASSERT_EQ(getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_client = socket(AF_INET, SOCK_STREAM, 0);
        // A loopback connect completes once the kernel queues it on the listener. Accept on the
        // non-blocking listener therefore finds it waiting, which is why connect must come first.
        ASSERT_EQ(connect(m_client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const StreamSockets::Accepted accepted = m_sockets.Accept(m_listener);
        ASSERT_GE(accepted.socket, 0);
        m_accepted = accepted.socket;
    }

    LinuxStreamSockets m_sockets;
    int m_listener = -1;
    int m_client = -1;
    int m_accepted = -1;
};

TEST_F(LinuxStreamSocketsTest, ListenerAndAcceptedSocketAreCloseOnExec)
{
    EXPECT_TRUE(fcntl(m_listener, F_GETFD) & FD_CLOEXEC);
    // The listener is also non-blocking, so an Accept with nothing queued returns at once.
    EXPECT_TRUE(fcntl(m_listener, F_GETFL) & O_NONBLOCK) << "an accept never blocks the link's I/O thread";
    ConnectClient();
    EXPECT_TRUE(fcntl(m_accepted, F_GETFD) & FD_CLOEXEC);
}

TEST_F(LinuxStreamSocketsTest, AcceptWithNobodyWaitingIsTransient)
{
    // Nothing has connected, so the non-blocking Accept gives a negative socket with transient
    // set, which separates "no connection yet" from a broken listener.
    const StreamSockets::Accepted accepted = m_sockets.Accept(m_listener);
    EXPECT_LT(accepted.socket, 0);
    EXPECT_TRUE(accepted.transient);
}

TEST_F(LinuxStreamSocketsTest, ListenerOnAnAddressThatIsNotOneFails)
{
    // A string that does not parse as an address must fail with a negative result, not bind some
    // default.
    EXPECT_LT(m_sockets.OpenListener("no address", 0, 4), 0);
}

TEST_F(LinuxStreamSocketsTest, ReceiveSeesTheBytesAndThenTheEndOfTheStream)
{
    ConnectClient();
    const unsigned char sent[] = {1, 2, 3};
    ASSERT_EQ(write(m_client, sent, sizeof sent), 3);
    // SHUT_WR sends end of stream after the three bytes, so Receive returns them and then 0.
    shutdown(m_client, SHUT_WR);
    unsigned char buffer[8];
    long total = 0;
    // The bytes may arrive in one piece or several, so the loop sums results until Receive returns
    // 0 or less.
    for (long got = 0; (got = m_sockets.Receive(m_accepted, buffer + total, sizeof buffer - total)) > 0;)
        total += got;
    EXPECT_EQ(total, 3);
    // End of stream stays reported: a further Receive still returns 0.
    EXPECT_EQ(m_sockets.Receive(m_accepted, buffer, sizeof buffer), 0);
}

TEST_F(LinuxStreamSocketsTest, SendNowTakesWhatFitsAndNeverWaits)
{
    ConnectClient();
    // The client reads nothing: the kernel's buffers fill up and then take nothing more.
    const std::vector<unsigned char> chunk(1 << 16, 0x5A);
    long taken = 1;
    // With 64 KiB per call, the 4096-round cap (256 MiB) ends the loop even if the buffers never
    // filled. A final 0 shows SendNow reports a full buffer instead of blocking.
    for (int round = 0; round < 4096 && taken > 0; ++round)
        taken = m_sockets.SendNow(m_accepted, chunk.data(), chunk.size());
    EXPECT_EQ(taken, 0);
}

TEST_F(LinuxStreamSocketsTest, SendToAPeerThatLeftFailsWithoutASignal)
{
    ConnectClient();
    close(m_client);
    m_client = -1;
    const unsigned char byte = 0x01;
    // The first write may still be taken; the reset that answers it makes the next ones fail.
    EXPECT_TRUE(WaitUntil([&] { return m_sockets.Send(m_accepted, &byte, 1) < 0; }))
        << "sends to the departed peer kept succeeding";
    // The reset also makes SendNow fail. Reaching this line at all shows neither send raised
    // SIGPIPE, which by default would end the test process.
    EXPECT_LT(m_sockets.SendNow(m_accepted, &byte, 1), 0);
}

TEST_F(LinuxStreamSocketsTest, ShutdownEndsABlockedReceive)
{
    ConnectClient();
    // After Shutdown, Receive returns 0 at once instead of waiting for data the client never
    // sends.
    m_sockets.Shutdown(m_accepted);
    unsigned char buffer[4];
    EXPECT_EQ(m_sockets.Receive(m_accepted, buffer, sizeof buffer), 0);
}

}  // namespace
