#pragma once

#include "platform/ProcessTable.h"

// The process table read from /proc/<pid>/comm.
class LinuxProcessTable : public ProcessTable {
public:
    int OwnProcessId() const override;
    bool ListProcesses(std::vector<ProcessRecord>& records) const override;
    void KillProcessGroup(int pid) override;
};
