#include "DesignClient.h"
#include "RunningHandler.h"
#include "shared/devices/DeviceManager.h"
#include "shared/link/AirLink.h"
#include "shared/security/Crypto.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

const Bytes kPong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};
const Bytes kPongBody{0xFF, 'V'};
const Bytes kNak{0x09, 0x00, 0x00, 0x00, 0xFF, 'N', 'A', 'K', 0xFF};

// A link on a free port whose signals are recorded: the accept starts the connection thread, each
// read records its size and what Receive returned for a small capacity.
class LinkFixture : public testing::Test {
protected:
    void SetUp() override
    {
        m_link = std::make_shared<AirLink>(0, true);
        m_link->m_acceptSignal.connect([](std::shared_ptr<AirLink> link) { link->StartCommandThread(); });
        m_link->m_receiveSignal.connect([this](std::shared_ptr<AirLink> link) {
            unsigned char small[10];
            const int count = link->Receive(small, sizeof small);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reads.push_back(count);
            m_received.insert(m_received.end(), small, small + std::min(count, 10));
            m_changed.notify_all();
        });
        m_link->m_socketResetSignal.connect([this](std::shared_ptr<AirLink>) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_resets;
            m_changed.notify_all();
        });
    }
    void TearDown() override { m_link->Close(); }

    template <class Predicate>
    bool WaitFor(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, predicate);
    }
    int TotalRead()
    {
        int total = 0;
        for (int read : m_reads)
            total += read;
        return total;
    }

    std::shared_ptr<AirLink> m_link;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_reads;
    Bytes m_received;
    int m_resets = 0;
};

TEST_F(LinkFixture, NothingListensBeforeStartListening)
{
    const int port = FreeLoopbackPort();
    AirLink link(port, true);
    DesignClient client;
    EXPECT_FALSE(client.ConnectTo(port, 0ms));
    EXPECT_FALSE(link.SendPlain(kPongBody.data(), static_cast<int>(kPongBody.size())));
}

TEST_F(LinkFixture, LargeWritesArriveInReadsOfAtMostTheReceiveCapacity)
{
    ASSERT_TRUE(m_link->StartListening());
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_link->ListeningPort()));
    Bytes data(3 * AirLink::kReceiveCapacity + 5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(client.SendRaw(data));
    ASSERT_TRUE(WaitFor([&] { return TotalRead() == static_cast<int>(data.size()); }));
    for (int read : m_reads)
        EXPECT_LE(read, AirLink::kReceiveCapacity);
    // Receive copies only what fits but reports the whole read.
    EXPECT_GT(m_reads.front(), 10);
    EXPECT_EQ(Bytes(m_received.begin(), m_received.begin() + 10), Bytes(data.begin(), data.begin() + 10));
}

// A listener may offer memory for the next read (the rest of a large frame): reads go there while
// the offer is at least as large as the link's buffer, in order and at the place offered, and other
// listeners still see each read through Receive; a smaller offer is passed over for the buffer.
TEST_F(LinkFixture, ReadsGoToAnOfferedTargetAsLargeAsTheBuffer)
{
    const size_t bufferSize = AirLink::kReceiveCapacity;
    Bytes target(3 * bufferSize);
    // Touched on the connection thread only, until Close has ended it.
    size_t filled = 0;
    bool misplaced = false;
    m_link->SetReceiveTarget([&] { return AirLink::ReceiveTarget{target.data() + filled, target.size() - filled}; });
    m_link->m_receiveSignal.connect([&](std::shared_ptr<AirLink> link) {
        if (link->ReceivedIntoTarget()) {
            misplaced = misplaced || link->ReceivedData() != target.data() + filled;
            filled += static_cast<size_t>(link->ReceivedLength());
        }
    });
    ASSERT_TRUE(m_link->StartListening());
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_link->ListeningPort()));
    // No byte is 0, so a byte written past what was reported would show.
    Bytes data(target.size() + 5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 251 + 1);
    ASSERT_TRUE(client.SendRaw(data));
    ASSERT_TRUE(WaitFor([&] { return TotalRead() == static_cast<int>(data.size()); }));
    m_link->Close();

    EXPECT_FALSE(misplaced);
    EXPECT_GT(filled, target.size() - bufferSize) << "offers as large as the buffer are used";
    EXPECT_LE(filled, target.size());
    EXPECT_EQ(Bytes(target.begin(), target.begin() + filled), Bytes(data.begin(), data.begin() + filled));
    EXPECT_EQ(Bytes(target.begin() + filled, target.end()), Bytes(target.size() - filled, 0));
    EXPECT_EQ(Bytes(m_received.begin(), m_received.begin() + 10), Bytes(data.begin(), data.begin() + 10));
}

