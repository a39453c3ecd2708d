/*
 * Starts test processes with fork and exec, each in its own process group and killed if the runner
 * dies, and tracks them through a pidfd. A ChildProcess owns a Lifetime that learns the exit
 * status; WaitExit caches that status, and Kill, the destructor and move assignment kill the group
 * and reap it before the object lets go.
 */
#include "ChildProcess.h"
#include "WaitReadable.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A child of the test runner: its end shows on a pidfd, its status comes from waitpid.
class OwnChild : public ChildProcess::Lifetime {
public:
    OwnChild(int pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    ~OwnChild() override { ::close(m_pidfd); }
    OwnChild(const OwnChild&) = delete;
    OwnChild& operator=(const OwnChild&) = delete;

    // The pidfd turns readable once the process has ended, so the waitpid that follows reaps it
    // without blocking long; a death by SIGKILL (9) gives 137.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) override
    {
        if (!WaitReadable(m_pidfd, timeout))
            return std::nullopt;
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid)
            return std::nullopt;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    const int m_pid;
    const int m_pidfd;
};

std::optional<ChildProcess> Adopt(int pid)
{
    // If no pidfd can be had, the child is killed and reaped right away, so no untracked process
    // is left behind.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return ChildProcess(pid, std::make_unique<OwnChild>(pid, pidfd));
}

}  // namespace

std::optional<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                                                const Environment& environment, int keepOpen)
{
    // The pointers point into arguments, which outlives the exec; the terminating null is required
    // by execv.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        return std::nullopt;
    // The child puts itself in a new group and the parent does the same, so the group exists
    // whichever side runs first. PDEATHSIG kills the child when the runner dies, and 127 reports a
    // failed exec.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Clearing FD_CLOEXEC lets this one descriptor survive the exec.
        if (keepOpen >= 0)
            ::fcntl(keepOpen, F_SETFD, 0);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    return Adopt(pid);
}

std::optional<ChildProcess> ChildProcess::StartNamed(const std::string& commandName)
{
    // The pipe is close-on-exec and is only used to learn that the child has renamed itself.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::prctl(PR_SET_NAME, commandName.c_str());
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::setpgid(pid, pid);
    ::close(ready[1]);
    char byte = 0;
    // The name is set once the child has written; only then may a test rely on it.
    const bool named = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!named) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return Adopt(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid), m_lifetime(std::move(other.m_lifetime)), m_status(other.m_status)
{
    // Setting -1 makes the moved-from destructor's Kill return at once.
    other.m_pid = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // Any process this object already owns is killed and reaped before it takes the other's.
        Kill();
        m_pid = other.m_pid;
        m_lifetime = std::move(other.m_lifetime);
        m_status = other.m_status;
        other.m_pid = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    Kill();
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout)
{
    // Once the status is known it is returned without asking again, because a process can be
    // reaped only once.
    if (!m_status && m_lifetime)
        m_status = m_lifetime->WaitExit(timeout);
    return m_status;
}

bool ChildProcess::Running()
{
    return !WaitExit(std::chrono::milliseconds(0));
}

void ChildProcess::Signal(int signal) const
{
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, signal);
}

void ChildProcess::Kill()
{
    if (m_pid <= 0 || !m_lifetime)
        return;
    if (!m_status) {
        ::killpg(m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        WaitExit(std::chrono::milliseconds(10000));
    }
    // Dropping the Lifetime closes the pidfd.
    m_lifetime.reset();
    m_pid = -1;
}
