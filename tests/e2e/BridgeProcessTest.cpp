#include "BridgeLauncher.h"
#include "DesignClient.h"
#include "LoopbackListener.h"
#include "SimulatedBridge.h"
#include "SimulationControlClient.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

const Bytes kPong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};
const Bytes kNak{0x09, 0x00, 0x00, 0x00, 0xFF, 'N', 'A', 'K', 0xFF};
constexpr auto kExitTimeout = 20s;

// The bridge started by the design client ("0") or the updater ("1") on a free port, in the test's
// private PID namespace, beside the stand-ins a single-instance test starts there.
class BridgeTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        m_space = PidNamespace::Create(reason);
        ASSERT_TRUE(m_space) << reason;
    }
    void Start(const std::string& mode)
    {
        m_port = FreeLoopbackPort();
        ASSERT_GT(m_port, 0);
        m_bridge = StartBridge(*m_space, {mode, "127.0.0.1:1", std::to_string(m_port)});
        ASSERT_TRUE(m_bridge);
    }
    void Connect(DesignClient& client)
    {
        ASSERT_TRUE(client.ConnectTo(m_port));
        ASSERT_TRUE(client.Ping());
    }

    std::shared_ptr<PidNamespace> m_space;
    int m_port = 0;
    std::optional<ChildProcess> m_bridge;
};

TEST_F(BridgeTest, AnswersPingAndDriverQueriesThenExitsOnX)
{
    Start("1");
    DesignClient client;
    Connect(client);
    ASSERT_TRUE(client.SendControl("driverQuery"));
    auto reply = client.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(clientframing::BodyOf(*reply), Bytes({0xFF, 'R', 'd', 'r', 'i', 'v', 'e', 'r', 'Q', 'u', 'e', 'r', 'y',
                                                     'R', 'e', 's', 'p', 'o', 'n', 's', 'e', ',', 'f', 'a', 'l', 's',
                                                     'e'}));
    ASSERT_TRUE(client.SendControl("driverInstall"));
    reply = client.Reply();
    ASSERT_TRUE(reply);
    const Bytes body = clientframing::BodyOf(*reply);
    EXPECT_EQ(std::string(body.begin() + 1, body.end()), "RdriverInstallResponse,error: no driver for MAC OS");

    ASSERT_TRUE(client.SendControl("X"));
    EXPECT_EQ(m_bridge->WaitExit(kExitTimeout), 1);
    EXPECT_TRUE(client.WaitForClose(kExitTimeout));
}

TEST_F(BridgeTest, NakForLengthZeroAndFourBadFramesEndIt)
{
    Start("0");
    DesignClient client;
    Connect(client);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.SendRaw({0x00, 0x00, 0x00, 0x00}));
        const auto reply = client.Reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, kNak);
    }
    ASSERT_TRUE(client.SendRaw({0x06, 0x00, 0x00, 0x00, 0x01, 0x02}));
    EXPECT_EQ(m_bridge->WaitExit(kExitTimeout), 1);
}

TEST_F(BridgeTest, ServesAReconnectingClientAndIgnoresHangUps)
{
    Start("0");
    {
        DesignClient first;
        Connect(first);
    }
    for (int i = 0; i < 3; ++i)
        m_bridge->Signal(SIGHUP);
    DesignClient second;
    Connect(second);
    EXPECT_TRUE(m_bridge->Running());
}

TEST(BridgeCommandLineTest, RejectedCommandLinesAndBadSettings)
{
    auto missingPort = StartBridge({"0", "127.0.0.1:1"});
    ASSERT_TRUE(missingPort);
    EXPECT_EQ(missingPort->WaitExit(kExitTimeout), 64);

    auto longHost = StartBridge({std::string(600, 'h'), "7000"});
    ASSERT_TRUE(longHost);
    EXPECT_EQ(longHost->WaitExit(kExitTimeout), 64);

    auto noSettings = StartBridge({"1", "h", "1"}, {{"ZERITH_BRIDGE_SETTINGS", "/nonexistent/bridge.conf"}});
    ASSERT_TRUE(noSettings);
    EXPECT_EQ(noSettings->WaitExit(kExitTimeout), 3);
}

TEST(BridgePortTest, PortTakenByAnotherListenerEndsTheBridge)
{
    LoopbackListener taken;
    ASSERT_TRUE(taken.Listening());
    auto bridge = StartBridge({"1", "127.0.0.1:1", std::to_string(taken.Port())});
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->WaitExit(kExitTimeout), 1);
}

// The single-instance rule against stand-in processes carrying the names it looks for, in the
// bridge's namespace.
class SingleInstanceTest : public BridgeTest {
protected:
    std::optional<ChildProcess> Named(const std::string& name)
    {
        auto process = m_space->StartNamed(name);
        EXPECT_TRUE(process);
        return process;
    }
};

