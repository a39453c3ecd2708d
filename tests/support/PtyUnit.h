#pragma once

#include "platform/UsbDeviceInfo.h"

#include <cstddef>
#include <string>
#include <vector>

// One end of a pty stands for a USB serial unit: the bridge opens the slave by its path, the test
// holds the master and plays the unit.
class PtyUnit {
public:
    using Bytes = std::vector<unsigned char>;

    PtyUnit();
    ~PtyUnit();
    PtyUnit(const PtyUnit&) = delete;
    PtyUnit& operator=(const PtyUnit&) = delete;

    bool Valid() const { return m_master >= 0; }
    UsbDeviceInfo Port(int vendorId, int productId) const;
    // Once only the bridge holds the slave, the master sees the bridge's close as a hang-up.
    void LetGoOfSlave();
    // The unit goes: the bridge's reads and writes on the slave fail from now.
    void Unplug();
    void Send(const Bytes& bytes) const;
    // What the bridge wrote, up to count bytes, waiting at most a second for each piece.
    Bytes Receive(std::size_t count) const;
    // The bridge closed the slave (after LetGoOfSlave), within a second.
    bool SeesHangUp() const;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};
