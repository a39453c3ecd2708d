/*
 * Tests TcpTransport against a loopback listener owned by the fixture. ConnectAndAccept connects
 * the transport to the listener's port and accepts the machine's socket, which the cases then
 * drive with blocking Asio reads and writes. The cases cover traffic in both directions, reads
 * that time out but keep their partial data and the connection, a peer that closes, refused and
 * stalled connects, bounded drains, and a Close from another thread that ends a waiting read.
 */
#include "shared/transport/TcpTransport.h"

#include "WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using asio::ip::tcp;

// A loopback listener and, once accepted, the machine's end of the connection.
class TcpTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_acceptor.open(tcp::v4());
        // Binding to port 0 lets the kernel pick a free port, which Port() reads back.
        m_acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        m_acceptor.listen();
    }
    unsigned short Port() const { return m_acceptor.local_endpoint().port(); }

    // The accept runs only after Connect has succeeded, so the connection is already queued; if
    // Connect fails, nothing is accepted, and a blocking accept with no client never happens.
    std::shared_ptr<TcpTransport> ConnectAndAccept()
    {
        auto transport = TcpTransport::Connect("127.0.0.1", Port(), 1000ms);
        if (transport)
            m_acceptor.accept(m_machine);
        return transport;
    }
    // asio::write blocks until every byte has been handed to the socket.
    void FromMachine(const Bytes& bytes) { asio::write(m_machine, asio::buffer(bytes)); }
    // asio::read blocks until count bytes have arrived, so it returns only once the transport has
    // sent at least that many.
    Bytes AtMachine(size_t count)
    {
        Bytes bytes(count);
        asio::read(m_machine, asio::buffer(bytes));
        return bytes;
    }

    // m_io is declared first, so it is built before the acceptor and socket that use it and is
    // destroyed after them.
    asio::io_context m_io;
    tcp::acceptor m_acceptor{m_io};
    tcp::socket m_machine{m_io};
};

TEST_F(TcpTransportTest, BytesPassBothWays)
{
    auto transport = ConnectAndAccept();
    ASSERT_NE(transport, nullptr);
    EXPECT_TRUE(transport->IsConnected());
    const Bytes packet = {0x04, 0x12, 0x00, 0xFF};
    EXPECT_EQ(transport->Write(packet.data(), 4), 4);
    EXPECT_EQ(AtMachine(4), packet);

    FromMachine({9, 8, 7});
    unsigned char buffer[3] = {};
    EXPECT_EQ(transport->Read(buffer, 3, 1000ms), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{9, 8, 7}));
}

struct ReadCase {
    const char* name;
    Bytes fromMachine;
    int requested;
    int delivered;
};

class TcpReadTest : public TcpTransportTest, public ::testing::WithParamInterface<ReadCase> {};

// Both cases must wait the full 150 ms, even when some bytes came, and afterwards the same
// transport must still carry a new byte.
TEST_P(TcpReadTest, ReadThatTimesOutKeepsWhatCameAndTheConnection)
{
    auto transport = ConnectAndAccept();
    ASSERT_NE(transport, nullptr);
    const ReadCase& c = GetParam();
    if (!c.fromMachine.empty())
        FromMachine(c.fromMachine);
    unsigned char buffer[8] = {};
    const auto start = Clock::now();
    EXPECT_EQ(transport->Read(buffer, c.requested, 150ms), c.delivered);
    EXPECT_GE(Clock::now() - start, 140ms);
    // In both cases delivered equals the number of bytes sent, so the whole sent sequence is
    // compared.
    EXPECT_EQ(Bytes(buffer, buffer + c.delivered), c.fromMachine);
    EXPECT_TRUE(transport->IsConnected());
    // The connection goes on after the time-out.
    FromMachine({0x33});
    EXPECT_EQ(transport->Read(buffer, 1, 1000ms), 1);
    EXPECT_EQ(buffer[0], 0x33);
}

