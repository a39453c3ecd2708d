/*
 * Runs MachineCommands::Run against ScriptedBridge, a loopback TCP server on a kernel-chosen port
 * that accepts one client. The bridge cuts the client's stream into frames with clientframing,
 * records each body and writes back the framed bodies a per-test script returns. Received joins
 * the serving thread, so it is read only after the command has returned and closed its connection.
 * Each test checks the exit status and the bodies sent. Argument errors use port 1 and must end
 * with kExitUsage before any connection.
 */
#include "ClientFraming.h"
#include "ExitStatus.h"
#include "MachineCommands.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using clientframing::Bytes;

// A stand-in for the bridge: accepts one client, records the bodies it sends and answers each with
// the bodies a script returns.
class ScriptedBridge {
public:
    using Script = std::function<std::vector<Bytes>(const Bytes& body)>;

    explicit ScriptedBridge(Script script) : m_script(std::move(script))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is left at 0 so the kernel picks a free one, which getsockname reads back; if
        // any step fails the port stays 0.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listener, 1) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        // Serving starts at once, so the command can connect as soon as it has the port.
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedBridge()
    {
        // Waits for Serve to end, either by the client closing or by ten seconds of silence.
        m_thread.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }
    // Valid once the client has closed the connection (after the command returned).
    std::vector<Bytes> Received()
    {
        m_thread.join();
        // A do-nothing thread takes the joined one's place, so the destructor's join has a
        // joinable thread and does not throw.
        m_thread = std::thread([] {});
        return m_received;
    }

private:
    void Serve()
    {
        pollfd entry{m_listener, POLLIN, 0};
        // Waits up to ten seconds for the client; if none comes, nothing is recorded.
        if (::poll(&entry, 1, 10000) <= 0)
            return;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        clientframing::FrameReader reader;
        uint8_t buffer[4096];
        for (;;) {
            pollfd in{fd, POLLIN, 0};
            // The connection ends on ten silent seconds, end of stream or a read error.
            if (::poll(&in, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            reader.Append(buffer, static_cast<size_t>(n));
            // Every whole frame is recorded and answered in order before the next read; a partial
            // frame waits in the reader.
            while (auto frame = reader.Next()) {
                const Bytes body = clientframing::BodyOf(*frame);
                m_received.push_back(body);
                for (const Bytes& reply : m_script(body)) {
                    const Bytes out = clientframing::Frame(reply);
                    // A short write drops the remaining replies to this body; later frames are
                    // still served.
                    if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                        break;
                }
            }
        }
        ::close(fd);
    }

    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    std::vector<Bytes> m_received;
    std::thread m_thread;
};

// args is taken by value so its strings stay alive and writable while Run holds their data
// pointers; argv carries no program name and no closing null.
int RunCommand(const std::string& name, int port, std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    return MachineCommands::Run(name, port, static_cast<int>(argv.size()), argv.data());
}

// kJobEndOk and kJobEndFailed differ only in byte 13, 1 against 0.
const Bytes kSuccess = {7, 0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kJobEndOk = {7, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
const Bytes kJobEndFailed = {7, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};

// The text of a job body starts at byte 7.
std::string Text(const Bytes& body) { return std::string(body.begin() + 7, body.end()); }

TEST(MachineCommands, CutSendsOneJobPerSubpathAndWaitsForEachEnd)
{
    ScriptedBridge bridge([](const Bytes& body) -> std::vector<Bytes> {
        // Only bodies with 0x40 at byte 2 get answers: an announcement of device 7, then kSuccess,
        // then kJobEndOk.
        if (body.size() > 2 && body[2] == 0x40)
            return {{0xFF, 'D', 3, 1, 2, 20, 3, 1}, kSuccess, kJobEndOk};
        return {};
    });
    // Two subpaths make two jobs, each written out in absolute form. From 0 0, h10 becomes H 10,
    // and after the first subpath closes, m5 5 l1 1 becomes M 5 5 L 6 6.
    EXPECT_EQ(RunCommand("cut", bridge.Port(), {"--device", "7", "--path", "M0 0 h10 z m5 5 l1 1", "--timeout", "10"}), 0);
    const auto received = bridge.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0][0], 7);
    EXPECT_EQ(Text(received[0]), "M 0 0 H 10 Z");
    EXPECT_EQ(Text(received[1]), "M 5 5 L 6 6");
}

TEST(MachineCommands, CutTakesThePrintAndCutMachinesDrawMessageWhenAwaitSeesOneOrWhenAsked)
{
    // A print-and-cut announcement (text form) at index 7 among a serial cutter at index 5.
    const Bytes printAndCutAdded = {0xFF, 'D', 7, 2, 2, 1, '1', '.', '0'};
    const Bytes serialCutterAdded = {0xFF, 'D', 5, 1, 2, 20, 3, 1};
    const std::string printAndCutJob = "48 00 00 00 0b 00 00 00 4d 20 30 20 30 20 4c 20 31 20 31";  // "M 0 0 L 1 1"
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string job;
    };
    // With --await the command sees device 7 announced as print-and-cut and sends the
    // print-and-cut form, while --print-and-cut asks for that form without waiting. A later
    // --device 5 wins over 7, and since that index is a serial cutter, the job goes in the serial
    // form led by 05 00 40.
    for (const Case& c : std::vector<Case>{
             {"announced as print-and-cut", {"--await", "10"}, "07 " + printAndCutJob},
             {"asked for", {"--print-and-cut"}, "07 " + printAndCutJob},
             {"announced as serial cutter", {"--await", "10", "--device", "5"}, "05 00 40 0b 00 00 00 4d 20 30 20 30 20 4c 20 31 20 31"}}) {
        SCOPED_TRACE(c.name);
        // Control bodies, led by 0xFF, get the listing closed by {0xFF, 'P'}. Any other body gets
        // kJobEndOk addressed to the body's own first byte, so the end matches whichever device
        // the job went to.
        ScriptedBridge bridge([&](const Bytes& body) -> std::vector<Bytes> {
            if (body[0] == 0xFF)
                return {serialCutterAdded, printAndCutAdded, {0xFF, 'P'}};
            Bytes end = kJobEndOk;
            end[0] = body[0];
            return {end};
        });
        std::vector<std::string> args = {"--device", "7", "--path", "M0 0 L1 1", "--timeout", "10"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(RunCommand("cut", bridge.Port(), args), 0);
        const auto received = bridge.Received();
        ASSERT_FALSE(received.empty());
        // Only the job, which is the last body, is compared.
        EXPECT_EQ(clientframing::Hex(received.back()), c.job);
    }
}

TEST(MachineCommands, FailedJobEndsTheCut)
{
    ScriptedBridge bridge([](const Bytes&) -> std::vector<Bytes> {
        // Every body is answered with a failed end, so the first subpath's job ends the command
        // with 1 and the second job is never sent.
        return {{7, 'R', 'S', 0xFF, 0xFF, 0xFF}, {7, 0x04, 0x01, 0x01, 0x00, 0x00}, kJobEndFailed};
    });
    EXPECT_EQ(RunCommand("cut", bridge.Port(), {"--device", "7", "--path", "M0 0 L1 1 M5 5 L6 6", "--timeout", "10"}), 1);
    EXPECT_EQ(bridge.Received().size(), 1u);
}

TEST(MachineCommands, FirmwareLocksSendsTheImageAndUnlocksAfterTheEnd)
{
    ScriptedBridge bridge([](const Bytes& body) -> std::vector<Bytes> {
        // The image body, with 0x55 at byte 2, gets three replies; the bodies before and after it
        // get none.
        if (body.size() > 2 && body[2] == 0x55)
            return {{2, 0x04, 0x00, 0x01, 0, 0x00}, {2, 0x04, 0x00, 0x01, 35, 0x00}, {2, 0x04, 0x01, 0x00, 3, 1, 20}};
        return {};
    });
    char path[] = "/tmp/firmware-test-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const uint8_t image[] = {'B', 0x00, 0x01, 0x09, 0x00, 0x02, 0xAA, 0xBB};
    ASSERT_EQ(::write(fd, image, sizeof image), static_cast<ssize_t>(sizeof image));
    ::close(fd);
    EXPECT_EQ(RunCommand("firmware", bridge.Port(), {"--device", "2", "--image", path, "--timeout", "10"}), 0);
    ::unlink(path);
    const auto received = bridge.Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(clientframing::Hex(received[0]), "02 01 ee");
    // From byte 3 on: the length 8 in four bytes, then the eight image bytes as they stand in the
    // file.
    EXPECT_EQ(clientframing::Hex(received[1]), "02 00 55 08 00 00 00 42 00 01 09 00 02 aa bb");
    // The closing body ends in 01 here and in 00 when the upgrade fails.
    EXPECT_EQ(clientframing::Hex(received[2]), "02 01 ef 01");
}

TEST(MachineCommands, StopWaitsForTheBridgeAnswer)
{
    ScriptedBridge bridge([](const Bytes&) -> std::vector<Bytes> {
        // Three replies; the command returns 0 once the last, led by 'O', 'K', arrives.
        return {{4, 0x04, 0x01, 0x01, 0x00, 0x00}, {4, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0},
                {4, 'O', 'K', 0xFF, 0xFF, 0xFF}};
    });
    EXPECT_EQ(RunCommand("stop", bridge.Port(), {"--device", "4", "--timeout", "10"}), 0);
    const auto received = bridge.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(clientframing::Hex(received[0]), "04 04 22 00 00 00");
}

TEST(MachineCommands, AwaitWaitsForTheSerialCutterAnnouncement)
{
    ScriptedBridge bridge([](const Bytes& body) -> std::vector<Bytes> {
        if (body[0] == 0xFF)  // getPendingDevices: another machine first, then the cutter
            return {{0xFF, 'D', 0, 0, 2, 1, 1, 0}, {0xFF, 'D', 5, 1, 2, 20, 3, 1}, {0xFF, 'P'}};
        return {{5, 'D', 'O', 0xFF, 0xFF, 0xFF}};
    });
    // The command first asks for pending devices and waits for device 5's announcement, skipping
    // device 0's, then sends its word to 5.
    EXPECT_EQ(RunCommand("pause", bridge.Port(), {"--device", "5", "--await", "10", "--timeout", "10"}), 0);
    const auto received = bridge.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(clientframing::Hex(received[0]), clientframing::Hex(clientframing::ControlBody("getPendingDevices")));
    EXPECT_EQ(clientframing::Hex(received[1]), "05 04 66 00 00 00");
}

TEST(MachineCommands, UsageErrorsConnectToNothing)
{
    // All on port 1: no path, --path together with --svg, no device, device 255, and --scale 0 for
    // firmware.
    EXPECT_EQ(RunCommand("cut", 1, {"--device", "1"}), kExitUsage);
    EXPECT_EQ(RunCommand("cut", 1, {"--device", "1", "--path", "M0 0 L1 1", "--svg", "x.svg"}), kExitUsage);
    EXPECT_EQ(RunCommand("pause", 1, {}), kExitUsage);
    EXPECT_EQ(RunCommand("pause", 1, {"--device", "255"}), kExitUsage);
    EXPECT_EQ(RunCommand("firmware", 1, {"--device", "1", "--scale", "0"}), kExitUsage);
}

}  // namespace

namespace {

TEST(MachineCommands, PauseFailsAtOnceWhenTheWordReachesTheMachine)
{
    // A driver without job control forwards the word as a raw packet and reports "ER".
    ScriptedBridge bridge([](const Bytes&) -> std::vector<Bytes> { return {{1, 'E', 'R', 0xFF, 0xFF, 0xFF}}; });
    // Exit 1 comes at the ER reply, well before the 30 s time-out.
    EXPECT_EQ(RunCommand("pause", bridge.Port(), {"--device", "1", "--timeout", "30"}), 1);
}

TEST(MachineCommands, ResumeFollowsThePausedJobToItsEnd)
{
    ScriptedBridge bridge([](const Bytes&) -> std::vector<Bytes> {
        // Three replies, the last being kJobEndOk; the command sends only one body.
        return {{7, 'D', 'O', 0xFF, 0xFF, 0xFF}, kSuccess, kJobEndOk};
    });
    EXPECT_EQ(RunCommand("resume", bridge.Port(), {"--device", "7", "--timeout", "10"}), 0);
    const auto received = bridge.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(clientframing::Hex(received[0]), "07 04 67 00 00 00");
}

}  // namespace

namespace {

TEST(MachineCommands, FirmwareFailureStillUnlocksTheMachine)
{
    ScriptedBridge bridge([](const Bytes& body) -> std::vector<Bytes> {
        // The image gets a single reply, after which the command exits 1. With --no-secure it
        // still sends three bodies, the last ending in 00.
        if (body.size() > 2 && body[2] == 0x55)
            return {{2, 0x04, 0x01, 0x00, 0x00, 0x00}};
        return {};
    });
    char path[] = "/tmp/firmware-test-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const uint8_t image[] = {'C', 0x00, 0x01, 0x09};
    ASSERT_EQ(::write(fd, image, sizeof image), static_cast<ssize_t>(sizeof image));
    ::close(fd);
    EXPECT_EQ(RunCommand("firmware", bridge.Port(), {"--device", "2", "--image", path, "--no-secure", "--timeout", "10"}), 1);
    ::unlink(path);
    const auto received = bridge.Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(clientframing::Hex(received[2]), "02 01 ef 00");
}

// The handheld designer's words: the body is the device index, a count byte and the text; the
// command ends at the answer that closes it and its kind decides the exit status.
std::string DesignerText(const Bytes& body) { return std::string(body.begin() + 2, body.end()); }

// Builds a 65-byte zero-padded body of device, text length and text; DevicePacket(3, "ok") is {3,
// 2, 'o', 'k', 0, ...}.
Bytes DevicePacket(uint8_t device, const std::string& text)
{
    Bytes body(65, 0);
    body[0] = device;
    body[1] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), body.begin() + 2);
    return body;
}

