#include "LoopbackMachineAddress.h"
#include "MachineMessages.h"
#include "ServicedBridgeTest.h"
#include "SessionClient.h"
#include "SettledFootprint.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

constexpr uint8_t kIndex = 0;
constexpr uint8_t kMiravaType = 2;
// The network machine's identifier names the second model.
constexpr uint8_t kNetworkHardware = 2;
constexpr const char* kVersion = "4.5.6w";

Bytes Announced(uint8_t status)
{
    Bytes body{0xFF, 'D', kIndex, kMiravaType, status, kNetworkHardware};
    body.insert(body.end(), kVersion, kVersion + std::char_traits<char>::length(kVersion));
    return body;
}
Bytes Removed(uint8_t value) { return {0xFF, 'X', value}; }
const Bytes kSecured = Announced(2);
const Bytes kRemovedByClient = Removed(kIndex);
// A machine whose connection fails or that does not say it is free: -2.
const Bytes kNotReached = Removed(0xFE);

const Bytes kJobDone{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
const Bytes kJobFailed{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};

// The print-and-cut machine's draw message as the client tool builds it.
Bytes DrawMessage(const std::string& path) { return *MachineMessages::PrintAndCutDraw(path); }

// A closed square and what the machine records of it (cut type, thousandths, "secure").
const std::string kSquare = "M0 0 L10 0 L10 10 L0 10 L0 0";
const std::vector<std::string> kSquareCuts{
    "2 0 0 secure",     "3 0 0 secure",         "0 0 0 secure",     "0 10000 0 secure",
    "0 10000 10000 secure", "0 0 10000 secure", "0 0 0 secure",     "4 10000 0 secure",
};

// An open zigzag, long enough to be interfered with while it runs.
std::string LongPath()
{
    std::string path = "M0 0";
    for (int i = 1; i <= 3000; ++i)
        path += " L" + std::to_string(i) + " " + std::to_string(i % 2);
    return path;
}

// What the network machine does to the bridge, and when.
struct NetworkFaultCase {
    const char* name;
    std::string fault;  // control command, the machine's address appended
    std::string mend;   // likewise; none when the machine serves on by itself
    bool midCut;        // during a long cut job, else with the machine at rest
    bool unreachable;   // while the fault lasts, asking for the machine again fails
    bool pingUnanswered;  // the keep-alive's ping reaches the machine and waits for its answer
};

void PrintTo(const NetworkFaultCase& c, std::ostream* out) { *out << c.name; }

// The bridge with a logged-in client that has asked for a network print-and-cut machine, secured
// it and cut once; the idle footprint is taken in that state. Each case spoils the machine, has the
// client close it, and asks for it again once it serves.
class NetworkMachineFaultTest : public LoggedInBridgeTest, public testing::WithParamInterface<NetworkFaultCase> {
protected:
    void SetUp() override
    {
        LoggedInBridgeTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartMachine());
        AskForMachine();
        ExpectBodies({kSecured});
        ASSERT_NO_FATAL_FAILURE(ExpectSquareIsCut());
        m_idle = settledfootprint::Take(m_bridge.Process().Pid());
    }

    void StartMachine()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            m_address = LoopbackMachineAddress::Next();
            if (m_control.Command("mirava-wifi " + m_address.text) == "ok") {
                ASSERT_EQ(m_control.Command(std::string("mirava-version ") + kVersion + " " + m_address.text), "ok");
                return;
            }
        }
        FAIL() << "no free loopback address for the machine";
    }

    void AskForMachine()
    {
        const Bytes& octets = m_address.octets;
        ASSERT_TRUE(m_client.SendControl("P", {kMiravaType, octets[0], octets[1], octets[2], octets[3]}));
    }

    void ExpectBodies(const std::vector<Bytes>& expected)
    {
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto body = m_client.NextBody();
            ASSERT_TRUE(body) << "frame " << i << " (" << clientframing::Hex(expected[i]) << ") did not come";
            EXPECT_EQ(clientframing::Hex(*body), clientframing::Hex(m_client.Padded(expected[i]))) << "frame " << i;
        }
    }

    void MachineCommand(const std::string& command)
    {
        ASSERT_EQ(m_control.Command(command + " " + m_address.text), "ok") << command;
    }

    std::vector<std::string> Lines(const std::string& command)
    {
        std::string status;
        auto lines = m_control.CommandLines(command + " " + m_address.text, status);
        EXPECT_EQ(status.rfind("ok ", 0), 0u) << command << ": " << status;
        return lines;
    }
    std::vector<std::string> Record() { return Lines("mirava-record"); }

    // Waits until the machine's list of a kind ("mirava-record", "mirava-pings") has this many
    // entries; false at the guard.
    bool WaitForLines(const std::string& command, size_t count)
    {
        return WaitUntil([&] { return Lines(command).size() >= count; }, kFrameTimeout, 5ms);
    }

    void ExpectSquareIsCut()
    {
        const size_t before = Record().size();
        ASSERT_TRUE(m_client.SendToDevice(kIndex, DrawMessage(kSquare)));
        ExpectBodies({kJobDone});
        const auto record = Record();
        ASSERT_EQ(record.size(), before + kSquareCuts.size());
        EXPECT_EQ(std::vector<std::string>(record.begin() + static_cast<std::ptrdiff_t>(before), record.end()),
                  kSquareCuts);
    }

    LoopbackMachineAddress m_address;
    BridgeFootprint m_idle;
};

