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
    // The rate the line runs at, in baud, as the host last configured the chip.
    double LineRate() const;

    // Host side. Opening is exclusive, empties the receive queue and starts the line at the chip's
    // default rate.
    bool HostOpen();
    void HostClose();
    // Waits up to `wait` for `length` bytes; the count delivered, or -1 once unplugged.
    int HostRead(unsigned char* buffer, int length, std::chrono::microseconds wait);
    int HostWrite(const unsigned char* data, int length);
    int HostQueueCount() const;
    void HostSetBaudRate(unsigned long rate);
    void HostSetDivisor(uint32_t divisor);

    static constexpr double kDefaultRate = 9600;
    // The rate the chip runs at for a raw divisor: its 3 MHz clock divided by the integer part
    // (bits 0-13) plus the eighths coded in bits 14-16; the integer parts 0 and 1 are the chip's
    // fixed 3 and 2 MBd.
    static double RateForDivisor(uint32_t divisor);

private:
    const std::string m_serialNumber;
    const std::string m_description;
    const std::shared_ptr<FtdiMachinePeer> m_peer;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<uint8_t> m_toHost;
    bool m_open = false;
    bool m_unplugged = false;
    double m_lineRate = kDefaultRate;
};
