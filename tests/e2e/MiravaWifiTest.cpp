#include "LoopbackMachineAddress.h"
#include "ServicedBridgeTest.h"
#include "ServiceSimulator.h"
#include "SessionClient.h"
#include "SimulatedBridge.h"
#include "SimulationControlClient.h"
#include "TestPaths.h"
#include "WaitUntil.h"

#include "shared/common/Settings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <mutex>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

constexpr uint8_t kIndex = 0;
constexpr uint8_t kMiravaType = 2;
// The network machine's identifier names the second model.
constexpr uint8_t kNetworkHardware = 2;
constexpr int kControlPort = 7007;
constexpr int kDataPort = 7008;
// The keep-alive's 10 s at the tests' time scale of 0.1, in wall-clock milliseconds.
constexpr int64_t kPingIntervalMs = 1000;

// Announcements: offered (0) after "P", secure (2) after the handshake; removals.
Bytes Announced(uint8_t status, const std::string& version)
{
    Bytes body{0xFF, 'D', kIndex, kMiravaType, status, kNetworkHardware};
    body.insert(body.end(), version.begin(), version.end());
    return body;
}
Bytes Removed(uint8_t value) { return {0xFF, 'X', value}; }
const Bytes kRemovedRefused = Removed(0xFE);
const Bytes kRemovedTimedOut = Removed(0xFD);

