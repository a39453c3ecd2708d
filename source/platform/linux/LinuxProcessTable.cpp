#include "platform/linux/LinuxProcessTable.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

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
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0)
            continue;
        // A process that ends during the walk has no comm file any more; it is simply not listed.
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string name;
        if (!comm || !std::getline(comm, name))
            continue;
        records.push_back({static_cast<int>(pid), name.substr(0, kCommandNameLength)});
    }
    return true;
}

void LinuxProcessTable::KillProcessGroup(int pid)
{
    // Never the caller's own group: a copy started by another one would otherwise kill itself.
    if (pid > 1 && static_cast<pid_t>(pid) != ::getpgrp())
        ::killpg(static_cast<pid_t>(pid), SIGKILL);
}
