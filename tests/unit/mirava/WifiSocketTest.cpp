/*
 * Tests WifiSocket against a real TCP listener on the loopback address, which plays the machine's
 * end. Each test installs a protocol sleeper whose scale decides how long its waits last: short to
 * reach a time-out quickly, or endless so that only data or Close can end a wait. TearDown puts
 * back a scale of 1.0. The cases cover how Open tells failures apart, reads that return what has
 * arrived, reconnecting on a write after a reset, and Close ending a blocked wait from another
 * thread.
 */
#include "shared/families/mirava/WifiSocket.h"

#include "platform/Sleeper.h"

#include "WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
namespace asio = boost::asio;
using asio::ip::tcp;

constexpr unsigned long kLoopback = 0x7F000001;  // 127.0.0.1

// Protocol time so long that a wait which is not ended by the test itself outlasts the test run.
constexpr double kEndlessScale = 10000.0;

// The machine's end: a listener on 127.0.0.1 at a port the system picks, and the connection it accepted.
class WifiSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_acceptor.open(tcp::v4());
        // Port 0 lets the system choose a free port, which Port reads back.
        m_acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_acceptor.listen();
    }
    void TearDown() override { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0)); }

    int Port() const { return m_acceptor.local_endpoint().port(); }
    void OpenAndAccept(WifiSocket& socket)
    {
        // An ASSERT in this helper returns only from the helper, and the calling test goes on.
        ASSERT_EQ(socket.Open(), WifiSocket::kConnected);
        m_acceptor.accept(m_machine);
    }
    void FromMachine(const std::string& text) { asio::write(m_machine, asio::buffer(text)); }
    std::string AtMachine(tcp::socket& connection, size_t count)
    {
        std::string text(count, '\0');
        asio::read(connection, asio::buffer(text));
        return text;
    }
    // Ends the machine's connection with a reset, as a machine that lost it does.
    void ResetMachineConnection()
    {
        // Lingering on with a zero time makes close send a reset instead of an orderly shutdown.
        m_machine.set_option(asio::socket_base::linger(true, 0));
        m_machine.close();
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor{m_io};
    tcp::socket m_machine{m_io};
};

TEST_F(WifiSocketTest, OpenTellsRefusedFromTimedOut)
{
    // Refused: nothing listens on the port any more.
    const int closedPort = Port();
    // The port is read before the acceptor closes; with nothing listening, the connection is
    // refused and Open reports kFailed.
    m_acceptor.close();
    WifiSocket refused(kLoopback, closedPort);
    EXPECT_EQ(refused.Open(), WifiSocket::kFailed);
    EXPECT_FALSE(refused.IsConnected());

    // Timed out: a listener whose backlog is full lets the kernel drop further connection requests.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.02));
    tcp::acceptor full(m_io);
    full.open(tcp::v4());
    full.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    full.listen(0);
    const int fullPort = full.local_endpoint().port();
    WifiSocket filler(kLoopback, fullPort);
    ASSERT_EQ(filler.Open(), WifiSocket::kConnected);
    WifiSocket late(kLoopback, fullPort);
    EXPECT_EQ(late.Open(), WifiSocket::kTimedOut);
    EXPECT_FALSE(late.IsConnected());
    EXPECT_EQ(late.GetAddress(), kLoopback);
}

TEST_F(WifiSocketTest, ReadDeliversWhatHasArrivedWithoutWaitingForMore)
{
    // With this scale any wait for more data would outlast the run, so reads returning 5 and then
    // 3 show that Read hands back whatever has arrived.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(kEndlessScale));
    WifiSocket socket(kLoopback, Port());
    OpenAndAccept(socket);
    FromMachine("#idle");
    unsigned char buffer[64] = {};
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "#idle");
    FromMachine("xyz");
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), 3);
}

TEST_F(WifiSocketTest, StatusAnswerFillingTheBufferLeavesTheByteAfterItAlone)
{
    WifiSocket socket(kLoopback, Port());
    OpenAndAccept(socket);
    FromMachine("#idle!");
    unsigned char buffer[7];
    // 0xA5 fills the byte past the six that are read, so any write beyond the requested length
    // would change it.
    std::fill(std::begin(buffer), std::end(buffer), 0xA5);
    EXPECT_EQ(socket.Read(buffer, 6), 6);
    EXPECT_EQ(buffer[6], 0xA5);
}

