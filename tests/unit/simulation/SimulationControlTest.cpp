#include "mac/simulation/SimulationControl.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace std::chrono_literals;

// What a test waits for at most; an answer or a close that is due comes long before.
constexpr int kPatienceMs = 20000;

// A control channel whose handler echoes each line (or, for "big", answers with far more than a
// socket holds) and a short idle time-out, so that tests need not wait long for it.
class SimulationControlTest : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zerith-control-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_path = m_dir + "/control.socket";
        std::string error;
        m_control = SimulationControl::Listen(
            m_path, [](const std::string& line) { return line == "big" ? std::string(1 << 20, 'x') : "ok " + line; },
            error, 200ms);
        ASSERT_TRUE(m_control) << error;
    }
    void TearDown() override
    {
        m_control.reset();
        rmdir(m_dir.c_str());
    }

    int Connect()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    static void Send(int fd, const std::string& text)
    {
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // One answer line, or "" when none came.
    static std::string ReadLine(int fd)
    {
        std::string line;
        pollfd entry{fd, POLLIN, 0};
        char c;
        while (poll(&entry, 1, kPatienceMs) == 1 && recv(fd, &c, 1, 0) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return "";
    }
    // True once the channel has closed the connection (without reading what it sent).
    static bool ClosedByChannel(int fd)
    {
        pollfd entry{fd, POLLRDHUP, 0};
        return poll(&entry, 1, kPatienceMs) == 1 && (entry.revents & (POLLRDHUP | POLLHUP)) != 0;
    }

    std::string m_dir;
    std::string m_path;
    std::unique_ptr<SimulationControl> m_control;
};

TEST_F(SimulationControlTest, AnIdleConnectionNeitherBlocksOthersNorStaysOpen)
{
    const int idle = Connect();
    Send(idle, "half a comm");
    const int active = Connect();
    Send(active, "plug\n");
    EXPECT_EQ(ReadLine(active), "ok plug");
    EXPECT_TRUE(ClosedByChannel(idle));
    close(idle);
    close(active);
}

TEST_F(SimulationControlTest, AWriterThatNeverReadsNeitherStallsTheChannelNorStaysOpen)
{
    const int writer = Connect();
    for (int i = 0; i < 4; ++i)
        Send(writer, "big\n");
    const int other = Connect();
    Send(other, "unplug\n");
    EXPECT_EQ(ReadLine(other), "ok unplug");
    EXPECT_TRUE(ClosedByChannel(writer));
    close(writer);
    close(other);
}

TEST_F(SimulationControlTest, AnswersEveryLineBeforeAHalfClosedConnectionEnds)
{
    const int client = Connect();
    Send(client, "one\r\ntwo\n");
    ASSERT_EQ(shutdown(client, SHUT_WR), 0);
    EXPECT_EQ(ReadLine(client), "ok one");
    EXPECT_EQ(ReadLine(client), "ok two");
    char c;
    EXPECT_EQ(recv(client, &c, 1, 0), 0);
    close(client);
}

TEST_F(SimulationControlTest, AnOverlongLineIsRefusedAndItsConnectionClosed)
{
    const int client = Connect();
    Send(client, std::string(SimulationControl::kMaxLine + 10, 'a'));
    EXPECT_EQ(ReadLine(client), "error line too long");
    char c;
    EXPECT_EQ(recv(client, &c, 1, 0), 0);
    close(client);
}

}  // namespace
