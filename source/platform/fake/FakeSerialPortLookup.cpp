/*
 * Answers lookups for product 0x6001 with one port built from the test-set path and a fixed vendor
 * id, or with nothing when the path is unset. Every call is counted.
 */
#include "platform/fake/FakeSerialPortLookup.h"

void FakeSerialPortLookup::SetKernelDriverHolds(bool holds, std::string path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (holds)
        m_path = std::move(path);
    else
        m_path.reset();
}

std::vector<UsbDeviceInfo> FakeSerialPortLookup::FindSerialPorts(int productId)
{
    ++m_lookups;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (productId != 0x6001 || !m_path)
        return {};
    UsbDeviceInfo port;
    port.devnode = *m_path;
    port.vendorId = 0x0403;
    port.productId = productId;
    return {port};
}
