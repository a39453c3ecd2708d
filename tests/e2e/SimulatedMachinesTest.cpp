#include "BridgeLauncher.h"
#include "DesignClient.h"
#include "SimulationControlClient.h"
#include "SimulationSettings.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

class SimulatedMachinesTest : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zerith-sim-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        m_socket = m_dir + "/control.socket";
        const std::string settings = WriteSimulationSettings(m_dir, m_socket);
        m_port = FreeLoopbackPort();
        ASSERT_GT(m_port, 0);
        // Started by the updater: the client counts as authenticated and frames travel plain.
        m_bridge = StartBridge({"1", "service.invalid", std::to_string(m_port)}, {{"ZERITH_BRIDGE_SETTINGS", settings}});
        ASSERT_TRUE(m_bridge);
        ASSERT_TRUE(m_control.Connect(m_socket));
    }
    void TearDown() override
    {
        if (m_bridge)
            m_bridge->Kill();
        std::filesystem::remove_all(m_dir);
    }

    std::string m_dir;
    std::string m_socket;
    int m_port = 0;
    std::optional<ChildProcess> m_bridge;
    SimulationControlClient m_control;
};

const Bytes kPendingDone{7, 0, 0, 0, 0xFF, 'P', 0xFF};

TEST_F(SimulatedMachinesTest, HeldBackMachinesAreReplayedAndRemovalsReachTheClient)
{
    // Only the owner may plug machines into the bridge.
    struct stat info {};
    ASSERT_EQ(stat(m_socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(m_control.Command("fake-driver wandra"), "ok");
    EXPECT_EQ(m_control.Command("fake-driver brask"), "ok");
    EXPECT_EQ(m_control.Command("plug usb 20d3 000c W1"), "ok");
    EXPECT_EQ(m_control.Command("plug usb 20d3 0009 B1"), "ok");
    EXPECT_EQ(m_control.Command("unplug usb B1"), "ok");  // gone before any client heard of it
    EXPECT_EQ(m_control.Command("unplug usb B1").rfind("error", 0), 0u);
    EXPECT_EQ(m_control.Command("plug hologram 1").rfind("error", 0), 0u);

    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_port));
    ASSERT_TRUE(client.Ping());
    // The two units were met by detectors of their own, so which one took the first index is open:
    // the designer keeps the index its first connect notice names.
    unsigned char designer = 0xFF;
    for (int replay = 0; replay < 2; ++replay) {
        ASSERT_TRUE(client.SendControl("getPendingDevices"));
        if (replay == 0) {
            const auto first = client.Reply();
            ASSERT_TRUE(first);
            ASSERT_EQ(first->size(), 10u);
            designer = (*first)[6];
            EXPECT_EQ(clientframing::Hex(*first),
                      clientframing::Hex(Bytes{10, 0, 0, 0, 0xFF, 'U', designer, 0, 0, 0xFF}));
        }
        std::vector<Bytes> expected{{10, 0, 0, 0, 0xFF, 'U', designer, 0, static_cast<unsigned char>(replay), 0xFF},
                                    {13, 0, 0, 0, 0xFF, 'D', designer, 0, 2, 1, 1, 0, 0xFF},
                                    kPendingDone};
        if (replay == 0)
            expected.erase(expected.begin());
        for (const auto& frame : expected) {
            const auto reply = client.Reply();
            ASSERT_TRUE(reply);
            EXPECT_EQ(clientframing::Hex(*reply), clientframing::Hex(frame)) << "replay " << replay;
        }
    }

    // A client message reaches the machine, which echoes it back under its index.
    ASSERT_TRUE(client.SendBody(clientframing::DeviceBody(designer, {0x42, 0x43})));
    auto reply = client.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Bytes({8, 0, 0, 0, designer, 0x42, 0x43, 0xFF}));

    EXPECT_EQ(m_control.Command("unplug usb W1"), "ok");
    reply = client.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Bytes({8, 0, 0, 0, 0xFF, 'X', designer, 0xFF}));
}