const Bytes kJobDone{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
const Bytes kJobFailed{kIndex, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};
const Bytes kWritten{kIndex, 'O', 'K', 0xFF, 0xFF, 0xFF};

// A client message whose byte 1 asks for the secure link.
const Bytes kSecureRequest{0x01, 0xAC, 0xFF};

void AppendLittleEndian(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A machine message of the client's: code, count, payload.
Bytes MachineMessage(uint32_t code, const Bytes& payload = {})
{
    Bytes message;
    AppendLittleEndian(message, code);
    AppendLittleEndian(message, static_cast<uint32_t>(payload.size()));
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

// The machine's answer to an answered message: the code, a count of 8, status 1 (ready).
Bytes ReadyAnswer(uint32_t code)
{
    Bytes answer{kIndex};
    for (const uint32_t value : {code, 8u, 0u, 1u})
        AppendLittleEndian(answer, value);
    return answer;
}

Bytes DrawMessage(const std::string& path)
{
    Bytes message;
    AppendLittleEndian(message, 72);
    AppendLittleEndian(message, static_cast<uint32_t>(path.size()));
    message.insert(message.end(), path.begin(), path.end());
    return message;
}

std::string Cut(int type, int x, int y)
{
    return std::to_string(type) + " " + std::to_string(x) + " " + std::to_string(y) + " secure";
}

// Cut types as the machine reads them from the command code (30 + type).
enum : int { kCutLine = 0, kMoveTo = 2, kLineStart = 3, kLineEnd = 4 };

// A closed square; the machine records thousandths.
const std::string kSquare = "M0 0 L10 0 L10 10 L0 10 L0 0";
const std::vector<std::string> kSquareCuts{
    Cut(kMoveTo, 0, 0),         Cut(kLineStart, 0, 0),          Cut(kCutLine, 0, 0),
    Cut(kCutLine, 10000, 0),    Cut(kCutLine, 10000, 10000),    Cut(kCutLine, 0, 10000),
    Cut(kCutLine, 0, 0),        Cut(kLineEnd, 10000, 0),
};

// An open zigzag, long enough to be interfered with while it runs.
std::string LongPath()
{
    std::string path = "M0 0";
    for (int i = 1; i <= 3000; ++i)
        path += " L" + std::to_string(i) + " " + std::to_string(i % 2);
    return path;
}

sockaddr_in Where(const Bytes& octets, int port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&where.sin_addr, octets.data(), 4);
    return where;
}

// A network machine whose connection attempts time out: its control port listens with a backlog
// of 0 and one connection nobody accepts fills the queue, so the kernel drops further SYNs.
class UnansweringMachine {
public:
    UnansweringMachine() = default;
    ~UnansweringMachine()
    {
        for (const int fd : {m_filler, m_listener})
            if (fd >= 0)
                ::close(fd);
    }
    UnansweringMachine(const UnansweringMachine&) = delete;
    UnansweringMachine& operator=(const UnansweringMachine&) = delete;

    bool Start(const Bytes& octets)
    {
        const sockaddr_in where = Where(octets, kControlPort);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(m_listener, 0) != 0)
            return false;
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return ::connect(m_filler, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    }

private:
    int m_listener = -1;
    int m_filler = -1;
};

// The states of the TCP sockets whose own end is address:port (from the kernel's table), e.g. "01"
// for an established connection: what the simulated machine's end of each connection has seen.
std::vector<std::string> SocketStatesAt(const Bytes& octets, int port)
{
    // The kernel prints the address as the 32-bit number of its bytes in network order.
    uint32_t raw = 0;
    std::memcpy(&raw, octets.data(), sizeof raw);
    char local[16];
    std::snprintf(local, sizeof local, "%08X:%04X", raw, static_cast<unsigned>(port));
    std::ifstream table("/proc/net/tcp");
    std::vector<std::string> states;
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, own, remote, state;
        fields >> slot >> own >> remote >> state;
        if (own == local)
            states.push_back(state);
    }
    return states;
}

bool Established(const std::vector<std::string>& states)
{
    return std::find(states.begin(), states.end(), "01") != states.end();
}

// The daemon, started by the design client, on the simulated web service, with protocol time
// scaled down; a logged-in client asks it for network print-and-cut machines on loopback
// addresses of this process.
class MiravaWifiEndToEndTest : public LoggedInBridgeTest {
protected:
    static constexpr const char* kVersion = "4.5.6w";

    // Starts a simulated network machine on a free address of this process.
    void StartMachine()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            m_address = LoopbackMachineAddress::Next();
            if (m_control.Command("mirava-wifi " + m_address.text) == "ok") {
                ASSERT_EQ(m_control.Command("mirava-version " + std::string(kVersion)), "ok");
                return;
            }
        }
        FAIL() << "no free loopback address for the machine";
    }

    void AskForMachine(const Bytes& octets)
    {
        Bytes arguments{kMiravaType};
        arguments.insert(arguments.end(), octets.begin(), octets.end());
        ASSERT_TRUE(m_client.SendControl("P", arguments));
    }

    // The simulated machine asked for: the secure link it offers is set up at once, and the machine
    // announced secure with the version its control port told.
    void OpenSecureMachine()
    {
        ASSERT_NO_FATAL_FAILURE(StartMachine());
        AskForMachine(m_address.octets);
        ExpectBodies({Announced(2, kVersion)});
    }

    void Send(const Bytes& payload) { ASSERT_TRUE(m_client.SendToDevice(kIndex, payload)); }

    void ExpectBodies(const std::vector<Bytes>& expected)
    {
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto body = m_client.NextBody();
            ASSERT_TRUE(body) << "frame " << i << " (" << clientframing::Hex(expected[i]) << ") did not come";
            EXPECT_EQ(clientframing::Hex(*body), clientframing::Hex(m_client.Padded(expected[i]))) << "frame " << i;
        }
    }

    std::vector<std::string> Lines(const std::string& command)
    {
        std::string status;
        auto lines = m_control.CommandLines(command + " " + m_address.text, status);
        EXPECT_EQ(status.rfind("ok ", 0), 0u) << command << ": " << status;
        return lines;
    }
    std::vector<std::string> Record() { return Lines("mirava-record"); }
    std::vector<int> Codes()
    {
        std::vector<int> codes;
        for (const std::string& line : Lines("mirava-commands"))
            codes.push_back(std::stoi(line));
        return codes;
    }
    std::vector<int64_t> Pings()
    {
        std::vector<int64_t> pings;
        for (const std::string& line : Lines("mirava-pings"))
            pings.push_back(std::stoll(line));
        return pings;
    }
    // Waits for the machine's record to reach this many entries of a kind; false at the guard.
    template <typename Read>
    bool WaitFor(Read read, size_t count)
    {
        return WaitUntil([&] { return read().size() >= count; }, kFrameTimeout, 5ms);
    }

    void ExpectSquareIsCut()
    {
        const size_t before = Record().size();
        Send(DrawMessage(kSquare));
        ExpectBodies({kJobDone});
        const auto record = Record();
        ASSERT_EQ(record.size(), before + kSquareCuts.size());
        EXPECT_EQ(std::vector<std::string>(record.begin() + static_cast<std::ptrdiff_t>(before), record.end()),
                  kSquareCuts);
    }

    LoopbackMachineAddress m_address;
};

