#pragma once

#include "shared/devices/Device.h"
#include "shared/devices/DriverServices.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Makes the driver object for a machine type, handing it the factory's driver services. Each
// machine family registers the creator of its driver; a type without a creator gets no driver, so
// its machines register nothing.
class DriverFactory {
public:
    using Creator = std::function<std::shared_ptr<Device>(const char* deviceId, const DriverServices& services)>;

    explicit DriverFactory(DriverServices services = {});

    // Replaces any creator registered for the type.
    void Register(Device::DeviceType type, Creator creator);
    void Unregister(Device::DeviceType type);
    // A new driver for the unit, or null when the type has no creator (or the creator made none).
    std::shared_ptr<Device> Create(Device::DeviceType type, const char* deviceId) const;

private:
    const DriverServices m_services;
    mutable std::mutex m_mutex;
    std::map<Device::DeviceType, Creator> m_creators;
};