INSTANTIATE_TEST_SUITE_P(Reads, TcpReadTest,
                         ::testing::Values(ReadCase{"Nothing", {}, 4, 0}, ReadCase{"FewerThanAskedFor", {1, 2}, 4, 2}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(TcpTransportTest, PeerCloseEndsTheConnection)
{
    auto transport = ConnectAndAccept();
    ASSERT_NE(transport, nullptr);
    FromMachine({5});
    m_machine.close();
    unsigned char buffer[4] = {};
    const auto start = Clock::now();
    // The byte sent before the close is still delivered, and the read returns well under 5 s
    // because the close ends its wait. The next read then returns 0.
    EXPECT_EQ(transport->Read(buffer, 4, 5000ms), 1);
    EXPECT_LT(Clock::now() - start, 2000ms);
    EXPECT_FALSE(transport->IsConnected());
    EXPECT_EQ(transport->Read(buffer, 4, 5000ms), 0);
    EXPECT_EQ(transport->Write(buffer, 4), 0);
}

TEST_F(TcpTransportTest, RefusedConnectionGivesNoTransport)
{
    const unsigned short port = Port();
    // With the acceptor closed, nothing listens on the port, so a loopback connect is refused at
    // once, well under the 5 s time-out.
    m_acceptor.close();
    const auto start = Clock::now();
    EXPECT_EQ(TcpTransport::Connect("127.0.0.1", port, 5000ms), nullptr);
    EXPECT_LT(Clock::now() - start, 2000ms);
    // A host string that is not an address also gives no transport.
    EXPECT_EQ(TcpTransport::Connect("not an address", port, 5000ms), nullptr);
}

TEST_F(TcpTransportTest, ConnectionThatDoesNotComeAboutEndsAtTheTimeOut)
{
    // A listener whose backlog is full: the kernel drops further connection requests unanswered.
    tcp::acceptor full(m_io);
    full.open(tcp::v4());
    full.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    full.listen(0);
    const unsigned short port = full.local_endpoint().port();
    // This connection fills the zero-length backlog and is never accepted.
    auto filler = TcpTransport::Connect("127.0.0.1", port, 1000ms);
    ASSERT_NE(filler, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(TcpTransport::Connect("127.0.0.1", port, 200ms), nullptr);
    const auto took = Clock::now() - start;
    // The 190 ms lower bound allows 10 ms of timer slack. The 2 s upper bound shows that Connect
    // stops at its own time-out.
    EXPECT_GE(took, 190ms);
    EXPECT_LT(took, 2000ms);
}

TEST_F(TcpTransportTest, DrainTakesWhatWaitsUpToItsBound)
{
    auto transport = ConnectAndAccept();
    ASSERT_NE(transport, nullptr);
    FromMachine(Bytes(600, 0x55));
    FromMachine({0x77});
    int total = 0;
    const auto deadline = Clock::now() + 2s;
    // Drains repeat because the 600 bytes may arrive in parts. Each drain is capped at min(300,
    // what remains of the 600), so it can never take the 0x77 byte, and the deadline ends the loop
    // if the bytes never come.
    while (total < 600 && Clock::now() < deadline) {
        const int drained = transport->Drain(std::min(300, 600 - total));
        EXPECT_LE(drained, 300);
        total += drained;
    }
    EXPECT_EQ(total, 600);
    unsigned char last = 0;
    // Reading 0x77 here shows that the drains took exactly 600 bytes and no more.
    EXPECT_EQ(transport->Read(&last, 1, 1000ms), 1);
    EXPECT_EQ(last, 0x77);
    EXPECT_EQ(transport->Drain(4096), 0);
}

TEST_F(TcpTransportTest, CloseFromAnotherThreadEndsAWaitingRead)
{
    auto transport = ConnectAndAccept();
    ASSERT_NE(transport, nullptr);
    // This is the id of the thread that will block in Read. The closer waits until that thread is
    // asleep, so Close hits a read that is really waiting, not one that has not started yet.
    const pid_t reader = KernelThreadId();
    std::thread closer([&transport, reader] {
        EXPECT_TRUE(WaitUntilAsleep(reader)) << "the read never waited";
        transport->Close();
    });
    unsigned char buffer[4] = {};
    const auto start = Clock::now();
    EXPECT_EQ(transport->Read(buffer, 4, 10000ms), 0);
    EXPECT_LT(Clock::now() - start, 5000ms);
    closer.join();
    EXPECT_FALSE(transport->IsConnected());
    // The machine sees the connection end.
    unsigned char byte = 0;
    boost::system::error_code error;
    // read_some on the machine's socket reports eof once the transport has closed its end.
    m_machine.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);
}

}  // namespace
