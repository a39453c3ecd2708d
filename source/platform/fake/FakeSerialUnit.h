#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/UsbDeviceInfo.h"

// A simulated serial unit: a pty whose slave is the unit's device file (what the bridge opens) and
// whose master the simulator holds. Unplug() closes the master, which the bridge's open line sees
// as a hang-up, and takes the unit off the bus.
class FakeSerialUnit {
public:
    // Opens the pty; Valid() tells whether that worked.
    FakeSerialUnit(UsbDeviceInfo info, std::function<void(const std::string& syspath)> onUnplug);
    ~FakeSerialUnit();
    FakeSerialUnit(const FakeSerialUnit&) = delete;
    FakeSerialUnit& operator=(const FakeSerialUnit&) = delete;

    bool Valid() const { return m_master >= 0; }
    const UsbDeviceInfo& Info() const { return m_info; }
    const std::string& DevicePath() const { return m_info.devnode; }
    // The simulator's end of the line.
    int MasterDescriptor() const { return m_master; }
    // Writes all bytes to the bridge; false when unplugged or failing.
    bool Send(const std::vector<unsigned char>& bytes);
    // Up to maxBytes that the bridge wrote, waiting at most timeoutMs for the first; empty on time-out.
    std::vector<unsigned char> Receive(size_t maxBytes, int timeoutMs);
    void Unplug();

private:
    UsbDeviceInfo m_info;
    std::function<void(const std::string& syspath)> m_onUnplug;
    std::mutex m_mutex;
    int m_master = -1;
    int m_slave = -1;  // kept open so the line exists (and stays raw) while the bridge has it closed
};
