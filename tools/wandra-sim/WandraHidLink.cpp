/*
 * Passes HID output reports to the packet handler and sends packets as input reports. The handler
 * and unit can be swapped under m_mutex. A second mutex, m_deliverMutex, lets Stop wait for a
 * delivery in progress.
 */
#include "WandraHidLink.h"

#include "platform/fake/FakeHidUnit.h"

#include <algorithm>

void WandraHidLink::SetHandler(PacketHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void WandraHidLink::SetUnit(std::shared_ptr<FakeHidUnit> unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unit = std::move(unit);
}

void WandraHidLink::Stop()
{
    // Taking the delivery mutex first makes Stop wait for any OnOutputReport under way; once Stop
    // returns, the handler is null and is never called again.
    std::lock_guard<std::mutex> delivering(m_deliverMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = nullptr;
    m_unit.reset();
}

bool WandraHidLink::Send(const WandraPacket::Bytes& packet)
{
    std::shared_ptr<FakeHidUnit> unit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unit = m_unit;
    }
    // A missing or closed unit fails the send at once rather than waiting for room.
    if (!unit || !unit->IsOpen())
        return false;
    return unit->SendInputReportWhenRoom(std::vector<unsigned char>(packet.begin(), packet.end()));
}

void WandraHidLink::OnOutputReport(FakeHidUnit&, const std::vector<unsigned char>& report)
{
    std::lock_guard<std::mutex> delivering(m_deliverMutex);
    PacketHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_handler;
    }
    if (!handler || report.empty())
        return;
    // The report id comes first; a report shorter than a packet is completed with zeros.
    WandraPacket::Bytes packet{};
    // Byte 0 is the report id and is skipped. A report longer than the packet plus its id byte is
    // cut to the packet's size.
    std::copy_n(report.begin() + 1, std::min(report.size() - 1, packet.size()), packet.begin());
    handler(packet);
}
