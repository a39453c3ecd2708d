/*
 * Supplies the HID transport for MiravaHidDevice. OpenDevice takes the product id from the device
 * identifier and opens a HidReportTransport for it. WriteBuffer and WaitForReport work on a
 * shared_ptr copy of that transport, taken under the mutex. CloseDevice removes the transport
 * under the lock and then closes it, so a thread blocked in a read still holds a live object when
 * the close ends its wait.
 */
#include "shared/families/miravahid/MacMiravaHidDevice.h"

#include "shared/transport/HidReportTransport.h"

#include <chrono>
#include <cstring>

namespace {
// Given to every report read as its limit, so WaitForReport waits until a report arrives or the
// transport closes.
constexpr std::chrono::milliseconds kNoReadLimit{-1};
}

MacMiravaHidDevice::MacMiravaHidDevice(const char* deviceId) : MiravaHidDevice(deviceId) {}

MacMiravaHidDevice::~MacMiravaHidDevice()
{
    Close();
}

int MacMiravaHidDevice::ProductIdFor(const char* deviceId)
{
    if (deviceId == nullptr)
        return 0;
    // The first token found in list order wins: an identifier containing "pid_0004" gives 4.
    for (const auto& [text, product] : {std::pair{"pid_0002", 2}, std::pair{"pid_0004", 4}, std::pair{"pid_0006", 6}})
        if (std::strstr(deviceId, text) != nullptr)
            return product;
    return 0;
}

std::shared_ptr<HidReportTransport> MacMiravaHidDevice::Current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport;
}

int MacMiravaHidDevice::WriteBuffer(unsigned char* data, int length)
{
    const auto transport = Current();
    return transport ? transport->Write(data, length) : 0;
}

int MacMiravaHidDevice::WaitForReport(unsigned char* data, int length)
{
    const auto transport = Current();
    return transport ? transport->Read(data, length, kNoReadLimit) : 0;
}

bool MacMiravaHidDevice::OpenDevice()
{
    const int product = ProductIdFor(GetDeviceID());
    if (product == 0)
        return false;
    auto transport = HidReportTransport::Open(kVendorId, product, kOutputReportId);
    // The lock is taken only after the open, so a slow open does not block Current. A failed open
    // stores null, and writes and reads then return 0.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transport = std::move(transport);
    return m_transport != nullptr;
}

void MacMiravaHidDevice::CloseDevice()
{
    std::shared_ptr<HidReportTransport> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        transport = std::move(m_transport);
    }
    if (transport)
        transport->Close();
}