TEST_P(NetworkMachineFaultTest, TheClientIsToldTheMachineOpensAgainAndNothingIsLeftBehind)
{
    const NetworkFaultCase& c = GetParam();
    if (c.midCut) {
        const size_t before = Record().size();
        ASSERT_TRUE(m_client.SendToDevice(kIndex, DrawMessage(LongPath())));
        ASSERT_TRUE(WaitForLines("mirava-record", before + 4));
    }
    const size_t pingsBefore = Lines("mirava-pings").size();
    MachineCommand(c.fault);
    if (c.pingUnanswered) {
        ASSERT_TRUE(WaitForLines("mirava-pings", pingsBefore + 1));
    }
    if (c.midCut)
        ExpectBodies({kJobFailed});
    // A failing machine holds its cutting and keep-alive threads, never the main loop.
    ASSERT_TRUE(m_client.WaitForDispatch());

    ASSERT_TRUE(m_client.SendControl("p", {kIndex}));
    ExpectBodies({kRemovedByClient});
    if (c.unreachable) {
        AskForMachine();
        ExpectBodies({kNotReached});
        ASSERT_TRUE(m_client.WaitForDispatch());
    }
    if (!c.mend.empty())
        MachineCommand(c.mend);

    AskForMachine();
    ExpectBodies({kSecured});
    ASSERT_NO_FATAL_FAILURE(ExpectSquareIsCut());
    ASSERT_TRUE(m_bridge.Process().Running());
    EXPECT_TRUE(settledfootprint::BackTo(m_bridge.Process().Pid(), m_idle));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NetworkMachineFaultTest,
    testing::Values(NetworkFaultCase{"SilentAtRest", "mirava-silent on", "mirava-silent off", false, true, true},
                    NetworkFaultCase{"SilentMidCut", "mirava-silent on", "mirava-silent off", true, true, false},
                    NetworkFaultCase{"ClosesConnectionsAtRest", "mirava-close", "", false, false, false},
                    NetworkFaultCase{"ClosesConnectionsMidCut", "mirava-close", "", true, false, false},
                    NetworkFaultCase{"GoneAtRest", "mirava-wifi-stop", "mirava-wifi", false, true, false},
                    NetworkFaultCase{"GoneMidCut", "mirava-wifi-stop", "mirava-wifi", true, true, false}),
    [](const testing::TestParamInfo<NetworkFaultCase>& info) { return std::string(info.param.name); });

}  // namespace
