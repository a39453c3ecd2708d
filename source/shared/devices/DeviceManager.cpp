#include "shared/devices/DeviceManager.h"

#include "platform/Sleeper.h"
#include "mac/detection/MacBraskDeviceDetector.h"
#include "mac/detection/MacMiravaDeviceDetector.h"
#include "mac/detection/MacVexaDeviceDetector.h"
#include "mac/detection/MacWandraDeviceDetector.h"
#include "shared/devices/DriverFactory.h"
#include "shared/devices/capabilities/FirmwareUpgradeLocking.h"
#include "shared/devices/capabilities/HandshakeRestart.h"
#include "shared/devices/capabilities/NetworkMachine.h"
#include "shared/devices/capabilities/SecureSessionReset.h"
#include "shared/devices/capabilities/TransportSetup.h"
#include "shared/transport/FtdUSB.h"

#include <chrono>
#include <cstring>

namespace {

constexpr int kOpenAttempts = 3;
constexpr std::chrono::milliseconds kOpenRetryGap(1000);
constexpr std::chrono::milliseconds kHandshakeSettle(1000);
// The command byte of the print-and-cut machine's secure-enable packet.
constexpr unsigned char kMiravaSecureEnable = 0xAC;

bool UpgradeLocked(const std::shared_ptr<Device>& device)
{
    const auto* locking = dynamic_cast<const FirmwareUpgradeLocking*>(device.get());
    return locking != nullptr && locking->GetFirmwareUpgradeLock();
}

void SetHidMode(const std::shared_ptr<Device>& device, bool on)
{
    if (auto* setup = dynamic_cast<TransportSetup*>(device.get()))
        setup->SetHidMode(on);
}

}  // namespace

DeviceManager::DeviceManager() : DeviceManager(DriverFactory::Instance(), std::make_shared<FtdUSB>()) {}

DeviceManager::DeviceManager(std::shared_ptr<DriverFactory> factory, std::shared_ptr<VexaPresence> vexaPresence)
    : m_factory(std::move(factory))
{
    // Reports reach the manager through its shared ownership; one that arrives while the manager
    // is being destroyed finds none and is dropped.
    const auto connect = [this](DeviceDetector& detector) {
        detector.m_addedSignal.connect([this](char* deviceId, Device::DeviceType type) {
            if (const auto self = weak_from_this().lock())
                self->DeviceAdded(deviceId, type);
        });
        detector.m_removedSignal.connect([this](char* deviceId, Device::DeviceType type) {
            if (const auto self = weak_from_this().lock())
                self->DeviceRemoved(deviceId, type);
        });
    };
    m_vexaDetector = std::make_shared<MacVexaDeviceDetector>(std::move(vexaPresence));
    connect(*m_vexaDetector);
    m_wandraDetector = std::make_shared<MacWandraDeviceDetector>();
    connect(*m_wandraDetector);
    m_miravaDetector = std::make_shared<MacMiravaDeviceDetector>();
    connect(*m_miravaDetector);
    m_braskDetector = std::make_shared<MacBraskDeviceDetector>();
    connect(*m_braskDetector);
}

DeviceManager::~DeviceManager() = default;

void DeviceManager::StartDetectors()
{
    m_vexaDetector->Start();
    m_wandraDetector->Start();
    m_miravaDetector->Start();
    m_braskDetector->Start();
}

void DeviceManager::StopDetectors()
{
    m_braskDetector->Stop();
    m_miravaDetector->Stop();
    m_wandraDetector->Stop();
    m_vexaDetector->Stop();
}

void DeviceManager::DeviceAdded(char* deviceId, Device::DeviceType type)
{
    AddDevice(deviceId, type, false, 0);
}

void DeviceManager::DeviceRemoved(char* deviceId, Device::DeviceType)
{
    const auto device = GetDevice(GetDevice(deviceId));
    if (!device)
        return;
    if (device->GetHandshakeActive())
        device->CancelHandshake();
    device->Close();
    if (device->GetSent()) {
        device->SetSent(false);
        ReportRemoved(device->GetDeviceIndex());
    }
}