TEST_F(WifiSocketTest, SilentMachineEndsTheReadAtTheReadTimeOutAndKeepsTheConnection)
{
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.05));
    WifiSocket socket(kLoopback, Port());
    OpenAndAccept(socket);
    socket.SetReadTimeout(2000);
    unsigned char buffer[8] = {};
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(socket.IsConnected());
    FromMachine("#ok");
    // After the time-out, the same connection still delivers the 3 bytes of "#ok".
    EXPECT_EQ(socket.Read(buffer, sizeof buffer), 3);
}

TEST_F(WifiSocketTest, WriteAfterTheMachineResetTheConnectionReconnectsAndSendsAgain)
{
    WifiSocket socket(kLoopback, Port());
    OpenAndAccept(socket);
    ResetMachineConnection();
    const std::string packet = "*status";
    ASSERT_EQ(socket.Write(reinterpret_cast<const unsigned char*>(packet.data()), 7), 7);
    tcp::socket second(m_io);
    // The reconnection shows up as a second connection accepted by the acceptor, which is still
    // listening.
    m_acceptor.accept(second);
    EXPECT_EQ(AtMachine(second, 7), packet);
    EXPECT_TRUE(socket.IsConnected());
}

TEST_F(WifiSocketTest, WriteGivesUpWhenTheMachineCannotBeReachedAgain)
{
    WifiSocket socket(kLoopback, Port());
    OpenAndAccept(socket);
    ResetMachineConnection();
    // With the acceptor closed the reconnection is refused, so Write returns 0; the second Write
    // checks that it gives 0 again once disconnected.
    m_acceptor.close();
    const unsigned char packet[4] = {4, 0, 0, 0};
    EXPECT_EQ(socket.Write(packet, 4), 0);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.Write(packet, 4), 0);
}

// Each case blocks the socket in a wait that only Close can end.
struct BlockedCase {
    const char* name;
    // True blocks in Open against a listener whose backlog is full; false blocks in Read on an
    // accepted connection that the machine never writes to.
    bool connectOnly;
};

void PrintTo(const BlockedCase& c, std::ostream* out)
{
    *out << c.name;
}

class WifiSocketCloseTest : public WifiSocketTest, public ::testing::WithParamInterface<BlockedCase> {};

TEST_P(WifiSocketCloseTest, CloseFromAnotherThreadEndsTheWaitAtOnce)
{
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(kEndlessScale));
    tcp::acceptor full(m_io);
    full.open(tcp::v4());
    full.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    full.listen(0);
    const int fullPort = full.local_endpoint().port();
    // The filler is opened in both cases, but only the Connect case points the socket at its port.
    WifiSocket filler(kLoopback, fullPort);
    ASSERT_EQ(filler.Open(), WifiSocket::kConnected);

    // A connection that never comes about, or a machine that never answers.
    WifiSocket socket(kLoopback, GetParam().connectOnly ? fullPort : Port());
    if (!GetParam().connectOnly)
        OpenAndAccept(socket);
    // Both branches give back a result, Open's status or Read's count, so the one future can be
    // compared below.
    auto blocked = CallOnWaitingThread([&] {
        if (GetParam().connectOnly)
            return socket.Open();
        unsigned char buffer[8];
        return socket.Read(buffer, sizeof buffer);
    });
    // Not an ASSERT: the wait outlasts the test unless Close ends it.
    EXPECT_TRUE(blocked.waiting) << "the wait never began";
    socket.Close();
    // Close ends a blocked Open as kFailed and a blocked Read as 0 bytes.
    EXPECT_EQ(blocked.result.get(), GetParam().connectOnly ? WifiSocket::kFailed : 0);
    EXPECT_FALSE(socket.IsConnected());
}

// Each case's name field becomes the test's suffix, as in
// Waits/WifiSocketCloseTest.CloseFromAnotherThreadEndsTheWaitAtOnce/Read.
INSTANTIATE_TEST_SUITE_P(Waits, WifiSocketCloseTest,
                         ::testing::Values(BlockedCase{"Read", false}, BlockedCase{"Connect", true}),
                         [](const ::testing::TestParamInfo<BlockedCase>& info) { return std::string(info.param.name); });

}  // namespace