// Device, 0xC0, then position and total in four bytes each, low byte first: Progress(4, 100, 300)
// is {4, 0xC0, 100, 0, 0, 0, 44, 1, 0, 0}.
Bytes Progress(uint8_t device, uint32_t position, uint32_t total)
{
    Bytes body = {device, 0xC0};
    for (uint32_t value : {position, total})
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return body;
}

TEST(MachineCommands, DesignerWordsEndAtTheirAnswer)
{
    struct Case {
        const char* command;
        const char* word;
        std::vector<Bytes> answers;
        int status;
    };
    // The status follows the answer that closes the word: 'ok' gives 0, while 'busy', 'noComm' or
    // 'er' give 1. For unsecure, the 191 packet comes before the 'ok'.
    const Case cases[] = {
        {"parser-open", "OpenParser", {{3, 0x03, 'o', 'k', 0x00}, DevicePacket(3, "ok")}, 0},
        {"parser-open", "OpenParser", {DevicePacket(3, "busy")}, 1},
        {"parser-open", "OpenParser", {{3, 0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00}}, 1},
        {"parser-close", "CloseParser", {{3, 0x03, 'o', 'k'}}, 0},
        {"secure", "secure", {{3, 0x02, 'o', 'k'}}, 0},
        {"secure", "secure", {{3, 0x02, 'e', 'r'}}, 1},
        {"unsecure", "unsecure", {DevicePacket(3, "191"), {3, 0x02, 'o', 'k', 0x00}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " answered " + clientframing::Hex(c.answers.back()));
        // The same answers follow any body, so each case sends exactly one.
        ScriptedBridge bridge([&](const Bytes&) { return c.answers; });
        EXPECT_EQ(RunCommand(c.command, bridge.Port(), {"--device", "3", "--timeout", "10"}), c.status);
        const auto received = bridge.Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0][0], 3);
        // The count byte is the word's length, for example 10 for OpenParser.
        EXPECT_EQ(received[0][1], std::string(c.word).size());
        EXPECT_EQ(DesignerText(received[0]), c.word);
    }
}

