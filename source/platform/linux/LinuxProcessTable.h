#pragma once

#include "platform/ProcessTable.h"

// The process table read from /proc/<pid>/comm.
class LinuxProcessTable : public ProcessTable {
public:
    int OwnProcessId() const override;
    bool ListProcesses(std::vector<ProcessRecord>& records) const override;
    bool KillProcessGroup(int pid) override;
    // Waits on a pidfd: it turns readable when the process ends, reaped or not.
    bool WaitUntilGone(int pid, std::chrono::milliseconds limit) override;
};
