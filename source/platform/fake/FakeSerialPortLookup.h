#pragma once

#include "platform/SerialPortLookup.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

// A serial lookup whose answer the test sets: while "the kernel driver holds the FTDI converter" it
// names one device file of product 0x6001 that can be opened (by default /dev/null), otherwise none.
class FakeSerialPortLookup : public SerialPortLookup {
public:
    void SetKernelDriverHolds(bool holds, std::string path = "/dev/null");
    int Lookups() const { return m_lookups; }

    std::vector<UsbDeviceInfo> FindSerialPorts(int productId) override;

private:
    std::mutex m_mutex;
    std::optional<std::string> m_path;
    std::atomic<int> m_lookups{0};
};
