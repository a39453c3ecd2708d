#pragma once

#include "shared/devices/Device.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Makes the driver object for a machine type. Each machine family registers the creator of its
// driver; a type without a creator gets no driver, so its machines register nothing.
class DriverFactory {
public:
    using Creator = std::function<std::shared_ptr<Device>(const char* deviceId)>;

    // The process-wide factory the bridge's device manager uses.
    static std::shared_ptr<DriverFactory> Instance();

    // Replaces any creator registered for the type.
    void Register(Device::DeviceType type, Creator creator);
    void Unregister(Device::DeviceType type);
    // A new driver for the unit, or null when the type has no creator (or the creator made none).
    std::shared_ptr<Device> Create(Device::DeviceType type, const char* deviceId) const;

private:
    mutable std::mutex m_mutex;
    std::map<Device::DeviceType, Creator> m_creators;
};

// Registers the driver of every machine family the bridge drives; called once at start.
void RegisterBridgeDrivers(DriverFactory& factory);