TEST_F(SingleInstanceTest, LoneOtherBridgeIsKilled)
{
    auto other = Named("ZerithBridge");
    ASSERT_TRUE(other);
    Start("1");
    EXPECT_EQ(other->WaitExit(kExitTimeout), 128 + SIGKILL);
    DesignClient client;
    Connect(client);
}

TEST_F(SingleInstanceTest, ClientStartedCopyGivesWayToTheUpdatersBridge)
{
    auto other = Named("ZerithBridge");
    auto updater = Named("VexaSync");
    ASSERT_TRUE(other && updater);
    Start("0");
    EXPECT_EQ(m_bridge->WaitExit(kExitTimeout), 1);
    EXPECT_TRUE(other->Running());
}

TEST_F(SingleInstanceTest, UpdaterStartedCopyGivesWayToTheClientsBridge)
{
    auto other = Named("ZerithBridge");
    auto designClient = Named("Vexa-Orvale");
    ASSERT_TRUE(other && designClient);
    Start("1");
    EXPECT_EQ(m_bridge->WaitExit(kExitTimeout), 2);
    EXPECT_TRUE(other->Running());
}

TEST_F(SingleInstanceTest, CopyThatEndsTheRunningBridgeTakesItsPort)
{
    Start("1");
    DesignClient first;
    Connect(first);
    // Each new copy ends the one before and must listen on the port the ended copy held.
    for (int round = 0; round < 6; ++round) {
        auto ended = std::move(m_bridge);
        m_bridge = StartBridge(*m_space, {"1", "127.0.0.1:1", std::to_string(m_port)});
        ASSERT_TRUE(m_bridge);
        ASSERT_EQ(ended->WaitExit(kExitTimeout), 128 + SIGKILL) << "round " << round;
        DesignClient client;
        ASSERT_TRUE(client.ConnectTo(m_port)) << "round " << round;
        ASSERT_TRUE(client.Ping()) << "round " << round;
        ASSERT_TRUE(m_bridge->Running()) << "round " << round;
    }
}

// The bridge on simulated machines, started by the updater (plain frames), with its control channel.
class SimulatedBridgeTest : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        if (HasFatalFailure())
            return;
        SimulatedBridge::Options options;
        options.space = m_space.get();
        std::string error;
        ASSERT_TRUE(m_simulated.Start(options, error)) << error;
        m_port = m_simulated.Port();
    }

    ChildProcess& Bridge() { return m_simulated.Process(); }
    SimulationControlClient& Control() { return m_simulated.Control(); }

    SimulatedBridge m_simulated;
};

TEST_F(SimulatedBridgeTest, ExitCommandWhileAMachineIsStillBeingOpenedEndsTheBridgeCleanly)
{
    DesignClient client;
    Connect(client);
    // Two failed opens keep the machine's detector retrying, a second apart, when the exit comes.
    ASSERT_EQ(Control().Command("fake-driver wandra open-failures 2"), "ok");
    // Answered once the plug has been handled, so it waits on a thread of its own.
    auto plugged = std::async(std::launch::async, [this] { return Control().Command("plug usb 20d3 000c W1"); });
    const auto connected = client.Reply();
    ASSERT_TRUE(connected);
    ASSERT_EQ(connected->at(5), 'U');  // the machine is about to be opened
    ASSERT_TRUE(client.SendControl("X"));
    EXPECT_EQ(Bridge().WaitExit(kExitTimeout), 1);
    plugged.wait();
}

class TerminationSignalTest : public SimulatedBridgeTest, public testing::WithParamInterface<int> {};

TEST_P(TerminationSignalTest, EndsTheBridgeInOrderWithStatusZero)
{
    DesignClient client;
    Connect(client);
    // Answered once the bridge has opened the cutter.
    ASSERT_EQ(Control().Command("plug vexa"), "ok");
    Bridge().Signal(GetParam());
    EXPECT_EQ(Bridge().WaitExit(kExitTimeout), 0);
    EXPECT_TRUE(client.WaitForClose(kExitTimeout));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) { return info.param == SIGTERM ? "Term" : "Int"; });

// A bridge the user runs, or one of another test run, is out of a test bridge's sight: an updater's
// copy would end it if it saw it (LoneOtherBridgeIsKilled).
TEST_F(BridgeTest, BridgeOutsideTheTestsNamespaceIsLeftRunning)
{
    auto outsider = ChildProcess::StartNamed("ZerithBridge");
    ASSERT_TRUE(outsider);
    Start("1");
    DesignClient client;
    Connect(client);  // the bridge applied its single-instance rule before it listened
    // The launcher knows the bridge itself (not the namespace's first process) by its id out here.
    std::ifstream commandName("/proc/" + std::to_string(m_bridge->Pid()) + "/comm");
    std::string name;
    std::getline(commandName, name);
    EXPECT_EQ(name, "ZerithBridge");
    // A process that was sent SIGKILL ends at once; a second is ample grace on a loaded machine.
    EXPECT_EQ(outsider->WaitExit(1s), std::nullopt);
}

}  // namespace
