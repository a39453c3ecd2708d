/*
 * Drives a running simulated bridge through its text control channel to check the simulated
 * print-and-cut machines. Plugged serial and HID units must reach a design client with the right
 * type and model bytes, each control command must accept or reject its arguments with the expected
 * answer prefix, and a network machine must answer on its own ports and record what it got. Each
 * test owns a fresh bridge started in SetUp. Connection talks raw TCP to the network machine,
 * without going through the bridge.
 */
#include "DesignClient.h"
#include "SimulatedBridge.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;

// A TCP connection of the test's own to a simulated network machine.
class Connection {
public:
    // If socket fails, m_fd is -1, so connect fails too and Connected reports false instead of
    // crashing.
    Connection(const std::string& address, int port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    }
    ~Connection() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    // A short write fails the assertion. Being fatal inside a helper, it returns only from Send,
    // so the calling test goes on.
    void Send(const Bytes& data) { ASSERT_EQ(::write(m_fd, data.data(), data.size()), static_cast<ssize_t>(data.size())); }
    // Collects up to length bytes across several reads and stops early on a 5 s silence, end of
    // stream or error. Callers must check the size of what comes back.
    Bytes Receive(size_t length)
    {
        Bytes data(length);
        size_t got = 0;
        while (got < length) {
            pollfd in{m_fd, POLLIN, 0};
            // The 5000 ms wait restarts after every chunk, so a slow but steady sender is never
            // cut off.
            if (::poll(&in, 1, 5000) <= 0)
                break;
            const ssize_t n = ::read(m_fd, data.data() + got, length - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        data.resize(got);
        return data;
    }

private:
    int m_fd;
    bool m_connected = false;
};

// The simulated print-and-cut machines' control commands in a running bridge.
class MiravaSimulationCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // An empty option set is passed; on failure the bridge's error text is printed.
        ASSERT_TRUE(m_bridge.Start({}, error)) << error;
    }
    // Starts a network machine on a loopback address whose ports are free; its address.
    std::string StartWifi()
    {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::string address =
                "127.0." + std::to_string(200 + random() % 50) + "." + std::to_string(1 + random() % 250);
            if (m_control.Command("mirava-wifi " + address) == "ok")
                return address;
        }
        return "";
    }

    SimulatedBridge m_bridge;
    // Bound after m_bridge is built, since members initialise in declaration order.
    SimulationControlClient& m_control = m_bridge.Control();
};

// The next control reply of the kind, skipping at most a few others.
std::optional<Bytes> NextOfKind(DesignClient& client, unsigned char kind)
{
    // Reads at most three replies. A missing reply is returned at once, so the caller's assertion
    // fails instead of hanging. Byte 5 is compared with the wanted kind, and a reply of six bytes
    // or fewer never matches.
    for (int skipped = 0; skipped < 3; ++skipped) {
        auto reply = client.Reply();
        if (!reply || (reply->size() > 5 && (*reply)[5] == kind))
            return reply;
    }
    return std::nullopt;
}

TEST_F(MiravaSimulationCommandsTest, TheDetectorSeesEachUnitAsItsModel)
{
    // Both fake drivers must be on before any "plug" for serial and HID units to be found.
    ASSERT_EQ(m_control.Command("fake-driver mirava"), "ok");
    ASSERT_EQ(m_control.Command("fake-driver mirava-hid"), "ok");
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(m_bridge.Port()));
    ASSERT_TRUE(client.Ping());
    struct Case {
        const char* plug;
        const char* unplug;
        unsigned char type;      // the announced machine type
        unsigned char hardware;  // the model the product names
    };
    // Byte 7 of the announcement must carry type and byte 9 the model. For example, "plug mirava
    // serial 5" expects 2 and 2.
    const Case cases[] = {
        {"plug mirava serial", "unplug mirava", 2, 1},
        {"plug mirava serial 5", "unplug mirava serial", 2, 2},
        {"plug mirava serial 7", "unplug mirava", 2, 3},
        {"plug mirava hid", "unplug mirava hid", 3, 1},
        {"plug mirava hid 6", "unplug mirava", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plug);
        ASSERT_EQ(m_control.Command(c.plug), "ok");
        // The connect notice may come first; the announcement names the type and the model.
        const auto added = NextOfKind(client, 'D');
        ASSERT_TRUE(added);
        // At least 10 bytes, so index 9 can be read; the hex dump shows what came instead.
        ASSERT_GE(added->size(), 10u) << clientframing::Hex(*added);
        EXPECT_EQ((*added)[7], c.type);
        EXPECT_EQ((*added)[9], c.hardware);
        ASSERT_EQ(m_control.Command(c.unplug), "ok");
        // Each case ends unplugged, so the next announcement belongs to the next case.
        EXPECT_TRUE(NextOfKind(client, 'X'));
    }
}

