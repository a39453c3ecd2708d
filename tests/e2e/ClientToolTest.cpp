/*
 * Runs the built zerith-client through a shell and checks its exit status, stdout and stderr.
 * RunTool quotes each argument into one command line, reads stdout through popen, sends stderr to
 * a temporary file read afterwards, and returns all three in a ToolRun. The help and error tests
 * need no bridge. ClientToolTest first starts a bridge in simulation mode on a free loopback port,
 * connects its control socket and waits for a ping answer, and Run puts that port before every
 * command.
 */
#include "BridgeLauncher.h"
#include "CommandHelp.h"
#include "DesignClient.h"
#include "ExitStatus.h"
#include "SimulationControlClient.h"
#include "SimulationSettings.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one run of the built zerith-client left behind.
struct ToolRun {
    // Stays -1 when the temporary file cannot be made, popen fails, or the tool ends without a
    // normal exit, such as by a signal.
    int status = -1;
    std::string out, err;
};

// Wraps the word in single quotes for the shell and turns each quote inside it into '\'', so it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ToolRun RunTool(const std::vector<std::string>& arguments)
{
    // mkstemp writes the unique name over the trailing XXXXXX, so the name is a writable array,
    // not a literal.
    char errPath[] = "/tmp/zerith-client-err-XXXXXX";
    const int errFd = ::mkstemp(errPath);
    ToolRun run;
    if (errFd < 0)
        return run;
    ::close(errFd);
    std::string command = Quoted(testpaths::BuildDirectory() + "/zerith-client");
    for (const auto& argument : arguments)
        command += " " + Quoted(argument);
    // Stdin comes from /dev/null so a command that reads input sees end of input instead of the
    // test's own stdin.
    command += " </dev/null 2>" + Quoted(errPath);
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        // Reads until the tool closes stdout, normally when it exits; pclose then collects the
        // status.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            run.out.append(buffer, n);
        const int wait = ::pclose(pipe);
        run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    }
    // Read only after pclose, once the tool has ended, so stderr is complete.
    std::ifstream err(errPath);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    ::unlink(errPath);
    return run;
}

std::string Describe(const ToolRun& run) { return "stdout:\n" + run.out + "stderr:\n" + run.err; }

// Every command has a page, reached both ways, on stdout with status 0.
TEST(ClientToolHelp, EveryCommandHasAPageReachedBothWays)
{
    const ToolRun overview = RunTool({"--help"});
    EXPECT_EQ(overview.status, kExitDone);
    EXPECT_NE(overview.out.find("Exit status:"), std::string::npos) << overview.out;
    for (const CommandHelp::Page& page : CommandHelp::Pages()) {
        SCOPED_TRACE(page.name);
        // The overview lists each command indented by two spaces and followed by a space, which
        // tells a listed name from a longer one that contains it.
        EXPECT_NE(overview.out.find(std::string("  ") + page.name + " "), std::string::npos);
        const ToolRun byHelp = RunTool({"help", page.name});
        const ToolRun byOption = RunTool({page.name, "--help"});
        EXPECT_EQ(byHelp.status, kExitDone) << Describe(byHelp);
        EXPECT_EQ(byOption.status, kExitDone) << Describe(byOption);
        // rfind at position 0 returning 0 means the page starts with the usage line.
        EXPECT_EQ(byHelp.out.rfind(std::string("usage: zerith-client [--port N] [auth ...] ") + page.name + " ", 0), 0u)
            << byHelp.out;
        EXPECT_EQ(byOption.out, byHelp.out);
        EXPECT_TRUE(byHelp.err.empty()) << byHelp.err;
    }
    EXPECT_EQ(RunTool({"help", "no-such-command"}).status, kExitUsage);
}

