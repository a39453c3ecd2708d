/*
 * Reads, signals and waits on Linux processes. ListProcesses walks the numeric entries of /proc
 * and takes each one's command name. KillProcessGroup sends SIGKILL to a whole process group.
 * WaitUntilGone blocks on a pidfd until the process ends or the limit passes.
 */
#include "platform/linux/LinuxProcessTable.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>

int LinuxProcessTable::OwnProcessId() const
{
    return static_cast<int>(::getpid());
}

bool LinuxProcessTable::ListProcesses(std::vector<ProcessRecord>& records) const
{
    records.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc)
        return false;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        // Only names that are wholly a positive decimal number count, so "self", "12ab" and "0"
        // are skipped.
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0)
            continue;
        // A process that ends during the walk has no comm file any more; it is simply not listed.
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string name;
        if (!comm || !std::getline(comm, name))
            continue;
        // getline has already dropped the trailing newline, and the name is then cut to
        // kCommandNameLength characters.
        records.push_back({static_cast<int>(pid), name.substr(0, kCommandNameLength)});
    }
    return true;
}

// pid is used as a process group id, and 0 and 1 are refused. killpg with 0 would signal the
// caller's own group.
bool LinuxProcessTable::KillProcessGroup(int pid)
{
    // Never the caller's own group: a copy started by another one would otherwise kill itself.
    return pid > 1 && static_cast<pid_t>(pid) != ::getpgrp() && ::killpg(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool LinuxProcessTable::WaitUntilGone(int pid, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return true;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    // ESRCH means no such process, so it counts as already gone. Any other failure to get a pidfd
    // returns false.
    if (pidfd < 0)
        return errno == ESRCH;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ready;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{pidfd, POLLIN, 0};
        // The rest of the limit is recomputed on each pass, so a retry after EINTR does not
        // restart the full wait. A negative rest becomes 0, which polls once.
        ready = ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR)
            break;
    }
    ::close(pidfd);
    // Only a readable pidfd means the process ended. A time-out (0) or a poll error gives false.
    return ready > 0;
}
