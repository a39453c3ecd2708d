/*
 * Keeps a mutex-guarded map from machine type to creator; Create copies the matching creator out
 * and calls it with the stored services outside the lock.
 */
#include "shared/devices/DriverFactory.h"

DriverFactory::DriverFactory(DriverServices services) : m_services(std::move(services)) {}

void DriverFactory::Register(Device::DeviceType type, Creator creator)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_creators[type] = std::move(creator);
}

void DriverFactory::Unregister(Device::DeviceType type)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_creators.erase(type);
}

std::shared_ptr<Device> DriverFactory::Create(Device::DeviceType type, const char* deviceId) const
{
    Creator creator;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_creators.find(type);
        if (found == m_creators.end())
            return nullptr;
        creator = found->second;
    }
    // An empty registered creator gives null, as a missing one does.
    return creator ? creator(deviceId, m_services) : nullptr;
}