// "tcp" when the link names a TCP socket of the process (the client link's), else the link itself.
std::string DescribeDescriptor(const std::filesystem::path& process, const std::filesystem::path& descriptor)
{
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(descriptor, unreadable).string();
    if (target.rfind("socket:[", 0) != 0)
        return target;
    const std::string inode = target.substr(8, target.size() - 9);
    for (const char* table : {"net/tcp", "net/tcp6"}) {
        std::ifstream sockets(process / table);
        for (std::string line; std::getline(sockets, line);) {
            std::istringstream fields(line);
            std::string field;
            for (int column = 0; column < 10 && fields >> field; ++column) {
            }
            if (field == inode)
                return target + ", tcp";
        }
    }
    return target;
}

// No program the bridge starts (the helper's version check, pkexec) may inherit one of its
// descriptors: with a cutter open and a client connected, every one of them is close-on-exec, as the
// kernel shows the bridge's descriptor flags in /proc.
TEST_F(SimulatedMachinesTest, EveryDescriptorOfTheRunningBridgeIsCloseOnExec)
{
    ASSERT_EQ(m_control.Command("plug vexa"), "ok");
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_port));
    // The cutter's announcement may come before the pong when it opens after the client connected.
    ASSERT_TRUE(client.SendControl("ping"));
    const clientframing::Bytes pong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};
    bool ponged = false;
    for (int frame = 0; frame < 8 && !ponged; ++frame) {
        const auto reply = client.Reply();
        ASSERT_TRUE(reply);
        ponged = *reply == pong;
    }
    ASSERT_TRUE(ponged);

    const std::filesystem::path process = "/proc/" + std::to_string(m_bridge->Pid());
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(process / "fd")) {
        const std::string descriptor = entry.path().filename();
        if (std::stoi(descriptor) <= STDERR_FILENO)
            continue;  // the standard three come from whoever started the bridge, for its messages
        std::ifstream info(process / "fdinfo" / descriptor);
        std::string flags;
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("flags:", 0) == 0)
                flags = line.substr(6);
        }
        if (flags.empty())
            continue;  // closed since the listing
        EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u)
            << "descriptor " << descriptor << " (" << DescribeDescriptor(process, entry.path()) << ") is not close-on-exec";
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_F(SimulatedMachinesTest, FailedNetworkMachineIsReportedWithItsNegatedCode)
{
    EXPECT_EQ(m_control.Command("fake-driver mirava fail-open 2"), "ok");
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_port));
    ASSERT_TRUE(client.Ping());
    ASSERT_TRUE(client.SendControl("P", {2, 127, 0, 0, 9}));
    const auto reply = client.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Bytes({8, 0, 0, 0, 0xFF, 'X', 0xFE, 0xFF}));

    ASSERT_TRUE(client.SendControl("X"));
    EXPECT_TRUE(m_bridge->WaitExit(20s));
}

}  // namespace

namespace {

TEST_F(SimulatedMachinesTest, NetworkMachineIsAnnouncedAndClosedByTheClient)
{
    EXPECT_EQ(m_control.Command("fake-driver mirava"), "ok");
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_port));
    ASSERT_TRUE(client.Ping());
    ASSERT_TRUE(client.SendControl("P", {2, 127, 0, 0, 9}));
    // The network identifier names the 0005 model; a daemon started by the updater reports "0114".
    auto reply = client.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Bytes({15, 0, 0, 0, 0xFF, 'D', 0, 2, 0, 2, '0', '1', '1', '4', 0xFF}));

    ASSERT_TRUE(client.SendControl("p", {1}));  // no machine there: nothing happens
    ASSERT_TRUE(client.SendControl("p", {0}));
    reply = client.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Bytes({8, 0, 0, 0, 0xFF, 'X', 0, 0xFF}));
    ASSERT_TRUE(client.Ping());  // and no second removal came before the pong
}

}  // namespace