void DeviceManager::AddSocketDevice(unsigned long address, Device::DeviceType type)
{
    AddDevice(kSocketDeviceId, type, true, address);
}

void DeviceManager::AddDevice(const char* deviceId, Device::DeviceType type, bool isSocket, unsigned long address)
{
    if (deviceId == nullptr)
        return;
    // Only the print-and-cut machine is reached over the network.
    if (isSocket && type != Device::Mirava)
        return;
    int index = GetDevice(deviceId);
    if (index < 0) {
        index = RegisterDevice(deviceId, type);
        if (index < 0)
            return;
    }
    const auto device = GetDevice(index);
    if (!device)
        return;
    bool canOpen = true;
    if (device->GetDeviceType() == Device::Vexa)
        canOpen = !UpgradeLocked(device);
    if (device->GetDeviceType() == Device::Brask) {
        if (UpgradeLocked(device))
            return;
        // The same cutter is reported as a serial unit, or as an HID unit in its boot loader.
        SetHidMode(device, type == Device::BraskHid);
    }
    if (device->GetOpened() && device->GetSent() && !isSocket)
        return;

    device->SetSent(true);
    if (!isSocket) {
        if (const auto self = weak_from_this().lock())
            m_usbConnectAddedSignal(self, index);
    }
    if (device->GetHandshakeCancelled()) {
        ProtocolSleep(kHandshakeSettle);
        device->ClearHandshakeCancelled();
    }
    if (canOpen) {
        if (isSocket) {
            auto* network = dynamic_cast<NetworkMachine*>(device.get());
            int reason = 1;
            if (network == nullptr || !network->OpenSocket(address, &reason)) {
                RemoveSocketDevice(index, reason);
                return;
            }
        } else {
            for (int attempt = 0; !device->GetOpened() && attempt < kOpenAttempts; ++attempt) {
                device->Open();
                if (!device->GetOpened())
                    ProtocolSleep(kOpenRetryGap);
            }
        }
    }
    InitializeOrAnnounce(device, index);
}

DeviceManager::BusyWhileStarting::BusyWhileStarting(DeviceManager& manager) : m_manager(manager)
{
    ++m_manager.m_busyCount;
}

DeviceManager::BusyWhileStarting::~BusyWhileStarting()
{
    if (--m_manager.m_busyCount == 0)
        m_manager.m_busyEndedSignal();
}

void DeviceManager::InitializeOrAnnounce(const std::shared_ptr<Device>& device, int index)
{
    const auto self = weak_from_this().lock();
    if (!self)
        return;
    if (m_readyToAccept) {
        const BusyWhileStarting busy(*this);
        switch (device->GetDeviceType()) {
        case Device::Vexa:
        case Device::Mirava:
        case Device::Brask:
            // These drivers announce themselves when their start-up is done.
            device->Initialize();
            break;
        case Device::Wandra:
        case Device::MiravaHid:
            m_deviceAddedSignal(self, index, 0);
            break;
        default:
            break;
        }
    } else if (device->GetOpened()) {
        m_deviceAddedSignal(self, index, 0);
    }
}

