/*
 * Starts a handler listening on a port and talks to it through DesignClient, checking which
 * control words get which reply. Each dispatch case sends one body and then a ping; messages are
 * handled in order, so the pong shows whether a reply came in between. The session tests check
 * that the exit command and a second authentication end the main loop, while logout only clears
 * the authenticated state.
 */
#include "DesignClient.h"
#include "RunningHandler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using clientframing::Bytes;
using clientframing::ControlBody;
using clientframing::Frame;

// The pong as it arrives: length 7 and three zero bytes, then 0xFF, 'V', 0xFF.
const Bytes kPong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};

Bytes Reply(const std::string& text)
{
    // A reply is its text after a 0xFF, framed with its length.
    Bytes body{0xFF};
    body.insert(body.end(), text.begin(), text.end());
    return Frame(body);
}

struct DispatchCase {
    const char* name;
    Bytes body;
    std::optional<Bytes> reply;  // nothing: the message gets no reply
};

class DispatchTest : public testing::TestWithParam<DispatchCase> {
protected:
    // Each case starts from a listening handler and a client already connected and answered once.
    void SetUp() override
    {
        ASSERT_TRUE(m_running.Listening());
        ASSERT_TRUE(m_client.ConnectTo(m_running.Port()));
        ASSERT_TRUE(m_client.Ping());
    }

    // Constructed with true, like the session test whose handler counts its client as
    // authenticated from the start.
    RunningHandler m_running{true};
    DesignClient m_client;
};

// Frames are compared as hex strings so a mismatch shows readable bytes; the handler must also
// still be running after each case.
TEST_P(DispatchTest, RepliesExactlyAsListed)
{
    const DispatchCase& c = GetParam();
    ASSERT_TRUE(m_client.SendBody(c.body));
    // Messages are dispatched in order, so the ping that follows proves whether a reply came first.
    ASSERT_TRUE(m_client.SendControl("ping"));
    if (c.reply) {
        const auto reply = m_client.Reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(clientframing::Hex(*reply), clientframing::Hex(*c.reply));
    }
    const auto next = m_client.Reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(clientframing::Hex(*next), clientframing::Hex(kPong));
    EXPECT_FALSE(m_running.Handler().Stopped());
}

Bytes WithWordLength(uint16_t declared, const std::string& word)
{
    Bytes body{0xFF, static_cast<uint8_t>(declared >> 8), static_cast<uint8_t>(declared)};
    body.insert(body.end(), word.begin(), word.end());
    return body;
}

// A word matches only whole and with its case: prefixes, longer words, "Ping" and a length past
// the body get no reply, while extra bytes after "ping" still get a pong. The network-machine
// words P and p and a device message for no device are answered with nothing.
INSTANTIATE_TEST_SUITE_P(
    Words, DispatchTest,
    testing::Values(
        DispatchCase{"Ping", ControlBody("ping"), kPong},
        DispatchCase{"DriverInfo", ControlBody("driverInfo"), Reply("RdriverInfoResponse,not available")},
        DispatchCase{"DriverInstall", ControlBody("driverInstall"),
                     Reply("RdriverInstallResponse,error: no driver for MAC OS")},
        DispatchCase{"DriverInstallStatus", ControlBody("driverInstallStatus"),
                     Reply("RdriverInstallStatusResponse,not available")},
        DispatchCase{"DriverQuery", ControlBody("driverQuery"), Reply("RdriverQueryResponse,false")},
        DispatchCase{"GetPendingDevices", ControlBody("getPendingDevices"), Reply("P")},
        DispatchCase{"PingWithArgumentsStillPing", ControlBody("ping", {0x01, 0x02}), kPong},
        DispatchCase{"SmallPIsNotPing", ControlBody("p", {'i', 'n', 'g'}), std::nullopt},
        DispatchCase{"PrefixOfAWord", ControlBody("driverInst"), std::nullopt},
        DispatchCase{"LongerThanAWord", ControlBody("pingping"), std::nullopt},
        DispatchCase{"CaseMatters", ControlBody("Ping"), std::nullopt},
        DispatchCase{"WordLongerThanBody", WithWordLength(5, "ping"), std::nullopt},
        DispatchCase{"WordLengthFieldCut", Bytes{0xFF, 0x00}, std::nullopt},
        DispatchCase{"EmptyBody", Bytes{}, std::nullopt},
        DispatchCase{"DeviceMessageForNoDevice", Bytes{0x05, 0x01, 0x02}, std::nullopt},
        DispatchCase{"NetworkMachineArgumentsShort", ControlBody("P", {0x02, 127, 0, 0}), std::nullopt},
        DispatchCase{"NetworkMachine", ControlBody("P", {0x02, 127, 0, 0, 1}), std::nullopt},
        DispatchCase{"NetworkMachineUnknownType", ControlBody("P", {0xC8, 127, 0, 0, 1}), std::nullopt},
        DispatchCase{"CloseNetworkMachineUnknown", ControlBody("p", {0x07}), std::nullopt},
        DispatchCase{"CloseNetworkMachineNoIndex", ControlBody("p"), std::nullopt}),
    [](const testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

class SessionTest : public testing::Test {
protected:
    void Connect(RunningHandler& running)
    {
        ASSERT_TRUE(running.Listening());
        ASSERT_TRUE(m_client.ConnectTo(running.Port()));
        ASSERT_TRUE(m_client.Ping());
    }
    DesignClient m_client;
};

// "X" makes the handler stop and its main loop end within ten seconds.
TEST_F(SessionTest, ExitCommandEndsTheMainLoop)
{
    RunningHandler running(false);
    Connect(running);
    ASSERT_TRUE(m_client.SendControl("X"));
    EXPECT_TRUE(running.WaitForMainLoopEnd(std::chrono::seconds(10)));
    EXPECT_TRUE(running.Handler().Stopped());
}

// "A" with four argument bytes while already authenticated ends the main loop.
TEST_F(SessionTest, AuthenticationWhileAuthenticatedEndsTheMainLoop)
{
    // A copy started by the updater counts its client as authenticated from the start.
    RunningHandler running(true);
    Connect(running);
    ASSERT_TRUE(m_client.SendControl("A", {0x01, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(running.WaitForMainLoopEnd(std::chrono::seconds(10)));
}

// From an unauthenticated client the same request leaves the handler running and answering pings.
TEST_F(SessionTest, AuthenticationRequestOfAnUnauthenticatedClientKeepsTheDaemon)
{
    RunningHandler running(false);
    Connect(running);
    ASSERT_TRUE(m_client.SendControl("A", {0x01, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(m_client.Ping());
    EXPECT_FALSE(running.Handler().Stopped());
}

// "U" clears the authenticated flag; the ping afterwards shows the later "A" did not end the loop.
TEST_F(SessionTest, LogoutClearsTheAuthenticatedState)
{
    RunningHandler running(true);
    Connect(running);
    ASSERT_TRUE(m_client.SendControl("U"));
    ASSERT_TRUE(m_client.Ping());
    EXPECT_FALSE(running.Handler().Authenticated());
    // No longer authenticated, so a further "A" is not taken as a second authentication.
    ASSERT_TRUE(m_client.SendControl("A", {0x01, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(m_client.Ping());
}

}  // namespace
