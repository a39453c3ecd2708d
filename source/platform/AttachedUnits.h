#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/UsbDeviceInfo.h"

// What a watch has reported as attached. The system may announce a unit several times (one event
// per interface or node, an enumeration racing the monitor) and its departure event carries no
// attributes any more. Units are keyed by their syspath; each node (the device event's own
// syspath) is remembered with its unit, so the unit arrives once, with its first node, and
// departs once, with its last, as it was stored at arrival.
class AttachedUnits {
public:
    // True when the unit is new (report its arrival).
    bool Arrive(const std::string& node, const UsbDeviceInfo& unit);
    // The unit as stored at arrival when this was its last node (report its departure).
    std::optional<UsbDeviceInfo> Depart(const std::string& node);

private:
    struct Unit {
        UsbDeviceInfo info;
        int nodes = 0;
    };
    std::map<std::string, std::string> m_nodeUnits;
    std::map<std::string, Unit> m_units;
};