TEST_F(MiravaWifiEndToEndTest, TheMachineIsAnnouncedSecureWithItsVersionAndSecuredAgainOnRequest)
{
    ASSERT_NO_FATAL_FAILURE(OpenSecureMachine());
    EXPECT_EQ(m_control.Command("mirava-handshakes " + m_address.text), "ok 1");
    ExpectSquareIsCut();
    // The client's own request runs the handshake again, whatever else its message holds.
    Send({0x01, 0xAC, 'x', 'y'});
    ExpectBodies({Announced(2, kVersion)});
    EXPECT_EQ(m_control.Command("mirava-handshakes " + m_address.text), "ok 2");
    ExpectSquareIsCut();
}

// Ways a network machine is not reached, and the removal the client is told.
struct UnreachableCase {
    const char* name;
    enum class Machine { Refusing, NotIdle, Unanswering } machine;
    Bytes removal;
};

void PrintTo(const UnreachableCase& c, std::ostream* out) { *out << c.name; }

class MiravaWifiUnreachableTest : public MiravaWifiEndToEndTest, public testing::WithParamInterface<UnreachableCase> {};

TEST_P(MiravaWifiUnreachableTest, TheClientIsToldWhyAndTheDaemonGoesOn)
{
    UnansweringMachine unanswering;
    switch (GetParam().machine) {
    case UnreachableCase::Machine::Refusing:
        ASSERT_NO_FATAL_FAILURE(StartMachine());
        ASSERT_EQ(m_control.Command("mirava-refuse on " + m_address.text), "ok");
        break;
    case UnreachableCase::Machine::NotIdle:
        ASSERT_NO_FATAL_FAILURE(StartMachine());
        ASSERT_EQ(m_control.Command("mirava-status-text #printing " + m_address.text), "ok");
        break;
    case UnreachableCase::Machine::Unanswering: {
        bool started = false;
        for (int attempt = 0; attempt < 50 && !started; ++attempt) {
            m_address = LoopbackMachineAddress::Next();
            started = unanswering.Start(m_address.octets);
        }
        ASSERT_TRUE(started);
        break;
    }
    }
    AskForMachine(m_address.octets);
    ExpectBodies({GetParam().removal});
    ASSERT_TRUE(m_client.WaitForDispatch());

    // The same machine, once reachable, is taken.
    if (GetParam().machine == UnreachableCase::Machine::Unanswering)
        return;
    ASSERT_EQ(m_control.Command("mirava-refuse off " + m_address.text), "ok");
    ASSERT_EQ(m_control.Command("mirava-status-text #idle " + m_address.text), "ok");
    AskForMachine(m_address.octets);
    ExpectBodies({Announced(2, kVersion)});
}