TEST_F(MiravaSimulationCommandsTest, PlugsStartsSwitchesAndReadsTheMachines)
{
    // rfind with position 0 is a prefix test: the answer must begin with "error".
    EXPECT_EQ(m_control.Command("mirava-record").rfind("error", 0), 0u) << "no machine yet";
    const std::string address = StartWifi();
    ASSERT_FALSE(address.empty());
    // An absolute path inside the bridge's directory. The relative "job.svg" step expects a usage
    // error, and the file's existence is checked at the end.
    const std::string svg = m_bridge.Dir() + "/job.svg";
    struct Step {
        std::string command;
        std::string answer;  // the start of the expected answer
    };
    // Order matters because each step sees the state earlier ones left. For example, a bare
    // "mirava-record" answers "ok 0" while only the network machine runs, but "error say which"
    // once the serial unit is plugged too.
    const Step steps[] = {
        {"mirava-wifi " + address, "error"},  // running there already
        {"mirava-wifi 10.1.2.3", "error usage"},
        {"mirava-wifi localhost", "error usage"},
        {"mirava-record", "ok 0"},  // the one machine running
        {"plug mirava", "error usage"},
        {"plug mirava usb", "error usage"},
        {"plug mirava serial 2", "error"},
        {"plug mirava hid 3", "error"},
        {"plug mirava serial 3", "ok"},
        {"plug mirava serial", "error"},  // one serial unit at a time
        {"mirava-record", "error say which"},
        {"mirava-record serial", "ok 0"},
        {"mirava-record " + address, "ok 0"},
        {"mirava-record 127.9.9.9", "error no print-and-cut machine"},
        {"mirava-busy 2 serial", "ok"},
        {"mirava-busy -1 serial", "error usage"},
        {"mirava-busy 2", "error say which"},
        {"mirava-busy-cuts 1 serial", "ok"},
        {"mirava-busy-cuts x serial", "error usage"},
        {"mirava-error on " + address, "ok"},
        {"mirava-error maybe " + address, "error usage"},
        {"mirava-silent off serial", "ok"},
        {"mirava-zero-blocks 1 serial", "ok"},
        {"mirava-other-mode off serial", "ok"},
        {"mirava-version 9.9 " + address, "ok"},
        {"mirava-status-text #busy " + address, "ok"},
        {"mirava-refuse on serial", "error no print-and-cut machine runs on serial"},
        {"mirava-close serial", "error no print-and-cut machine runs on serial"},
        {"mirava-svg job.svg serial", "error usage"},
        {"mirava-svg " + svg + " serial", "ok"},
        {"mirava-commands serial", "ok 0"},
        {"mirava-parser serial", "ok 0"},
        {"mirava-pings serial", "ok 0"},
        {"mirava-handshakes serial", "ok 0"},
        {"mirava-files serial", "ok 0"},
        {"unplug mirava", "ok"},  // the only unit plugged
        {"unplug mirava", "error"},
        {"mirava-record serial", "ok 0"},  // the record stays readable
        {"mirava-wifi-stop " + address, "ok"},
        {"mirava-wifi-stop " + address, "error"},
        {"mirava-record", "error say which"},  // two machines known, none running
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        const std::string answer = m_control.Command(step.command);
        // Passes when the answer begins with the expected text, so "ok 0 ..." matches "ok 0".
        EXPECT_EQ(answer.compare(0, step.answer.size(), step.answer), 0) << answer;
    }
    EXPECT_TRUE(std::filesystem::exists(svg));
    // The rejected commands must not have stopped the bridge process.
    EXPECT_TRUE(m_bridge.Process().Running());
}

TEST_F(MiravaSimulationCommandsTest, NetworkMachineAnswersOnItsPortsAndRecordsWhatItGot)
{
    const std::string address = StartWifi();
    ASSERT_FALSE(address.empty());
    {
        Connection control(address, 7007);
        ASSERT_TRUE(control.Connected());
        control.Send(Bytes{'*', 's', 't', 'a', 't', 'u', 's'});
        // The control port answers the text "*status" with "#idle".
        EXPECT_EQ(control.Receive(5), Bytes({'#', 'i', 'd', 'l', 'e'}));
    }
    {
        Connection data(address, 7008);
        ASSERT_TRUE(data.Connected());
        const std::string text = "1.500 2.250";
        // Code 30 and then a length, both four bytes little-endian. The length covers the text
        // plus its closing zero: 11 characters give 12.
        Bytes cut{30, 0, 0, 0, static_cast<unsigned char>(text.size() + 1), 0, 0, 0};
        cut.insert(cut.end(), text.begin(), text.end());
        cut.push_back(0);
        data.Send(cut);
        const Bytes answer = data.Receive(16);
        ASSERT_EQ(answer.size(), 16u);
        // Byte 12 of the 16-byte answer carries the status.
        EXPECT_EQ(answer[12], 1) << "ready";
    }
    std::string status;
    // With one machine the bare command works; 1.500 and 2.250 are recorded as thousandths, 1500
    // and 2250, after cut type 0 (code 30 − 30).
    EXPECT_EQ(m_control.CommandLines("mirava-record", status), std::vector<std::string>{"0 1500 2250 plain"}) << status;
    EXPECT_EQ(m_control.CommandLines("mirava-commands " + address, status), std::vector<std::string>{"30"}) << status;
    // Emptied, the record starts again; what the machine holds otherwise stays.
    EXPECT_EQ(m_control.Command("mirava-clear " + address), "ok");
    // status keeps the last call's answer, which the next check reads as "ok 0".
    for (const char* listing : {"mirava-record", "mirava-commands"})
        EXPECT_TRUE(m_control.CommandLines(std::string(listing) + " " + address, status).empty()) << listing << ": " << status;
    EXPECT_EQ(status, "ok 0");

    // Refusing turns connections away until it is switched off. After the machine stops, its data
    // port no longer accepts connections.
    EXPECT_EQ(m_control.Command("mirava-refuse on"), "ok");
    EXPECT_FALSE(Connection(address, 7007).Connected());
    EXPECT_EQ(m_control.Command("mirava-refuse off"), "ok");
    EXPECT_TRUE(Connection(address, 7007).Connected());
    EXPECT_EQ(m_control.Command("mirava-wifi-stop " + address), "ok");
    EXPECT_FALSE(Connection(address, 7008).Connected());
}

}  // namespace