TEST_F(LinkFixture, ClientCloseIsReportedAndCloseIsNot)
{
    ASSERT_TRUE(m_link->StartListening());
    {
        DesignClient client;
        ASSERT_TRUE(client.ConnectTo(m_link->ListeningPort()));
        ASSERT_TRUE(client.SendRaw({1}));
        ASSERT_TRUE(WaitFor([&] { return !m_reads.empty(); }));
    }
    ASSERT_TRUE(WaitFor([&] { return m_resets == 1; }));
    EXPECT_FALSE(m_link->SocketActive());

    ASSERT_TRUE(m_link->AcceptNextClient());
    EXPECT_FALSE(m_link->SendPlain(kPongBody.data(), static_cast<int>(kPongBody.size())))
        << "no client until one is accepted";
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_link->ListeningPort()));
    ASSERT_TRUE(client.SendRaw({2}));
    ASSERT_TRUE(WaitFor([&] { return m_reads.size() == 2; }));
    m_link->Close();
    m_link->Close();
    EXPECT_TRUE(client.WaitForClose(10s));
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_EQ(m_resets, 1);
}

// Descriptors of this process that are TCP sockets bound to the given local port: the link's
// listener and its end of each accepted connection (clients use other ports).
std::vector<int> SocketsOnLocalPort(int port)
{
    std::vector<int> found;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return found;
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (entry->d_name[0] == '.' || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        if (address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            found.push_back(fd);
    }
    closedir(folder);
    return found;
}

TEST_F(LinkFixture, ListenerAndConnectionAreNotInheritedByProgramsTheBridgeRuns)
{
    ASSERT_TRUE(m_link->StartListening());
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_link->ListeningPort()));
    ASSERT_TRUE(client.SendRaw({1}));
    ASSERT_TRUE(WaitFor([&] { return !m_reads.empty(); }));
    const auto sockets = SocketsOnLocalPort(m_link->ListeningPort());
    ASSERT_EQ(sockets.size(), 2u) << "the listener and the accepted connection";
    for (const int fd : sockets)
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
}

TEST_F(LinkFixture, EncryptedFrameCarriesTheBodyUnderTheSessionKey)
{
    ASSERT_TRUE(m_link->StartListening());
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_link->ListeningPort()));
    ASSERT_TRUE(client.SendRaw({1}));
    ASSERT_TRUE(WaitFor([&] { return !m_reads.empty(); }));

    auto crypto = std::make_shared<Crypto>();
    crypto->CreateCBCKey();
    EXPECT_FALSE(m_link->SendEncrypted(crypto, kPongBody.data(), 0)) << "an empty body has no block to encrypt";
    ASSERT_TRUE(m_link->SendEncrypted(crypto, kPongBody.data(), static_cast<int>(kPongBody.size())));
    const auto reply = client.Reply();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 21u);
    EXPECT_EQ(Bytes(reply->begin(), reply->begin() + 4), Bytes({21, 0, 0, 0}));
    EXPECT_EQ(reply->back(), 0xFF);
    int length = 16;
    const ByteBuffer plain = crypto->DecryptDataWithCBCKey(reply->data() + 4, length);
    ASSERT_TRUE(plain);
    Bytes expected(16, 0);
    expected[0] = 0xFF;
    expected[1] = 'V';
    EXPECT_EQ(Bytes(plain.get(), plain.get() + length), expected);
}

class HandlerLinkTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_running.Listening()); }
    RunningHandler m_running{true};
};

TEST_F(HandlerLinkTest, LengthBelowOneIsAnsweredWithNak)
{
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_running.Port()));
    ASSERT_TRUE(client.SendRaw({0x00, 0x00, 0x00, 0x00, 0xFF}));
    const auto reply = client.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(clientframing::Hex(*reply), clientframing::Hex(kNak));
    EXPECT_TRUE(client.Ping());
}

