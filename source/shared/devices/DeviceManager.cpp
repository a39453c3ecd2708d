#include "devices/DeviceManager.h"

std::shared_ptr<Device> DeviceManager::GetDevice(int deviceIndex) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= m_devices.size())
        return nullptr;
    return m_devices[static_cast<size_t>(deviceIndex)];
}

int DeviceManager::DeviceCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_devices.size());
}

bool DeviceManager::QueryForDevices(bool)
{
    // No detector is attached to this registry, so none can report a machine.
    return false;
}

void DeviceManager::ProcessMessage(int, unsigned char*, int, bool)
{
    // A message for an index without a machine is dropped. No driver registers a machine in this
    // registry yet, so every index is unknown.
}

void DeviceManager::AddSocketDevice(unsigned long, Device::DeviceType)
{
    // No driver for network-attached machines is available, so the request registers nothing,
    // as for any machine type without a driver.
}

void DeviceManager::RemoveSocketDevice(int, int)
{
    // Only an announced network machine can be reported gone; the registry holds none.
}

void DeviceManager::CloseAllDevices()
{
    // Machines stay registered after closing; an empty registry has nothing to close.
}
