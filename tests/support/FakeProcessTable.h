#pragma once

#include "platform/ProcessTable.h"

#include <vector>

// A process table given as a list of records; it records the process groups it was asked to kill.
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
    void KillProcessGroup(int pid) override { m_killedGroups.push_back(pid); }

    const std::vector<int>& KilledGroups() const { return m_killedGroups; }

private:
    int m_ownId;
    std::vector<ProcessRecord> m_records;
    bool m_readable;
    std::vector<int> m_killedGroups;
};