TEST(MachineCommands, PutAndGetNameTheLocalFileByItsAbsolutePathAndFollowProgress)
{
    char path[] = "/tmp/designer-put-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct Case {
        const char* command;
        std::vector<std::string> args;
        std::string text;
        std::vector<Bytes> answers;
        int status;
    };
    // One body holds two lines: put or get with the name on the device, then the local mkstemp
    // path. Progress reports may come before the closing answer.
    const Case cases[] = {
        {"put", {path, "design.svg"}, std::string("put design.svg\n") + path,
         {Progress(4, 100, 300), Progress(4, 300, 300), DevicePacket(4, "ok")}, 0},
        {"put", {path, "design.svg"}, std::string("put design.svg\n") + path, {DevicePacket(4, "error")}, 1},
        {"get", {"design.svg", path}, std::string("get design.svg\n") + path,
         {Progress(4, 0, 10), {4, 0x02, 'o', 'k'}}, 0},
        {"get", {"design.svg", path}, std::string("get design.svg\n") + path, {{4, 0x02, 'e', 'r'}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " answered " + clientframing::Hex(c.answers.back()));
        ScriptedBridge bridge([&](const Bytes&) { return c.answers; });
        std::vector<std::string> args = {"--device", "4", "--timeout", "10"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(RunCommand(c.command, bridge.Port(), args), c.status);
        const auto received = bridge.Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(DesignerText(received[0]), c.text);
        // The count byte covers both lines and the newline between them.
        EXPECT_EQ(received[0][1], c.text.size());
    }
    ::unlink(path);
}

TEST(MachineCommands, DesignerTransfersRefuseBadNamesBeforeConnecting)
{
    const std::vector<std::vector<std::string>> cases = {
        {"put", "--device", "1", "/etc/hostname"},                            // one name only
        {"put", "--device", "1", "/etc/hostname", std::string(63, 'n')},      // device name too long
        {"get", "--device", "1", "a\"b", "/tmp/x"},                           // quote in the device name
        {"get", "--device", "1", "a", "b", "c"},                              // a name too many
        {"parser-open", "--device", "1", "extra"},
        {"put", "--device", "1", "/nonexistent/file", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " " + c.back());
        // Port 1: a command that tried to connect would end with kExitLinkLost instead of its usage.
        EXPECT_EQ(RunCommand(c[0], 1, std::vector<std::string>(c.begin() + 1, c.end())), kExitUsage);
    }
}

}  // namespace