// Usage errors and a missing bridge end before anything is sent, with one line on stderr.
TEST(ClientToolErrors, UsageAndMissingBridgeHaveTheirOwnStatusAndOneLine)
{
    // The port is found free and nothing listens on it, so a command that tries to connect fails
    // with kExitLinkLost, while a usage error ends with kExitUsage before any connection.
    const int unused = FreeLoopbackPort();
    ASSERT_GT(unused, 0);
    const std::string port = std::to_string(unused);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* stderrStart;
    };
    const Case cases[] = {
        {{"--port", port, "cut", "--device", "0"}, kExitUsage, "zerith-client: cut: "},
        {{"--port", port, "frobnicate"}, kExitUsage, "zerith-client: unknown command"},
        {{"--port", "0", "ping"}, kExitUsage, "zerith-client: bad value for --port"},
        {{"--port", port, "auth", "--user", "x", "ping"}, kExitUsage, "zerith-client: auth: "},
        {{"--port", port, "wifi-connect", "10.0.0"}, kExitUsage, "zerith-client: wifi-connect: "},
        {{"--port", port, "ping"}, kExitLinkLost, "zerith-client: cannot connect"},
        {{"--port", port, "devices"}, kExitLinkLost, "zerith-client: cannot connect"},
        {{"--port", port, "auth", "--user", "7", "devices"}, kExitLinkLost, "zerith-client: cannot connect"},
        {{"--port", port, "cut", "--device", "0", "--path", "M0 0 L1 1"}, kExitLinkLost, "zerith-client: cannot connect"},
    };
    for (const Case& c : cases) {
        // In every case the command word is the third argument, after --port and its value.
        SCOPED_TRACE(c.arguments[2]);
        const ToolRun run = RunTool(c.arguments);
        EXPECT_EQ(run.status, c.status) << Describe(run);
        EXPECT_EQ(run.err.rfind(c.stderrStart, 0), 0u) << run.err;
        // Exactly one newline means the error was a single line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// The bridge in simulation mode, started as by the updater (frames travel plain), with a handheld
// designer whose driver echoes what it is sent.
class ClientToolTest : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/zerith-client-tool-XXXXXX";
        // mkdtemp creates the directory in place of XXXXXX; it holds the settings and the control
        // socket, and TearDown removes it.
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        const std::string socket = m_dir + "/control.socket";
        const std::string settings = WriteSimulationSettings(m_dir, socket);
        m_port = FreeLoopbackPort();
        ASSERT_GT(m_port, 0);
        m_bridge = StartBridge({"1", "service.invalid", std::to_string(m_port)}, {{"ZERITH_BRIDGE_SETTINGS", settings}});
        ASSERT_TRUE(m_bridge);
        ASSERT_TRUE(m_control.Connect(socket));
        // The ping waits until the bridge is listening, so no test races the bridge's start.
        DesignClient waiter;
        ASSERT_TRUE(waiter.ConnectTo(m_port));
        ASSERT_TRUE(waiter.Ping());
    }
    void TearDown() override
    {
        if (m_bridge)
            m_bridge->Kill();
        std::filesystem::remove_all(m_dir);
    }

    ToolRun Run(std::vector<std::string> arguments)
    {
        // The arguments are taken by value so the port can be put in front of them here.
        arguments.insert(arguments.begin(), {"--port", std::to_string(m_port)});
        return RunTool(arguments);
    }

    std::string m_dir;
    int m_port = 0;
    std::optional<ChildProcess> m_bridge;
    SimulationControlClient m_control;
};

TEST_F(ClientToolTest, PingDevicesAndRawMachineBytes)
{
    const ToolRun ping = Run({"ping"});
    EXPECT_EQ(ping.status, kExitDone) << Describe(ping);
    EXPECT_EQ(ping.out, "07 00 00 00 ff 56 ff\n");

    const ToolRun none = Run({"devices"});
    EXPECT_EQ(none.status, kExitDone) << Describe(none);
    EXPECT_EQ(none.out, "index\tfamily\tstatus\thardware\tversion\n");

    ASSERT_EQ(m_control.Command("fake-driver wandra"), "ok");
    ASSERT_EQ(m_control.Command("plug usb 20d3 000c W1"), "ok");
    const ToolRun listed = Run({"devices"});
    EXPECT_EQ(listed.status, kExitDone) << Describe(listed);
    // One tab-separated row per machine, under the same header that an empty list prints alone.
    EXPECT_EQ(listed.out, "index\tfamily\tstatus\thardware\tversion\n0\thandheld designer\t2\t1\t1.0\n");
    EXPECT_TRUE(listed.err.empty()) << listed.err;

    // The fake driver echoes the message under the machine's index.
    const ToolRun sent = Run({"send", "--device", "0", "42 43", "--timeout", "2"});
    EXPECT_EQ(sent.status, kExitDone) << Describe(sent);
    EXPECT_NE(sent.out.find("device 0 data: 42 43\n"), std::string::npos) << Describe(sent);

    ASSERT_EQ(m_control.Command("unplug usb W1"), "ok");
    const ToolRun gone = Run({"devices"});
    EXPECT_EQ(gone.out, "index\tfamily\tstatus\thardware\tversion\n") << Describe(gone);
}

// A network machine the bridge cannot reach: the bridge's failure notice is the command's failure.
TEST_F(ClientToolTest, NetworkConnectToNothingFailsWithTheBridgesNotice)
{
    // The bridge's own failure notice must reach stderr with kExitFailed, unlike kExitLinkLost
    // when no bridge is there at all.
    const ToolRun run = Run({"wifi-connect", "127.254.0.1", "--timeout", "60"});
    EXPECT_EQ(run.status, kExitFailed) << Describe(run);
    EXPECT_NE(run.err.find("zerith-client: the connection to the machine at 127.254.0.1"), std::string::npos)
        << Describe(run);
}

}  // namespace
