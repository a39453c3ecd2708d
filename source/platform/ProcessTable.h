#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// One running process as the kernel lists it.
struct ProcessRecord {
    int pid;
    // The command name as the kernel keeps it (truncated to kCommandNameLength characters).
    std::string name;
};

// The operating system's process table and process-group signals.
class ProcessTable {
public:
    // Characters of a command name the kernel keeps.
    static constexpr std::size_t kCommandNameLength = 15;

    virtual ~ProcessTable() = default;
    virtual int OwnProcessId() const = 0;
    // Every running process in table order; false when the table cannot be read.
    virtual bool ListProcesses(std::vector<ProcessRecord>& records) const = 0;
    // Sends SIGKILL to the process group whose id is pid; true when the signal was sent.
    virtual bool KillProcessGroup(int pid) = 0;
    // Waits, at most for the limit, until the process pid has ended (or is not there); true when
    // it has.
    virtual bool WaitUntilGone(int pid, std::chrono::milliseconds limit) = 0;
};
