/*
 * Runs the built helper binary as a child process, handed a listening socket the way systemd
 * socket activation does, and judges it by its exit status and its standard-error text. SetUp
 * writes a settings file that the child finds through ZERITH_BRIDGE_SETTINGS, and fixes the socket
 * path from the label. Listen binds that path, Start forks and execs the helper with the listener
 * as descriptor 3, Connect dials the same path as a client, and Wait drains the child's standard
 * error and reaps it. Each Start must be followed by its own Wait, because Wait consumes the pipe
 * that Start leaves in m_errorRead.
 */
#include "HelperTestSupport.h"
#include "TestPaths.h"
#include "mac/ZerithPrivilegedHelper/BASWire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// The same label goes into the helper's settings and into the socket file name built in SetUp.
constexpr char kLabel[] = "com.zerith.test.helper";

// exitStatus is -1 when the child did not exit normally, for example when a signal killed it.
struct Finished {
    int exitStatus;
    std::string standardError;
};

// Starts the helper program as the service manager would: the listening socket as descriptor 3,
// LISTEN_PID/LISTEN_FDS/LISTEN_FDNAMES in its environment, its settings from a test file.
class HelperProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_settings = m_folder.Path() + "/helper.conf";
        helpertest::WriteFile(m_settings, "helper.label = " + std::string(kLabel) +
                                              "\nhelper.right.unload = com.zerith.test.unload"
                                              "\nhelper.right.load = com.zerith.test.load"
                                              "\nhelper.sysfs_root = " + m_folder.Path() + "/sys" +
                                              "\nhelper.state_file = " + m_folder.Path() + "/unbound" +
                                              // 120 s idle become 1.2 s, a connection's 10 s 0.1 s.
                                              "\nhelper.idle_scale = 0.01\n");
        m_socketPath = m_folder.Path() + "/" + kLabel + ".socket";
    }

    int Listen()
    {
        // Both helpers use EXPECT rather than ASSERT because gtest's ASSERT macros only work in
        // functions returning void. After a failure the test goes on with a descriptor that is not
        // usable.
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_socketPath.c_str());
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // A backlog of 4 leaves room for the two connections the silent-connection test opens
        // before the helper accepts either.
        EXPECT_EQ(listen(listener, 4), 0);
        return listener;
    }

    // Forks; the child takes the listener as fd 3 and the given names, then runs the helper.
    pid_t Start(int listener, const char* fdNames)
    {
        int errorPipe[2];
        // Both pipe ends are close-on-exec, so the exec'd helper keeps only the copy that dup2
        // places on its standard error. Wait therefore sees end-of-file once the helper has gone.
        EXPECT_EQ(pipe2(errorPipe, O_CLOEXEC), 0);
        const std::string binary = testpaths::BuildDirectory() + "/ZerithPrivilegedHelper";
        const pid_t child = fork();
        if (child == 0) {
            dup2(errorPipe[1], STDERR_FILENO);
            if (listener >= 0) {
                // fcntl clears close-on-exec on descriptor 3 even when the listener already was 3,
                // a case where dup2 returns without touching the flags.
                dup2(listener, 3);
                fcntl(3, F_SETFD, 0);
                // getpid in the child already gives the helper's pid, since execl keeps the
                // process id. By the sd_listen_fds convention, LISTEN_FDS=1 means exactly one
                // descriptor, starting at 3.
                setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
                setenv("LISTEN_FDS", "1", 1);
                setenv("LISTEN_FDNAMES", fdNames, 1);
            } else {
                // Without a socket, the variables are removed so that values inherited from the
                // test runner's environment cannot make the helper look socket-activated.
                unsetenv("LISTEN_PID");
                unsetenv("LISTEN_FDS");
            }
            setenv("ZERITH_BRIDGE_SETTINGS", m_settings.c_str(), 1);
            execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
            // If exec fails, _exit leaves the child without running the test process's exit
            // handlers, and status 127 then fails the tests' exit-status checks.
            _exit(127);
        }
        // The parent must drop its write end. Otherwise the read loop in Wait would never see
        // end-of-file.
        close(errorPipe[1]);
        m_errorRead = errorPipe[0];
        return child;
    }

    int Connect()
    {
        const int connection = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_socketPath.c_str());
        EXPECT_EQ(connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return connection;
    }

    Finished Wait(pid_t child)
    {
        std::string text;
        char buffer[1024];
        ssize_t got;
        // Reads until every holder of the pipe's write end has closed it, which normally means the
        // helper has exited. Only then does waitpid reap the child.
        while ((got = read(m_errorRead, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(got));
        close(m_errorRead);
        int status = 0;
        waitpid(child, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
    }

    helpertest::TemporaryFolder m_folder;
    std::string m_settings;
    std::string m_socketPath;
    int m_errorRead = -1;
};

}  // namespace

TEST_F(HelperProgramTest, ServesARequestAndExitsWhenIdle)
{
    const int listener = Listen();
    const pid_t child = Start(listener, "MasterSocket");
    // The parent's copy is closed right after the fork. The child still holds the socket as
    // descriptor 3, and the socket file stays in place for Connect.
    close(listener);

    const int connection = Connect();
    const unsigned char externalForm[32] = {};
    ASSERT_EQ(BASWrite(connection, externalForm, sizeof externalForm, nullptr), 0);
    PlistHandle request = helpertest::Request("ReformatDisk");
    ASSERT_EQ(BASWriteDictionary(request.get(), connection), 0);
    plist_t response = nullptr;
    ASSERT_EQ(BASReadDictioanaryTranslatingDescriptors(connection, &response), 0);
    PlistHandle owner(response);
    close(connection);
    EXPECT_EQ(helpertest::NumberAt(response, kBASErrorKey), 100002);

    // Nothing stops the helper here. Wait returns only after it leaves on its own once the scaled
    // idle time has passed.
    const Finished finished = Wait(child);
    EXPECT_EQ(finished.exitStatus, 0) << finished.standardError;
    // Each line only has to appear somewhere in standard error; their order is not checked.
    for (const char* line : {"Starting up", "Request started", "Request finished", "Shutting down"})
        EXPECT_NE(finished.standardError.find(line), std::string::npos) << line << " in\n" << finished.standardError;
}

TEST_F(HelperProgramTest, FailedCheckInExitsWithOne)
{
    struct Case {
        const char* name;
        bool withSocket;
        const char* fdNames;
        const char* message;
    };
    // In the first case the LISTEN variables are unset. In the second, a socket is passed, but
    // under a name other than MasterSocket.
    const Case cases[] = {
        {"not socket-activated", false, "", "Checkin failed"},
        {"no MasterSocket", true, "OtherSocket", "Could not get file descriptor array"},
    };
    for (const auto& c : cases) {
        const int listener = c.withSocket ? Listen() : -1;
        const pid_t child = Start(listener, c.fdNames);
        if (listener >= 0) {
            close(listener);
            // bind fails on a path that already exists, so the socket file is removed before any
            // later Listen on the same path.
            unlink(m_socketPath.c_str());
        }
        const Finished finished = Wait(child);
        EXPECT_EQ(finished.exitStatus, 1) << c.name;
        EXPECT_NE(finished.standardError.find(c.message), std::string::npos) << c.name << ":\n" << finished.standardError;
        // Even a failed check-in must still log its shutdown line.
        EXPECT_NE(finished.standardError.find("Shutting down"), std::string::npos) << c.name;
    }
}

TEST_F(HelperProgramTest, SilentConnectionIsDroppedAndTheNextServed)
{
    const int listener = Listen();
    const pid_t child = Start(listener, "MasterSocket");
    close(listener);

    // The silent connection is made first, so the helper takes it first; the waiting connection's
    // request sits in the backlog until the silent one is dropped.
    const int silent = Connect();
    const int waiting = Connect();
    // Only a guard: the helper would hold the silent connection until its 65 s watchdog ended it.
    const timeval guard{30, 0};
    // With SO_RCVTIMEO, a read that hangs past 30 s returns -1 and fails the expectations, instead
    // of blocking the test.
    setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    const unsigned char externalForm[32] = {};
    ASSERT_EQ(BASWrite(waiting, externalForm, sizeof externalForm, nullptr), 0);
    PlistHandle request = helpertest::Request("ReformatDisk");
    ASSERT_EQ(BASWriteDictionary(request.get(), waiting), 0);

    plist_t response = nullptr;
    EXPECT_EQ(BASReadDictioanaryTranslatingDescriptors(waiting, &response), 0);
    PlistHandle owner(response);
    // The read is only EXPECTed, so the response is checked for null before use while the rest of
    // the test still runs.
    if (response != nullptr) {
        EXPECT_EQ(helpertest::NumberAt(response, kBASErrorKey), 100002);
    }
    char byte;
    // A read returning 0 means end-of-file, that is, the helper closed its end of the silent
    // connection.
    EXPECT_EQ(read(silent, &byte, 1), 0) << "the silent connection was not closed";
    close(silent);
    close(waiting);

    const Finished finished = Wait(child);
    EXPECT_EQ(finished.exitStatus, 0) << finished.standardError;
    EXPECT_NE(finished.standardError.find("Request failed: Connection timed out"), std::string::npos)
        << finished.standardError;
    EXPECT_NE(finished.standardError.find("Request finished"), std::string::npos) << finished.standardError;
}
