// The first process of a test's private PID namespace (started by `unshare --pid --fork`). It starts
// the processes the test asks for over the descriptor it was given, reaps them and reports their end;
// the bridge under test never runs as the namespace's first process, which the kernel treats apart
// (signals without a handler do not reach it). Requests and reports are one SOCK_SEQPACKET message
// each, a list of NUL-terminated fields:
//   run ID ENV-COUNT KEY=VALUE... PROGRAM ARGV0 ARGV...   start a program
//   named ID NAME                                         a process that only waits, named NAME
// Each started process says "started ID" itself, so that the kernel tells the test its process id
// as the test sees it; this process then reports "exited ID STATUS" (128 + signal when killed).
// When the test closes its end, this process ends, and with it every process in the namespace.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;

void Report(int link, const std::string& text)
{
    (void)!::send(link, text.data(), text.size(), MSG_NOSIGNAL);
}

std::vector<std::string> Fields(const char* data, std::size_t length)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] == '\0') {
            fields.emplace_back(data + start, i - start);
            start = i + 1;
        }
    }
    return fields;
}

// In the new process: becomes what the request asks for. Never returns.
[[noreturn]] void Become(int link, const std::vector<std::string>& fields, const sigset_t& blocked)
{
    ::sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
    ::setpgid(0, 0);
    // Whatever the test runner left open (its own pipes, /dev/null) is not passed on: a member starts
    // with the standard three only, as a program the design client starts does, and any other
    // descriptor it holds is its own.
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    const std::string& kind = fields[0];
    const std::string& id = fields[1];
    if (kind == "named") {
        ::prctl(PR_SET_NAME, fields[2].c_str());
        Report(link, "started " + id);
        ::close(link);
        for (;;)
            ::pause();
    }
    const std::size_t envCount = std::strtoul(fields[2].c_str(), nullptr, 10);
    for (std::size_t i = 0; i < envCount; ++i) {
        const std::string& entry = fields[3 + i];
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos)
            ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    const std::size_t programField = 3 + envCount;
    std::vector<char*> argv;
    for (std::size_t i = programField + 1; i < fields.size(); ++i)
        argv.push_back(const_cast<char*>(fields[i].c_str()));
    argv.push_back(nullptr);
    Report(link, "started " + id);
    ::execv(fields[programField].c_str(), argv.data());  // the link is close-on-exec
    ::_exit(127);
}

bool WellFormed(const std::vector<std::string>& fields)
{
    if (fields.size() < 2 || fields[1].empty())
        return false;
    if (fields[0] == "named")
        return fields.size() == 3;
    if (fields[0] != "run" || fields.size() < 3 || fields[2].empty() || fields[2].size() > 4 ||
        fields[2].find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::size_t envCount = std::strtoul(fields[2].c_str(), nullptr, 10);
    return fields.size() >= 3 + envCount + 2;  // the program and argv[0]
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 64;
    const int link = std::atoi(argv[1]);
    if (link < 3 || ::fcntl(link, F_SETFD, FD_CLOEXEC) != 0)
        return 64;
    sigset_t childEnds;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childEnds, nullptr);
    const int childSignals = ::signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK);
    if (childSignals < 0)
        return 71;
    Report(link, "ready");

    std::map<pid_t, std::string> members;
    std::vector<char> message(kMaxMessage);
    for (;;) {
        pollfd fds[2] = {{link, POLLIN, 0}, {childSignals, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;  // EINTR
        if (fds[1].revents != 0) {
            signalfd_siginfo info;
            while (::read(childSignals, &info, sizeof info) == sizeof info) {
            }
            int status = 0;
            for (pid_t ended; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
                const auto member = members.find(ended);
                if (member == members.end())
                    continue;  // an orphan that came to the namespace's first process
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                Report(link, "exited " + member->second + " " + std::to_string(code));
                members.erase(member);
            }
        }
        if (fds[0].revents != 0) {
            const ssize_t got = ::recv(link, message.data(), message.size(), 0);
            if (got <= 0)
                return 0;  // the test has gone: the namespace goes with this process
            const std::vector<std::string> fields = Fields(message.data(), static_cast<std::size_t>(got));
            if (!WellFormed(fields)) {
                Report(link, "refused");
                continue;
            }
            const pid_t pid = ::fork();
            if (pid == 0)
                Become(link, fields, childEnds);
            if (pid < 0)
                Report(link, "exited " + fields[1] + " 127");
            else
                members[pid] = fields[1];
        }
    }
}
