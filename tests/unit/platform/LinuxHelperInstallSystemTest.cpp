#include "platform/linux/LinuxHelperInstallSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace {

// Blocks the termination signals in the calling thread, as the daemon's threads have them, for the
// length of a test.
class BlockedTerminationSignals {
public:
    BlockedTerminationSignals()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        m_blocked = pthread_sigmask(SIG_BLOCK, &signals, &m_previous) == 0;
    }
    ~BlockedTerminationSignals()
    {
        if (m_blocked)
            pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    bool Blocked() const { return m_blocked; }

private:
    sigset_t m_previous;
    bool m_blocked = false;
};

// The "SigBlk" value of a /proc/<pid>/status text: the process's blocked signals in hex.
std::string BlockedMaskOf(const std::string& status)
{
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("SigBlk:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 7));
    return "";
}

TEST(LinuxHelperInstallSystemTest, ProgramsRunWithNoSignalBlocked)
{
    BlockedTerminationSignals blocked;
    ASSERT_TRUE(blocked.Blocked());
    LinuxHelperInstallSystem system;
    std::string output;
    ASSERT_EQ(system.Run({"cat", "/proc/self/status"}, output), 0);
    EXPECT_EQ(BlockedMaskOf(output), "0000000000000000");
}

// The programs the bridge starts (the helper's version check, pkexec) get the standard three
// descriptors only, not one a library left without close-on-exec (here, one opened plainly).
TEST(LinuxHelperInstallSystemTest, StartedProgramsInheritOnlyTheStandardDescriptors)
{
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // Far above what a shell opens for itself, so that the check below cannot mistake one for it.
    const int inheritable = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(inheritable, 200);
    ASSERT_EQ(::fcntl(inheritable, F_GETFD) & FD_CLOEXEC, 0);

    LinuxHelperInstallSystem system;
    std::string output;
    const std::string check = "if [ -e /proc/$$/fd/" + std::to_string(inheritable) + " ]; then echo inherited; fi";
    EXPECT_EQ(system.Run({"sh", "-c", check}, output), 0);
    ::close(inheritable);
    EXPECT_EQ(output, "");
}

}  // namespace