int DeviceManager::RegisterDevice(const char* deviceId, Device::DeviceType type)
{
    // The second-generation cutter's boot-loader presentation is driven by the cutter's driver.
    const Device::DeviceType driverType = type == Device::BraskHid ? Device::Brask : type;
    const auto device = m_factory ? m_factory->Create(driverType, deviceId) : nullptr;
    if (!device)
        return -1;
    auto* setup = dynamic_cast<TransportSetup*>(device.get());
    switch (type) {
    case Device::Wandra:
        device->SetHardwareVersion(0);
        if (setup != nullptr) {
            if (std::strstr(deviceId, "pid_000c") != nullptr)
                setup->SetUseCDCMode(true);
            else
                setup->SetHidRunLoop(m_wandraDetector->GetWandraHidRunLoop());
        }
        break;
    case Device::Vexa:
    case Device::Mirava:
        device->SetHardwareVersion(99);
        break;
    case Device::MiravaHid:
        device->SetHardwareVersion(99);
        if (setup != nullptr)
            setup->SetHidRunLoop(m_miravaDetector->GetMiravaHidRunLoop());
        break;
    case Device::Brask:
        device->SetHardwareVersion(9);
        if (setup != nullptr)
            setup->SetHidMode(false);
        break;
    case Device::BraskHid:
        device->SetHardwareVersion(99);
        if (setup != nullptr)
            setup->SetHidMode(true);
        break;
    }
    int index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices.push_back(device);
        index = static_cast<int>(m_devices.size()) - 1;
    }
    device->SetDeviceIndex(index);
    ConnectDevice(device);
    return index;
}

void DeviceManager::ConnectDevice(const std::shared_ptr<Device>& device)
{
    // The manager owns its machines, so their signals hold it weakly.
    const std::weak_ptr<DeviceManager> weak = weak_from_this();
    device->m_dataReadSignal.connect([weak](std::shared_ptr<Device> d, char* id, unsigned char* data, int len) {
        if (const auto self = weak.lock())
            self->DataRead(std::move(d), id, data, len);
    });
    device->m_cutRestartSignal.connect([weak](std::shared_ptr<Device> d, char* id) {
        if (const auto self = weak.lock())
            self->CutRestart(std::move(d), id);
    });
    device->m_deviceRemovedSignal.connect([weak](std::shared_ptr<Device> d, char* id, Device::DeviceType type) {
        if (const auto self = weak.lock())
            self->DeviceDeviceRemoved(std::move(d), id, type);
    });
    device->m_deviceAddedSignal.connect([weak](std::shared_ptr<Device> d, int index, int status) {
        if (const auto self = weak.lock())
            self->DeviceDeviceAdded(std::move(d), index, status);
    });
    device->m_internalCommandSignal.connect([weak](std::shared_ptr<Device> d, unsigned char* data, int len) {
        if (const auto self = weak.lock())
            self->InternalCommand(std::move(d), data, len);
    });
}

void DeviceManager::RemoveSocketDevice(int deviceIndex, int reason)
{
    const auto device = GetDevice(deviceIndex);
    if (!device || !device->GetSent())
        return;
    device->SetSent(false);
    if (auto* network = dynamic_cast<NetworkMachine*>(device.get()))
        network->SetInPrintCutProcess(false);
    ReportRemoved(reason == 2 || reason == 3 ? -reason : deviceIndex);
}

void DeviceManager::ReportRemoved(int value)
{
    if (const auto self = weak_from_this().lock())
        m_deviceRemovedSignal(self, value);
}

int DeviceManager::GetDevice(const char* deviceId) const
{
    if (deviceId == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (std::strcmp(m_devices[i]->GetDeviceID(), deviceId) == 0)
            return static_cast<int>(i);
    return -1;
}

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

std::shared_ptr<Device> DeviceManager::GetFirstDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cursor = 0;
    return m_devices.empty() ? nullptr : m_devices.front();
}

std::shared_ptr<Device> DeviceManager::GetNextDevice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (static_cast<size_t>(m_cursor) < m_devices.size())
        ++m_cursor;
    return static_cast<size_t>(m_cursor) < m_devices.size() ? m_devices[static_cast<size_t>(m_cursor)] : nullptr;
}

