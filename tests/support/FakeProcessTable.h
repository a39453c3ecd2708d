#pragma once

#include "platform/ProcessTable.h"

#include <string>
#include <vector>

// A process table given as a list of records; it records the process groups it was asked to kill
// and the processes it was asked to wait for, in one journal ("kill PID", "wait PID").
class FakeProcessTable : public ProcessTable {
public:
    FakeProcessTable(int ownId, std::vector<ProcessRecord> records, bool readable = true)
        : m_ownId(ownId), m_records(std::move(records)), m_readable(readable)
    {
    }

    int OwnProcessId() const override { return m_ownId; }
    bool ListProcesses(std::vector<ProcessRecord>& records) const override
    {
        records = m_readable ? m_records : std::vector<ProcessRecord>{};
        return m_readable;
    }
    bool KillProcessGroup(int pid) override
    {
        m_killedGroups.push_back(pid);
        m_journal.push_back("kill " + std::to_string(pid));
        return true;
    }
    bool WaitUntilGone(int pid, std::chrono::milliseconds) override
    {
        m_journal.push_back("wait " + std::to_string(pid));
        return true;
    }

    const std::vector<int>& KilledGroups() const { return m_killedGroups; }
    const std::vector<std::string>& Journal() const { return m_journal; }

private:
    int m_ownId;
    std::vector<ProcessRecord> m_records;
    bool m_readable;
    std::vector<int> m_killedGroups;
    std::vector<std::string> m_journal;
};
