#pragma once

#include "Announcement.h"

#include <cstdio>
#include <map>
#include <string>

// The machines the bridge has announced, as the announcements left them: a connect notice enters a
// machine as connecting, an add announcement sets its status and versions, a removal takes it out.
class MachineTable {
public:
    void Take(const Announcement& announcement);
    bool Empty() const { return m_rows.empty(); }
    // A header line, then one line per machine in index order; columns separated by tabs.
    void Print(std::FILE* out) const;

    // The family a type and hardware version name: the second-generation cutter is announced as a
    // serial cutter with hardware version 9.
    static std::string Family(uint8_t type, uint8_t hardwareVersion);

private:
    struct Row {
        uint8_t type = 0;
        uint8_t hardwareVersion = 0;
        bool added = false;  // an add announcement came, not only a connect notice
        uint8_t status = 0;
        std::string version;
    };
    std::map<uint8_t, Row> m_rows;
};