bool DeviceManager::QueryForDevices(bool force)
{
    // The last machine of a kind decides whether its detector is asked; none means ask.
    bool queryVexa = true;
    bool queryBrask = true;
    for (auto device = GetFirstDevice(); device; device = GetNextDevice()) {
        if (device->GetDeviceType() == Device::Vexa)
            queryVexa = !device->GetSent();
        if (device->GetDeviceType() == Device::Brask)
            queryBrask = !device->GetSent();
    }
    if (queryVexa)
        m_vexaDetector->QueryForDevices(force);
    const bool wandraFound = m_wandraDetector->QueryForDevices(force);
    const bool miravaFound = m_miravaDetector->QueryForDevices(force);
    bool found = wandraFound || miravaFound;
    if (queryBrask && m_braskDetector->QueryForDevices(force))
        found = true;
    return found;
}

void DeviceManager::ProcessMessage(int deviceIndex, unsigned char* data, int length, bool internal)
{
    const auto device = GetDevice(deviceIndex);
    if (!device || length < 0 || (length > 0 && data == nullptr))
        return;
    switch (device->GetDeviceType()) {
    case Device::Wandra:
    case Device::Vexa:
        device->ProcessMessage(data, length);
        break;
    case Device::Mirava:
        if (internal && length >= 2 && data[1] == kMiravaSecureEnable) {
            if (const auto self = weak_from_this().lock())
                m_deviceAddedSignal(self, device->GetDeviceIndex(), 0);
        } else {
            device->ProcessMessage(data, length);
        }
        break;
    case Device::MiravaHid:
    case Device::Brask: {
        const bool requery = length >= 2 && data[0] == 0x01 && data[1] == 0xEF;
        device->ProcessMessage(data, length);
        // The cutter restarts into (or out of) its boot loader and comes back as another unit.
        if (requery)
            m_braskDetector->QueryForDevices(false);
        break;
    }
    default:
        break;
    }
}

bool DeviceManager::FirmwareUpdateInProcess()
{
    for (auto device = GetFirstDevice(); device; device = GetNextDevice()) {
        const auto type = device->GetDeviceType();
        if ((type == Device::Vexa || type == Device::Brask) && UpgradeLocked(device))
            return true;
    }
    return false;
}

void DeviceManager::CloseAllDevices()
{
    for (auto device = GetFirstDevice(); device; device = GetNextDevice())
        device->Close();
}

void DeviceManager::ForgetSecureSessions()
{
    // A copy of the list: the machines are not called under the list lock, and the shared cursor
    // belongs to the main thread.
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        devices = m_devices;
    }
    for (const auto& device : devices)
        if (auto* reset = dynamic_cast<SecureSessionReset*>(device.get()))
            reset->ForgetSecureSession();
}

void DeviceManager::DataRead(std::shared_ptr<Device>, char* deviceId, unsigned char* data, int length)
{
    const int index = GetDevice(deviceId);
    if (index < 0)
        return;
    if (const auto self = weak_from_this().lock())
        m_dataReadSignal(self, index, data, length);
}

void DeviceManager::DeviceDeviceAdded(std::shared_ptr<Device>, int deviceIndex, int status)
{
    if (const auto self = weak_from_this().lock())
        m_deviceAddedSignal(self, deviceIndex, status);
}

void DeviceManager::DeviceDeviceRemoved(std::shared_ptr<Device>, char* deviceId, Device::DeviceType)
{
    const int index = GetDevice(deviceId);
    const auto device = GetDevice(index);
    if (!device)
        return;
    if (device->GetSocketDevice()) {
        device->Close();
        if (!device->GetSent())
            return;
        device->SetSent(false);
    }
    ReportRemoved(index);
}

void DeviceManager::InternalCommand(std::shared_ptr<Device>, unsigned char* data, int length)
{
    if (const auto self = weak_from_this().lock())
        m_internalCommandSignal(self, data, length);
}

void DeviceManager::CutRestart(std::shared_ptr<Device>, char* deviceId)
{
    const auto device = GetDevice(GetDevice(deviceId));
    if (!device || device->GetDeviceType() != Device::Mirava)
        return;
    if (auto* restart = dynamic_cast<HandshakeRestart*>(device.get()))
        restart->DoHandshake();
}
