/*
 * Stands in for the serial port lookup. A test sets the units with List; each FindSerialPorts call
 * records its product id, even when nothing matches, and returns the listed units with that id.
 */
#include "ListedSerialPorts.h"

void ListedSerialPorts::List(std::vector<UsbDeviceInfo> ports)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ports = std::move(ports);
}

std::vector<int> ListedSerialPorts::AskedProducts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asked;
}

std::vector<UsbDeviceInfo> ListedSerialPorts::FindSerialPorts(int productId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked.push_back(productId);
    std::vector<UsbDeviceInfo> found;
    for (const auto& port : m_ports)
        if (port.productId == productId)
            found.push_back(port);
    return found;
}
