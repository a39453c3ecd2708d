#include "Announcement.h"
#include "ClientConnection.h"
#include "ClientSession.h"
#include "FirmwareReport.h"
#include "JobReport.h"
#include "SessionBodyChannel.h"

#include "OpenSslReference.h"

#include "AuthenticationAnswer.h"

#include "LoopbackListener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

namespace {

using clientframing::Bytes;

Bytes Padded(Bytes body)
{
    body.resize((body.size() + 15) / 16 * 16, 0);
    return body;
}

// A connected client and the bridge's end of the socket, with a session on each side that holds
// the same keys (the bridge's side seals and opens as the bridge does).
class SessionBodyChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoopbackListener listener;
        ASSERT_TRUE(listener.Listening());
        std::string error;
        ASSERT_TRUE(m_connection.Connect("127.0.0.1", listener.Port(), error)) << error;
        m_bridge = listener.Accept();
        ASSERT_GE(m_bridge, 0);
        const Bytes answer = AuthenticationAnswerFor(m_blob, reference::RandomBytes(96));
        ASSERT_TRUE(m_client.Accept(answer));
        ASSERT_TRUE(m_bridgeSide.Accept(answer));
    }
    void TearDown() override
    {
        if (m_bridge >= 0)
            ::close(m_bridge);
    }

    void BridgeSends(const Bytes& frame)
    {
        ASSERT_EQ(::write(m_bridge, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    // The next frame body the client sent; nothing once the client closed.
    std::optional<Bytes> BridgeReceives()
    {
        for (;;) {
            if (auto frame = m_reader.Next())
                return clientframing::BodyOf(*frame);
            pollfd in{m_bridge, POLLIN, 0};
            if (::poll(&in, 1, 10000) <= 0)
                return std::nullopt;
            uint8_t buffer[4096];
            const ssize_t n = ::read(m_bridge, buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            m_reader.Append(buffer, static_cast<size_t>(n));
        }
    }

    const Bytes m_blob = ClientSession::RandomBlob();
    ClientSession m_client{m_blob};
    ClientSession m_bridgeSide{m_blob};
    ClientConnection m_connection;
    int m_bridge = -1;
    clientframing::FrameReader m_reader;
};

TEST_F(SessionBodyChannelTest, BodiesRoundTripEncryptedBothWays)
{
    SessionBodyChannel channel(m_connection, m_client);
    const Bytes bodies[] = {
        clientframing::ControlBody("getPendingDevices"),
        {0x03, 0x00, 0x40, 0x05, 0x00, 0x00, 0x00, 'M', ' ', '0', ' ', '0'},
        Bytes(16, 0x5A),
        Bytes(17, 0x01),
    };
    for (const Bytes& body : bodies) {
        ASSERT_TRUE(channel.SendBody(body));
        const auto wire = BridgeReceives();
        ASSERT_TRUE(wire);
        EXPECT_EQ(wire->size() % 16, 0u);
        EXPECT_NE(*wire, Padded(body)) << "sent in the clear";
        EXPECT_EQ(m_bridgeSide.Open(*wire), Padded(body));

        BridgeSends(m_bridgeSide.FrameOf(body));
        EXPECT_EQ(channel.ReadBody(std::chrono::seconds(10)), Padded(body));
    }
}

TEST_F(SessionBodyChannelTest, BridgeRepliesSentPlainPassAsTheyStand)
{
    SessionBodyChannel channel(m_connection, m_client);
    const std::string reply = "RdriverQueryRe,";  // 0xFF and 15 letters: one whole block
    Bytes textReply{0xFF};
    textReply.insert(textReply.end(), reply.begin(), reply.end());
    ASSERT_EQ(textReply.size() % 16, 0u);
    for (const Bytes& body : {Bytes{0xFF, 'V'}, Bytes{0xFF, 'P'}, textReply}) {
        BridgeSends(clientframing::Frame(body));
        EXPECT_EQ(channel.ReadBody(std::chrono::seconds(10)), body);
    }
    // An encrypted announcement is whole blocks: opened, and read with its padding.
    const Bytes added{0xFF, 'D', 0, 1, 2, 20, 3, 1};
    BridgeSends(m_bridgeSide.FrameOf(added));
    const auto body = channel.ReadBody(std::chrono::seconds(10));
    ASSERT_TRUE(body);
    const auto announcement = Announcement::Parse(body->data(), body->size(), channel.Padded());
    ASSERT_TRUE(announcement);
    EXPECT_TRUE(announcement->IsSerialCutterAt(0));
}

TEST_F(SessionBodyChannelTest, SessionWithoutKeysSendsNothing)
{
    // No answer was taken (none came, or it was not whole blocks): the session has no key, and no
    // body may go out in the clear on a link that the bridge reads as encrypted.
    ClientSession noKey(m_blob);
    Bytes cut = AuthenticationAnswerFor(m_blob, reference::RandomBytes(96));
    cut.erase(cut.begin() + 6);
    EXPECT_FALSE(noKey.Accept(cut));
    SessionBodyChannel channel(m_connection, noKey);
    EXPECT_FALSE(channel.SendBody(clientframing::ControlBody("ping")));
    m_connection.Close();
    EXPECT_FALSE(BridgeReceives()) << "a body was sent";
}

TEST_F(SessionBodyChannelTest, BodiesUnderAnotherKeyAreNotTakenForReports)
{
    // A bridge holding another session key: what it sends opens to noise, which the report
    // parsers do not take for a cutter result or a job end.
    ClientSession other(ClientSession::RandomBlob());
    ASSERT_TRUE(other.Accept(AuthenticationAnswerFor(other.KeyBlob(), reference::RandomBytes(96))));
    SessionBodyChannel channel(m_connection, m_client);
    const Bytes jobEnd = {7, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
    BridgeSends(other.FrameOf(jobEnd));
    const auto body = channel.ReadBody(std::chrono::seconds(10));
    ASSERT_TRUE(body);
    ASSERT_EQ(body->size(), 32u);
    EXPECT_NE(*body, Padded(jobEnd));
    EXPECT_EQ(JobReport::Parse(body->data() + 1, body->size() - 1, true).kind, JobReport::Kind::Other);
}

TEST_F(SessionBodyChannelTest, FramesStayWholeWhileTwoThreadsSendAndOneReads)
{
    SessionBodyChannel channel(m_connection, m_client);
    constexpr int kPerThread = 200;
    auto sender = [&](uint8_t tag) {
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_TRUE(channel.SendBody(Bytes(static_cast<size_t>(1 + i % 40), tag)));
    };
    std::thread first(sender, 0x11);
    std::thread second(sender, 0x22);
    for (int i = 0; i < 50; ++i)
        BridgeSends(m_bridgeSide.FrameOf({0x07, static_cast<uint8_t>(i)}));
    for (int i = 0; i < 50; ++i) {
        const auto body = channel.ReadBody(std::chrono::seconds(10));
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, Padded({0x07, static_cast<uint8_t>(i)}));
    }
    first.join();
    second.join();
    int counts[2] = {0, 0};
    for (int i = 0; i < 2 * kPerThread; ++i) {
        const auto wire = BridgeReceives();
        ASSERT_TRUE(wire);
        const auto plain = m_bridgeSide.Open(*wire);
        ASSERT_TRUE(plain);
        const uint8_t tag = (*plain)[0];
        ASSERT_TRUE(tag == 0x11 || tag == 0x22);
        const size_t length = static_cast<size_t>(std::count(plain->begin(), plain->end(), tag));
        EXPECT_EQ(*plain, Padded(Bytes(length, tag))) << "frames interleaved";
        ++counts[tag == 0x22];
    }
    EXPECT_EQ(counts[0], kPerThread);
    EXPECT_EQ(counts[1], kPerThread);
}

// Reports read through the session carry zeros up to whole blocks; only exactly that padding is
// taken as the report.
TEST(PaddedReports, ReportsAreReadThroughTheBlockPadding)
{
    const auto data = [](Bytes report, size_t bodyLength) {
        report.resize(bodyLength - 1, 0);  // the device index precedes the report in the body
        return report;
    };
    const Bytes jobEnd = {3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
    const struct {
        Bytes data;
        JobReport::Kind kind;
    } jobCases[] = {
        {data({0x04, 0, 0, 0, 0}, 16), JobReport::Kind::CutterSuccess},
        {data({'D', 'O', 0xFF, 0xFF, 0xFF}, 16), JobReport::Kind::PauseAck},
        {data(jobEnd, 32), JobReport::Kind::JobEnd},
        {data({0x04, 0, 0, 0, 0}, 32), JobReport::Kind::Other},   // a block too many
        {{0x04, 0, 0, 0, 0}, JobReport::Kind::Other},             // not padded at all
        {data(jobEnd, 16), JobReport::Kind::Other},               // cut short
    };
    for (const auto& c : jobCases)
        EXPECT_EQ(JobReport::Parse(c.data.data(), c.data.size(), true).kind, c.kind) << c.data.size();
    Bytes dirty = data({'O', 'K', 0xFF, 0xFF, 0xFF}, 16);
    dirty.back() = 1;
    EXPECT_EQ(JobReport::Parse(dirty.data(), dirty.size(), true).kind, JobReport::Kind::Other);

    const Bytes progress = data({0x04, 0x00, 0x01, 40, 0x00}, 16);
    const FirmwareReport report = FirmwareReport::Parse(progress.data(), progress.size(), true);
    EXPECT_EQ(report.kind, FirmwareReport::Kind::Progress);
    EXPECT_EQ(report.percent, 40);

    const Bytes text = Padded({0xFF, 'D', 5, 2, 0, 3, '0', '1', '1', '4'});
    const auto printAndCut = Announcement::Parse(text.data(), text.size(), true);
    ASSERT_TRUE(printAndCut);
    EXPECT_EQ(printAndCut->versionText, "0114");
    const Bytes removed = Padded({0xFF, 'X', 4});
    ASSERT_TRUE(Announcement::Parse(removed.data(), removed.size(), true));
    Bytes overlong = Padded({0xFF, 'X', 4});
    overlong.resize(32, 0);
    EXPECT_FALSE(Announcement::Parse(overlong.data(), overlong.size(), true));
}

}  // namespace
