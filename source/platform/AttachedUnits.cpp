/*
 * Counts nodes per unit keyed by syspath, so a unit is reported when its first node arrives and
 * when its last node departs.
 */
#include "platform/AttachedUnits.h"

bool AttachedUnits::Arrive(const std::string& node, const UsbDeviceInfo& unit)
{
    // A node announced twice is ignored, so its unit's count is not raised again.
    if (!m_nodeUnits.emplace(node, unit.syspath).second)
        return false;
    auto [it, isNew] = m_units.try_emplace(unit.syspath, Unit{unit, 0});
    ++it->second.nodes;
    return isNew;
}

std::optional<UsbDeviceInfo> AttachedUnits::Depart(const std::string& node)
{
    auto nodeIt = m_nodeUnits.find(node);
    if (nodeIt == m_nodeUnits.end())
        return std::nullopt;
    auto unitIt = m_units.find(nodeIt->second);
    m_nodeUnits.erase(nodeIt);
    if (unitIt == m_units.end() || --unitIt->second.nodes > 0)
        return std::nullopt;
    UsbDeviceInfo unit = unitIt->second.info;
    m_units.erase(unitIt);
    return unit;
}
