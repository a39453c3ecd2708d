/*
 * Returns the test-set path for product 0x6001 only. Every lookup is counted, including lookups
 * for other products.
 */
#include "platform/fake/FakeFtdiTtyLookup.h"

void FakeFtdiTtyLookup::SetKernelDriverHolds(bool holds, std::string path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (holds)
        m_path = std::move(path);
    else
        m_path.reset();
}

std::optional<std::string> FakeFtdiTtyLookup::FindTty(uint16_t productId)
{
    ++m_lookups;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (productId != 0x6001)
        return std::nullopt;
    return m_path;
}