TEST_F(HandlerLinkTest, FourthFramingErrorClosesTheLinkAndStops)
{
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_running.Port()));
    // The NAK answers show that each bad frame was framed on its own.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.SendRaw({0x00, 0x00, 0x00, 0x00}));
        ASSERT_TRUE(client.Reply());
    }
    ASSERT_TRUE(client.SendRaw({0x06, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_TRUE(client.WaitForClose(10s));
    EXPECT_TRUE(m_running.WaitForMainLoopEnd(10s));
}

TEST_F(HandlerLinkTest, ReconnectingClientStartsAFreshSession)
{
    {
        DesignClient first;
        ASSERT_TRUE(first.ConnectTo(m_running.Port()));
        ASSERT_TRUE(first.Ping());
        // Three framing errors, then the client goes away.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(first.SendRaw({0x00, 0x00, 0x00, 0x00}) && first.Reply());
    }
    DesignClient second;
    ASSERT_TRUE(second.ConnectTo(m_running.Port()));
    // Were the count carried over, this would be the fourth error in a row.
    ASSERT_TRUE(second.SendRaw({0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(second.Reply());
    EXPECT_TRUE(second.Ping());
    EXPECT_TRUE(m_running.Handler().Authenticated()) << "a copy started by the updater stays authenticated";
}

TEST_F(HandlerLinkTest, OnlyOneClientIsServedAtATime)
{
    auto first = std::make_unique<DesignClient>();
    ASSERT_TRUE(first->ConnectTo(m_running.Port()));
    ASSERT_TRUE(first->Ping());
    DesignClient second;
    ASSERT_TRUE(second.ConnectTo(m_running.Port()));  // sits in the listener's backlog
    ASSERT_TRUE(second.SendControl("ping"));
    EXPECT_FALSE(second.ReadFrame(300ms));
    EXPECT_TRUE(first->Ping());
    // When the first leaves, the waiting client is accepted and its ping answered.
    first.reset();
    const auto reply = second.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(clientframing::Hex(*reply), clientframing::Hex(kPong));
}

// A frame spread over several reads of the link, then many frames that share reads: each is framed
// whole, so each ping is answered and nothing is taken for a framing error.
TEST_F(HandlerLinkTest, FramesLargerThanAReadAndManyInOneReadArriveWhole)
{
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_running.Port()));
    // Arguments the handler ignores; none is the closing byte, so a frame cut short is seen.
    Bytes arguments(3 * AirLink::kReceiveCapacity + 17);
    for (size_t i = 0; i < arguments.size(); ++i)
        arguments[i] = static_cast<uint8_t>(i % 251);
    Bytes stream = clientframing::Frame(clientframing::ControlBody("ping", arguments));
    const Bytes ping = clientframing::Frame(clientframing::ControlBody("ping"));
    constexpr int kSmallPings = 3000;
    for (int i = 0; i < kSmallPings; ++i)
        stream.insert(stream.end(), ping.begin(), ping.end());
    ASSERT_TRUE(client.SendRaw(stream));
    for (int i = 0; i < kSmallPings + 1; ++i) {
        const auto reply = client.Reply();
        ASSERT_TRUE(reply) << "reply " << i;
        ASSERT_EQ(clientframing::Hex(*reply), clientframing::Hex(kPong)) << "reply " << i;
    }
    EXPECT_EQ(m_running.Handler().ErrorCount(), 0);
    EXPECT_TRUE(client.Ping());
}

// A frame of several reads whose last byte is not the closing byte is a framing error, also when
// its body was read straight into it: after three bad lengths, it is the fourth error in a row.
TEST_F(HandlerLinkTest, ALargeFrameWithoutItsClosingByteIsAFramingError)
{
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_running.Port()));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.SendRaw({0x00, 0x00, 0x00, 0x00}) && client.Reply());
    Bytes frame = clientframing::Frame(clientframing::ControlBody("ping", Bytes(3 * AirLink::kReceiveCapacity, 'x')));
    frame.back() = 0x00;
    ASSERT_TRUE(client.SendRaw(frame));
    EXPECT_TRUE(client.WaitForClose(10s));
    EXPECT_TRUE(m_running.WaitForMainLoopEnd(10s));
}

TEST_F(HandlerLinkTest, DeviceDataForAnUnknownMachineIsDropped)
{
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_running.Port()));
    ASSERT_TRUE(client.Ping());
    unsigned char data[] = {1, 2, 3};
    m_running.Handler().DataRead(m_running.Handler().Devices(), 0, data, sizeof data);
    EXPECT_TRUE(client.Ping());
}

}  // namespace
