/*
 * Simulates a chip with two sides: the host calls the Host methods, while the machine side pushes
 * replies with SendToHost and receives the host's bytes through the peer. Bytes for the host queue
 * in m_toHost under m_mutex, and m_changed wakes a waiting HostRead on new data, on unplug or on
 * close. Peer callbacks run outside the lock, so a peer may answer at once with SendToHost.
 */
#include "platform/fake/FakeFtdiDevice.h"

#include <algorithm>

FakeFtdiDevice::FakeFtdiDevice(std::string serialNumber, std::string description,
                               std::shared_ptr<FtdiMachinePeer> peer)
    : m_serialNumber(std::move(serialNumber)), m_description(std::move(description)), m_peer(std::move(peer))
{
}

void FakeFtdiDevice::SendToHost(const std::vector<uint8_t>& bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Bytes sent while the host has the device closed are dropped, not kept for the next open.
        if (!m_open || m_unplugged)
            return;
        m_toHost.insert(m_toHost.end(), bytes.begin(), bytes.end());
    }
    m_changed.notify_all();
}

void FakeFtdiDevice::Unplug()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unplugged = true;
        m_toHost.clear();
    }
    m_changed.notify_all();
}

bool FakeFtdiDevice::IsUnplugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unplugged;
}

bool FakeFtdiDevice::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_open;
}

double FakeFtdiDevice::LineRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lineRate;
}

double FakeFtdiDevice::RateForDivisor(uint32_t divisor)
{
    // Eighths added to the integer part, by the 3-bit code the chip takes from bits 14-16.
    static constexpr int kEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
    const uint32_t integer = divisor & 0x3FFF;
    const int eighths = kEighths[(divisor >> 14) & 0x7];
    // Traced: integer 26 with code 0 gives 3000000/26, about 115385; integer 0 gives 3000000
    // whatever the code; integer 1 gives 2000000 only with code 0.
    if (integer == 0)
        return 3000000.0;
    if (integer == 1 && eighths == 0)
        return 2000000.0;
    return 3000000.0 / (integer + eighths / 8.0);
}

void FakeFtdiDevice::HostSetBaudRate(unsigned long rate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lineRate = static_cast<double>(rate);
}

void FakeFtdiDevice::HostSetDivisor(uint32_t divisor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lineRate = RateForDivisor(divisor);
}

bool FakeFtdiDevice::HostOpen()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only one host open at a time; each open starts with an empty queue and the default rate.
        if (m_open || m_unplugged)
            return false;
        m_open = true;
        m_toHost.clear();
        m_lineRate = kDefaultRate;
    }
    if (m_peer)
        m_peer->HostOpened();
    return true;
}

void FakeFtdiDevice::HostClose()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Closing an already closed device does nothing, and the peer is not told.
        if (!m_open)
            return;
        m_open = false;
        m_toHost.clear();
    }
    m_changed.notify_all();
    if (m_peer)
        m_peer->HostClosed();
}

int FakeFtdiDevice::HostRead(unsigned char* buffer, int length, std::chrono::microseconds wait)
{
    if (length <= 0)
        return 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits until the full length is queued, not just the first byte; on time-out it returns
    // whatever is queued, possibly 0 bytes.
    m_changed.wait_for(lock, wait, [&] {
        return m_unplugged || !m_open || m_toHost.size() >= static_cast<size_t>(length);
    });
    // An unplug or close, including one during the wait, gives -1.
    if (m_unplugged || !m_open)
        return -1;
    const int count = static_cast<int>(std::min(m_toHost.size(), static_cast<size_t>(length)));
    std::copy_n(m_toHost.begin(), count, buffer);
    m_toHost.erase(m_toHost.begin(), m_toHost.begin() + count);
    return count;
}

int FakeFtdiDevice::HostWrite(const unsigned char* data, int length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_unplugged || !m_open)
            return -1;
    }
    // The open check comes first, so even a zero-length write to a closed device gives -1.
    if (length <= 0)
        return 0;
    if (m_peer)
        m_peer->BytesFromHost(data, static_cast<size_t>(length));
    return length;
}

int FakeFtdiDevice::HostQueueCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_unplugged || !m_open)
        return -1;
    return static_cast<int>(m_toHost.size());
}