namespace {

Bytes Control(const std::string& word, const Bytes& arguments = {}) { return clientframing::ControlBody(word, arguments); }

// Builds an announcement body: 0xFF 'D', index, type, status, hardware, then the version bytes.
Bytes Added(uint8_t index, uint8_t type, uint8_t status, uint8_t hardware, const Bytes& version)
{
    Bytes body{0xFF, 'D', index, type, status, hardware};
    // Appended byte by byte: GCC 12 warns falsely about a range insert into this fresh vector.
    for (const unsigned char byte : version)
        body.push_back(byte);
    return body;
}

const Bytes kPendingDone{0xFF, 'P'};

// gtest's internal capture collects what the command prints.
int RunCapturing(const std::string& name, int port, std::vector<std::string> args, std::string& output)
{
    testing::internal::CaptureStdout();
    const int status = RunCommand(name, port, std::move(args));
    output = testing::internal::GetCapturedStdout();
    return status;
}

// The listing shows what the announcements left: a removal takes a machine out, a connect notice
// alone leaves it connecting, and the second-generation cutter is told by its hardware version.
TEST(MachineCommandsDevices, ListsWhatTheAnnouncementsLeftUntilTheBridgeSaysItIsDone)
{
    ScriptedBridge bridge([](const Bytes& body) -> std::vector<Bytes> {
        if (body != Control("getPendingDevices"))
            return {};
        // Index 1 is announced and then removed by 'X', so it is not listed. Index 4 has only a
        // 'U' notice and lists as connecting with version '-', while index 0's 'U' is followed by
        // its announcement. Type 1 lists as serial cutter with hardware 20 but as
        // second-generation cutter with hardware 9. Byte versions print dotted, so {3, 0} prints
        // as 3.0, and text versions print as they stand.
        return {{0xFF, 'U', 0, 1, 99},
                Added(0, 1, 2, 20, {3, 0}),
                Added(1, 0, 2, 1, {1, 0}),
                Added(2, 2, 2, 2, {'4', '.', '5', '.', '6', 'w'}),
                Added(3, 1, 0, 9, {0, 1}),
                {0xFF, 'U', 4, 3, 2},
                {0xFF, 'X', 1},
                kPendingDone,
                Added(5, 0, 2, 1, {1, 0})};  // after the end: not waited for
    });
    std::string output;
    EXPECT_EQ(RunCapturing("devices", bridge.Port(), {"--timeout", "10"}, output), kExitDone);
    EXPECT_EQ(output,
              "index\tfamily\tstatus\thardware\tversion\n"
              "0\tserial cutter\t2\t20\t3.0\n"
              "2\tprint-and-cut machine\t2\t2\t4.5.6w\n"
              "3\tsecond-generation cutter\t0\t9\t0.1\n"
              "4\tprint-and-cut machine (HID)\tconnecting\t2\t-\n");
}

// The network connect word carries the machine type and the address big-endian; the command ends
// at the machine's announcement or at the removal notice that tells why the connection failed.
TEST(MachineCommandsWifi, ConnectEndsAtTheAnnouncementOrTheFailureNotice)
{
    struct Case {
        const char* name;
        std::vector<Bytes> answers;
        int status;
        const char* printed;
    };
    // The command waits past device 3's serial-cutter announcement and reports device 5; 'X'
    // notices with 0xFE or 0xFD end it with kExitFailed.
    const Case cases[] = {
        {"announced", {Added(0, 2, 2, 2, {'1'})}, kExitDone, "connected: device 0\n"},
        {"another machine first", {Added(3, 1, 2, 20, {3, 0}), Added(5, 2, 0, 2, {'1'})}, kExitDone,
         "connected: device 5\n"},
        {"refused", {{0xFF, 'X', 0xFE}}, kExitFailed, nullptr},
        {"timed out", {{0xFF, 'X', 0xFD}}, kExitFailed, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBridge bridge([&](const Bytes&) { return c.answers; });
        std::string output;
        EXPECT_EQ(RunCapturing("wifi-connect", bridge.Port(), {"127.0.0.5", "--timeout", "10"}, output), c.status);
        if (c.printed) {
            EXPECT_NE(output.find(c.printed), std::string::npos) << output;
        }
        const auto received = bridge.Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(clientframing::Hex(received[0]), clientframing::Hex(Control("P", {2, 127, 0, 0, 5})));
    }
}

TEST(MachineCommandsWifi, DisconnectWaitsForTheRemovalOfItsIndex)
{
    // The removal of 3 is passed over, and that of 4 ends the command.
    ScriptedBridge bridge([](const Bytes&) -> std::vector<Bytes> { return {{0xFF, 'X', 3}, {0xFF, 'X', 4}}; });
    EXPECT_EQ(RunCommand("wifi-disconnect", bridge.Port(), {"--device", "4", "--timeout", "10"}), kExitDone);
    const auto received = bridge.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(clientframing::Hex(received[0]), clientframing::Hex(Control("p", {4})));
}

TEST(MachineCommandsSend, TheBytesGoToTheMachineAsADeviceMessage)
{
    ScriptedBridge bridge([](const Bytes&) -> std::vector<Bytes> { return {{3, 0xAA}}; });
    std::string output;
    // Colons and spaces separate the hex pairs, and the short time-out lets the command end after
    // printing the reply.
    EXPECT_EQ(RunCapturing("send", bridge.Port(), {"--device", "3", "01:ef 02", "--timeout", "0.2"}, output), kExitDone);
    EXPECT_NE(output.find("device 3 data: aa"), std::string::npos) << output;
    const auto received = bridge.Received();
    ASSERT_EQ(received.size(), 1u);
    // Device index first, then the given bytes.
    EXPECT_EQ(clientframing::Hex(received[0]), "03 01 ef 02");
}

TEST(MachineCommands, NewCommandsRefuseBadArgumentsBeforeConnecting)
{
    const std::vector<std::vector<std::string>> cases = {
        {"send", "--device", "1"},                // no bytes
        {"send", "--device", "1", "0g"},          // not hex
        {"send", "--device", "1", "012"},         // odd digit count
        {"send", "01"},                           // no device
        {"wifi-connect"},                         // no address
        {"wifi-connect", "300.1.1.1"},            // not an address
        {"wifi-connect", "10.0.0.1", "--await", "5"},
        {"wifi-disconnect"},
        {"devices", "extra"},
        {"devices", "--device"},                  // option without its value
        {"pause", "--device", "1", "--dry-run"},
        {"pause", "--device", "1", "--bogus", "1"},
    };
    // Each case on port 1 must fail as usage, and the joined words name it in the trace.
    for (const auto& c : cases) {
        std::string line;
        for (const auto& word : c)
            line += word + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(RunCommand(c[0], 1, std::vector<std::string>(c.begin() + 1, c.end())), kExitUsage);
    }
}

}  // namespace
