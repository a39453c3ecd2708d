/*
 * The handler and unit are swapped under m_mutex and copied out before use, so sends and
 * deliveries run unlocked. m_deliverMutex is held across each handler call, so Stop waits for a
 * delivery in progress; after Stop, no handler runs.
 */
#include "HidPacketLink.h"

#include "platform/fake/FakeHidUnit.h"

#include <algorithm>

void HidPacketLink::SetHandler(PacketHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void HidPacketLink::SetUnit(std::shared_ptr<FakeHidUnit> unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unit = std::move(unit);
}

void HidPacketLink::Stop()
{
    std::lock_guard<std::mutex> delivering(m_deliverMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = nullptr;
    m_unit.reset();
}

bool HidPacketLink::Send(const Packet64::Bytes& packet)
{
    std::shared_ptr<FakeHidUnit> unit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        unit = m_unit;
    }
    // Fails at once when no unit is set, after Stop, or when the unit is closed.
    if (!unit || !unit->IsOpen())
        return false;
    return unit->SendInputReportWhenRoom(std::vector<unsigned char>(packet.begin(), packet.end()));
}

void HidPacketLink::OnOutputReport(FakeHidUnit&, const std::vector<unsigned char>& report)
{
    std::lock_guard<std::mutex> delivering(m_deliverMutex);
    PacketHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_handler;
    }
    // An empty report is ignored, which also keeps report.size() - 1 from wrapping.
    if (!handler || report.empty())
        return;
    // The report id comes first; a report shorter than a packet is completed with zeros.
    Packet64::Bytes packet{};
    // A 10-byte report gives 9 packet bytes after the id, and the remaining bytes stay zero;
    // longer reports are cut to the packet's size.
    std::copy_n(report.begin() + 1, std::min(report.size() - 1, packet.size()), packet.begin());
    handler(packet);
}