INSTANTIATE_TEST_SUITE_P(Machines, MiravaWifiUnreachableTest,
                         testing::Values(UnreachableCase{"Refusing", UnreachableCase::Machine::Refusing, kRemovedRefused},
                                         UnreachableCase{"NotIdle", UnreachableCase::Machine::NotIdle, kRemovedRefused},
                                         UnreachableCase{"Unanswering", UnreachableCase::Machine::Unanswering,
                                                         kRemovedTimedOut}),
                         [](const testing::TestParamInfo<UnreachableCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaWifiEndToEndTest, ClosingTheMachineEndsBothConnections)
{
    ASSERT_NO_FATAL_FAILURE(OpenSecureMachine());
    for (const int port : {kControlPort, kDataPort})
        ASSERT_TRUE(Established(SocketStatesAt(m_address.octets, port))) << port;
    ASSERT_TRUE(m_client.SendControl("p", {kIndex}));
    ExpectBodies({Removed(kIndex)});
    // The machine's end of each connection has had the end of the stream.
    for (const int port : {kControlPort, kDataPort}) {
        const auto ended = [&] { return !Established(SocketStatesAt(m_address.octets, port)); };
        EXPECT_TRUE(WaitUntil(ended, kFrameTimeout, 5ms)) << "the connection to port " << port << " stays up";
    }
}

TEST_F(MiravaWifiEndToEndTest, ABusyMachineIsPolledAndEachCutLandsOnce)
{
    ASSERT_NO_FATAL_FAILURE(OpenSecureMachine());
    // Busy before the job starts, and busy again when two of its cuts arrive.
    ASSERT_EQ(m_control.Command("mirava-busy 5 " + m_address.text), "ok");
    ASSERT_EQ(m_control.Command("mirava-busy-cuts 2 " + m_address.text), "ok");
    const size_t codesBefore = Codes().size();
    Send(DrawMessage(kSquare));
    ExpectBodies({kJobDone});
    EXPECT_EQ(Record(), kSquareCuts);

    // The two cuts answered busy were sent again, and recorded once.
    const std::vector<int> all = Codes();
    const std::vector<int> codes(all.begin() + static_cast<std::ptrdiff_t>(codesBefore), all.end());
    constexpr int kStatusRequest = 48;
    const auto isCut = [](int code) { return code >= 30 && code <= 36; };
    EXPECT_EQ(static_cast<size_t>(std::count_if(codes.begin(), codes.end(), isCut)), kSquareCuts.size() + 2);
    // The job opened with status requests until the machine was ready: five busy, one ready.
    ASSERT_GE(codes.size(), 7u);
    EXPECT_EQ(std::vector<int>(codes.begin(), codes.begin() + 7),
              (std::vector<int>{kStatusRequest, kStatusRequest, kStatusRequest, kStatusRequest, kStatusRequest,
                                kStatusRequest, 30 + kMoveTo}));
}

TEST_F(MiravaWifiEndToEndTest, TheKeepAlivePingsEveryIntervalButNeverDuringAPrintAndCutJob)
{
    ASSERT_NO_FATAL_FAILURE(OpenSecureMachine());
    ASSERT_TRUE(WaitFor([this] { return Pings(); }, 2));

    // Each marker starts a print-and-cut job (its answer as the client sees it); code 5 ends it.
    struct Marker {
        uint32_t code;
        Bytes reply;
    };
    const Marker markers[] = {
        {8, ReadyAnswer(8)},
        {24, [] {
             Bytes report{kIndex};
             for (const uint32_t value : {3u, 8u, 24u, 8u})
                 AppendLittleEndian(report, value);
             return report;
         }()},
    };
    for (const Marker& marker : markers) {
        SCOPED_TRACE(marker.code);
        Send(MachineMessage(marker.code));
        ExpectBodies({marker.reply});
        // A ping that went out before the job began has been recorded: its exchange came first.
        const size_t pingsAtStart = Pings().size();
        // Several intervals with the job marked: the held-back ping must not go out. A ping that
        // does not go out has no event to wait on: the job lasts a fixed while.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPingIntervalMs));
        EXPECT_EQ(Pings().size(), pingsAtStart) << "a ping went out during the job";
        Send(MachineMessage(5));
        ExpectBodies({kWritten});
        // The held-back ping goes out once the job ends.
        EXPECT_TRUE(WaitFor([this] { return Pings(); }, pingsAtStart + 1));
    }

    const std::vector<int64_t> pings = Pings();
    for (size_t i = 1; i < pings.size(); ++i)
        EXPECT_GE(pings[i] - pings[i - 1], kPingIntervalMs * 9 / 10) << "ping " << i;
}

// What goes wrong with the machine while a long job runs, and how it is mended afterwards.
struct MidJobFaultCase {
    const char* name;
    std::string fault;   // control command, the machine's address appended
    std::string mend;    // likewise
    bool reconnect;      // the client closes and asks for the machine again
};

void PrintTo(const MidJobFaultCase& c, std::ostream* out) { *out << c.name; }

class MiravaWifiMidJobFaultTest : public MiravaWifiEndToEndTest, public testing::WithParamInterface<MidJobFaultCase> {};

TEST_P(MiravaWifiMidJobFaultTest, TheJobFailsTheDaemonLivesAndTheMachineCutsAgain)
{
    ASSERT_NO_FATAL_FAILURE(OpenSecureMachine());
    Send(DrawMessage(LongPath()));
    ASSERT_TRUE(WaitFor([this] { return Record(); }, 4));
    ASSERT_EQ(m_control.Command(GetParam().fault + " " + m_address.text), "ok");
    ExpectBodies({kJobFailed});
    ASSERT_TRUE(m_client.WaitForDispatch());

    ASSERT_EQ(m_control.Command(GetParam().mend + " " + m_address.text), "ok");
    if (GetParam().reconnect) {
        ASSERT_TRUE(m_client.SendControl("p", {kIndex}));
        ExpectBodies({Removed(kIndex)});
        AskForMachine(m_address.octets);
        ExpectBodies({Announced(2, kVersion)});
    }
    ExpectSquareIsCut();
}

INSTANTIATE_TEST_SUITE_P(Faults, MiravaWifiMidJobFaultTest,
                         testing::Values(MidJobFaultCase{"Silence", "mirava-silent on", "mirava-silent off", false},
                                         MidJobFaultCase{"MachineGone", "mirava-wifi-stop", "mirava-wifi", true}),
                         [](const testing::TestParamInfo<MidJobFaultCase>& info) { return std::string(info.param.name); });

// A client that leaves with the machine secured, or in the middle of a job: the next client hears
// nothing of it, is offered the machine afresh, secures it with its own session and cuts.
struct SessionBoundaryCase {
    const char* name;
    bool midJob;
};

void PrintTo(const SessionBoundaryCase& c, std::ostream* out) { *out << c.name; }

class MiravaWifiSessionBoundaryTest : public MiravaWifiEndToEndTest, public testing::WithParamInterface<SessionBoundaryCase> {};

TEST_P(MiravaWifiSessionBoundaryTest, TheNextClientStartsAfresh)
{
    ASSERT_NO_FATAL_FAILURE(OpenSecureMachine());
    if (GetParam().midJob) {
        Send(DrawMessage(LongPath()));
        ASSERT_TRUE(WaitFor([this] { return Record(); }, 4));
    }
    m_client.Close();

    SessionClient next(kFrameTimeout);
    ASSERT_TRUE(next.Connect(m_bridge.Port()));
    ASSERT_TRUE(next.LogIn(8));
    const auto secured = next.NextBody();
    ASSERT_TRUE(secured);
    EXPECT_EQ(clientframing::Hex(*secured), clientframing::Hex(next.Padded(Announced(2, kVersion))));
    // Secured again, for the new session.
    EXPECT_EQ(m_control.Command("mirava-handshakes " + m_address.text), "ok 2");

    const size_t before = Record().size();
    ASSERT_TRUE(next.SendToDevice(kIndex, DrawMessage(kSquare)));
    const auto done = next.NextBody();
    ASSERT_TRUE(done);
    EXPECT_EQ(clientframing::Hex(*done), clientframing::Hex(next.Padded(kJobDone)));
    const auto record = Record();
    ASSERT_GE(record.size(), before + kSquareCuts.size());
    EXPECT_EQ(std::vector<std::string>(record.end() - static_cast<std::ptrdiff_t>(kSquareCuts.size()), record.end()),
              kSquareCuts);
}

INSTANTIATE_TEST_SUITE_P(Departures, MiravaWifiSessionBoundaryTest,
                         testing::Values(SessionBoundaryCase{"AfterSecuring", false},
                                         SessionBoundaryCase{"MidJob", true}),
                         [](const testing::TestParamInfo<SessionBoundaryCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
