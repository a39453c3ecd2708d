#pragma once

#include "platform/SerialPortLookup.h"

#include <mutex>
#include <vector>

// The serial lookup of a computer with the units a test lists; remembers which products were asked for.
class ListedSerialPorts : public SerialPortLookup {
public:
    void List(std::vector<UsbDeviceInfo> ports);
    std::vector<int> AskedProducts() const;
    std::vector<UsbDeviceInfo> FindSerialPorts(int productId) override;

private:
    mutable std::mutex m_mutex;
    std::vector<UsbDeviceInfo> m_ports;
    std::vector<int> m_asked;
};
