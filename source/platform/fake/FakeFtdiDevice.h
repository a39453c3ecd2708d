#pragma once

#include "platform/fake/FtdiMachinePeer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A simulated FTDI converter with a machine behind it. The host side (FakeFtdiHandle) reads what the
// machine sent and delivers what it writes to the machine's peer; the machine side sends bytes and
// can pull the plug.
class FakeFtdiDevice {
public:
    FakeFtdiDevice(std::string serialNumber, std::string description, std::shared_ptr<FtdiMachinePeer> peer);

    const std::string& SerialNumber() const { return m_serialNumber; }
    const std::string& Description() const { return m_description; }

    // Machine side. Bytes sent while the host has the port closed are lost, as on the wire.
    void SendToHost(const std::vector<uint8_t>& bytes);
    // From now on every host read and write fails and the device leaves the converter list.
    void Unplug();
    bool IsUnplugged() const;
    bool IsOpen() const;

    // Host side. Opening is exclusive and empties the receive queue.
    bool HostOpen();
    void HostClose();
    // Waits up to `wait` for `length` bytes; the count delivered, or -1 once unplugged.
    int HostRead(unsigned char* buffer, int length, std::chrono::microseconds wait);
    int HostWrite(const unsigned char* data, int length);
    int HostQueueCount() const;

private:
    const std::string m_serialNumber;
    const std::string m_description;
    const std::shared_ptr<FtdiMachinePeer> m_peer;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<uint8_t> m_toHost;
    bool m_open = false;
    bool m_unplugged = false;
};
