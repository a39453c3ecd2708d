/*
 * Keeps the simulated converters the test attached and opens them for the host. Unplugged devices
 * stay in the list, but PluggedDevices hides them from enumeration and opening, and the next
 * Attach drops them. Every opened handle gets the shared log and the shared set of failing kinds.
 * A counter forces the next opens to fail.
 */
#include "platform/fake/FakeFtdiLibrary.h"

#include "platform/fake/FakeFtdiHandle.h"

#include <algorithm>

FakeFtdiLibrary::FakeFtdiLibrary()
    : m_log(std::make_shared<FtdiCallLog>()), m_failingConfiguration(std::make_shared<FailingKinds>())
{
}

std::shared_ptr<FakeFtdiDevice> FakeFtdiLibrary::Attach(const std::string& serialNumber,
                                                        const std::string& description,
                                                        std::shared_ptr<FtdiMachinePeer> peer)
{
    auto device = std::make_shared<FakeFtdiDevice>(serialNumber, description, std::move(peer));
    std::lock_guard<std::mutex> lock(m_mutex);
    // A bridge in simulation mode plugs a cutter again and again: kept, every converter it ever
    // had would keep its machine.
    m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                   [](const std::shared_ptr<FakeFtdiDevice>& old) { return old->IsUnplugged(); }),
                    m_devices.end());
    m_devices.push_back(device);
    return device;
}

void FakeFtdiLibrary::Unplug(const std::string& serialNumber)
{
    // This works on a snapshot, so Unplug runs with the library mutex released.
    for (const auto& device : PluggedDevices())
        if (device->SerialNumber() == serialNumber)
            device->Unplug();
}

void FakeFtdiLibrary::FailNextOpens(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Negative counts clamp to zero, so FailNextOpens(-1) cancels any pending failures.
    m_failingOpens = std::max(count, 0);
}

void FakeFtdiLibrary::FailConfiguration(FtdiCall::Kind kind)
{
    std::lock_guard<std::mutex> lock(m_failingConfiguration->mutex);
    m_failingConfiguration->kinds.insert(kind);
}

std::vector<std::shared_ptr<FakeFtdiDevice>> FakeFtdiLibrary::PluggedDevices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<FakeFtdiDevice>> plugged;
    for (const auto& device : m_devices)
        if (!device->IsUnplugged())
            plugged.push_back(device);
    return plugged;
}

int FakeFtdiLibrary::CountDevices()
{
    return static_cast<int>(PluggedDevices().size());
}

std::optional<FtdiDeviceInfo> FakeFtdiLibrary::DeviceAt(int index)
{
    const auto plugged = PluggedDevices();
    // Indexes count only plugged devices: with A, B, C listed and A unplugged, index 0 is B.
    if (index < 0 || static_cast<size_t>(index) >= plugged.size())
        return std::nullopt;
    return FtdiDeviceInfo{plugged[index]->SerialNumber(), plugged[index]->Description()};
}

std::unique_ptr<FtdiHandle> FakeFtdiLibrary::OpenBySerial(const std::string& serialNumber)
{
    bool forcedFailure = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A forced failure is used up even when the serial number matches no device.
        if (m_failingOpens > 0) {
            --m_failingOpens;
            forcedFailure = true;
        }
    }
    std::shared_ptr<FakeFtdiDevice> target;
    // If two plugged devices share a serial number, the later one in the list wins.
    for (const auto& device : PluggedDevices())
        if (device->SerialNumber() == serialNumber)
            target = device;
    // HostOpen fails while the device is already open, so a second open of the same converter is
    // refused and logged as OpenRefused.
    if (forcedFailure || !target || !target->HostOpen()) {
        m_log->Add({FtdiCall::OpenRefused, serialNumber});
        return nullptr;
    }
    m_log->Add({FtdiCall::Open, serialNumber});
    // The lambda captures the shared set, not the library, so handles that outlive the library
    // still work and see later FailConfiguration calls.
    auto fails = [failing = m_failingConfiguration](FtdiCall::Kind kind) {
        std::lock_guard<std::mutex> lock(failing->mutex);
        return failing->kinds.count(kind) > 0;
    };
    return std::make_unique<FakeFtdiHandle>(target, m_log, fails);
}
