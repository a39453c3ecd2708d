#include "shared/link/AirLink.h"

#include "ClientLogin.h"
#include "DesignClient.h"
#include "HandlerWithServiceTest.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

// Where one client session ends and the next begins: what a client sent before it left is answered
// on its own connection, and nothing of it (replies, authentication, queued messages) reaches the
// client after it.
namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

const Bytes kPong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};

std::string Text(const Bytes& frame)
{
    return std::string(frame.begin(), frame.end());
}

// The handler greets the simulated service first, so that an authentication can be validated.
class ClientSessionsTest : public HandlerWithServiceTest {
protected:
    void SetUp() override
    {
        HandlerWithServiceTest::SetUp();
        if (!HasFatalFailure())
            m_handler->SayHelloToServer();
    }

    // Waits until the link has seen the end of the client's stream (no event announces it).
    bool WaitForClientGone()
    {
        return WaitUntil([this] { return !m_handler->Link()->SocketActive(); });
    }

    int Port() { return m_handler->LinkPort(); }

    // A client sends these control requests and leaves before any is dispatched; the next client
    // connects, and only then does the main loop start. The first frame the next client sees must
    // answer its own ping, plainly.
    void ConnectAfterADepartedClientThatSent(const std::vector<std::pair<std::string, Bytes>>& requests,
                                             DesignClient& next)
    {
        {
            DesignClient departing;
            ASSERT_TRUE(departing.ConnectTo(Port()));
            for (const auto& [word, arguments] : requests)
                ASSERT_TRUE(departing.SendControl(word, arguments));
        }
        ASSERT_TRUE(WaitForClientGone());
        ASSERT_TRUE(next.ConnectTo(Port()));
        RunMainLoop();
        ASSERT_TRUE(next.SendControl("ping"));
        const auto reply = next.Reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(Text(*reply), Text(kPong)) << "answers the next client's own ping, not a departed client's request";
    }
};

TEST_F(ClientSessionsTest, DepartedClientsQueuedRequestsAreNotAnsweredToTheNextClient)
{
    DesignClient next;
    ASSERT_NO_FATAL_FAILURE(ConnectAfterADepartedClientThatSent({{"driverQuery", {}}, {"getPendingDevices", {}}}, next));
    EXPECT_FALSE(next.ReadFrame(200ms));
}

TEST_F(ClientSessionsTest, ClientThatShutsDownItsSendingSideGetsEveryReply)
{
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(Port()));
    ASSERT_TRUE(client.SendControl("ping"));
    ASSERT_TRUE(client.SendControl("driverQuery"));
    ASSERT_TRUE(client.SendControl("ping"));
    ASSERT_TRUE(client.ShutdownSending());
    ASSERT_TRUE(WaitForClientGone());
    RunMainLoop();

    const auto first = client.Reply();
    const auto second = client.Reply();
    const auto third = client.Reply();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(Text(*first), Text(kPong));
    EXPECT_NE(Text(*second).find("RdriverQueryResponse,"), std::string::npos);
    EXPECT_EQ(Text(*third), Text(kPong));
    // Then the session ends and the bridge closes the connection.
    EXPECT_TRUE(client.WaitForClose(10s));
}

TEST_F(ClientSessionsTest, AuthenticationOfADepartedClientDoesNotCarryOver)
{
    const ClientSession departed(ClientSession::RandomBlob(80));
    // The next client is connected while the departed client's request is validated.
    DesignClient next;
    ASSERT_NO_FATAL_FAILURE(ConnectAfterADepartedClientThatSent({{"A", departed.AuthenticationArguments(7)}}, next));
    EXPECT_FALSE(m_handler->Authenticated());

    ClientSession session(ClientSession::RandomBlob(80));
    EXPECT_EQ(LogIn(next, session, 8, 15s), LoginOutcome::Authenticated);
}

TEST_F(ClientSessionsTest, FullQueueStopsReadingFromTheClientAndDropsNothing)
{
    constexpr size_t kLimit = 256 * 1024;
    constexpr size_t kFrames = 8;
    // A ping whose extra argument bytes make it large; the reply is the plain pong.
    const Bytes padding(100 * 1024, 0x55);
    m_handler->SetQueuedClientBytesLimit(kLimit);

    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(Port()));
    auto writes = std::async(std::launch::async, [&] {
        for (size_t i = 0; i < kFrames; ++i)
            if (!client.SendControl("ping", padding))
                return false;
        return true;
    });
    const auto frameBytes = padding.size() + 10;
    ASSERT_TRUE(WaitUntil([&] { return m_handler->QueuedClientBytes() >= kLimit; }))
        << "the link never queued up to its bound";
    // Given time to read on, the link would queue all eight frames; it holds at one frame past the
    // bound instead. Reading that does not happen has no event: the time it is given is a fixed one.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(m_handler->QueuedClientBytes(), kLimit + frameBytes);

    RunMainLoop();
    for (size_t i = 0; i < kFrames; ++i) {
        const auto reply = client.Reply();
        ASSERT_TRUE(reply) << "reply " << i;
        EXPECT_EQ(Text(*reply), Text(kPong));
    }
    EXPECT_TRUE(writes.get());
}

TEST_F(ClientSessionsTest, ClientThatNeverReadsIsLetGoAndTheNextClientIsServed)
{
    m_handler->Link()->SetOutgoingLimit(256 * 1024);
    RunMainLoop();
    DesignClient silent;
    ASSERT_TRUE(silent.ConnectTo(Port()));
    // Far more pong replies than the socket buffers and the outgoing bound hold together.
    const Bytes ping = clientframing::Frame(clientframing::ControlBody("ping", {}));
    Bytes pings;
    for (int i = 0; i < 1200000; ++i)
        pings.insert(pings.end(), ping.begin(), ping.end());
    silent.SendRaw(pings);  // may fail part-way once the bridge lets the client go

    // The silent client's requests before the bound was reached are worked off first; under a
    // sanitizer that takes a while, hence the patient read (a hang guard, not a timing check).
    DesignClient next;
    ASSERT_TRUE(next.ConnectTo(Port()));
    ASSERT_TRUE(next.SendControl("ping"));
    const auto reply = next.ReadFrame(90s);
    ASSERT_TRUE(reply) << "the bridge stayed responsive and ended the silent client's session";
    EXPECT_EQ(Text(*reply), Text(kPong));
}

}  // namespace
