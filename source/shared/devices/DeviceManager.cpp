/*
 * Keeps the run's list of machine drivers and turns detector reports, network requests and driver
 * signals into opened, initialised machines and signals for the client. Detector reports arrive
 * through connections made in the constructor and go to AddDevice or DeviceRemoved. AddDevice
 * finds or registers the driver, applies the family's transport mode, opens it and ends in
 * InitializeOrAnnounce. Each driver's own signals are connected in ConnectDevice through a weak
 * pointer and emitted again with the manager as sender. Family-specific choices come from
 * MachineFamily lookups by driver type, and optional driver abilities are found by dynamic_cast to
 * capability interfaces.
 */
#include "shared/devices/DeviceManager.h"

#include "shared/common/BridgeLog.h"

#include "platform/Sleeper.h"
#include "shared/devices/DriverFactory.h"
#include "shared/devices/MachineFamily.h"
#include "shared/devices/capabilities/FirmwareUpgradeLocking.h"
#include "shared/devices/capabilities/HandshakeRestart.h"
#include "shared/devices/capabilities/NetworkMachine.h"
#include "shared/devices/capabilities/SecureSessionReset.h"
#include "shared/devices/capabilities/TransportSetup.h"
#include "shared/devices/detection/DeviceDetector.h"
#include "shared/families/MachineFamilies.h"

#include <chrono>
#include <cstring>

namespace {

// Open tries for a USB machine; a wait of kOpenRetryGap follows each failed try, so a unit that
// never opens costs three tries and about three seconds.
constexpr int kOpenAttempts = 3;
constexpr std::chrono::milliseconds kOpenRetryGap(1000);
constexpr std::chrono::milliseconds kHandshakeSettle(1000);

// False for drivers without the locking capability, so such machines are never held back.
bool UpgradeLocked(const std::shared_ptr<Device>& device)
{
    const auto* locking = dynamic_cast<const FirmwareUpgradeLocking*>(device.get());
    return locking != nullptr && locking->GetFirmwareUpgradeLock();
}

// Drivers without the TransportSetup capability are left as they are; CdcLine only switches CDC
// mode on and leaves the HID setting alone, while Serial and Hid set only the HID flag.
void ApplyTransportMode(const std::shared_ptr<Device>& device, TransportMode mode)
{
    auto* setup = dynamic_cast<TransportSetup*>(device.get());
    if (setup == nullptr)
        return;
    switch (mode) {
    case TransportMode::AsIs:
        break;
    case TransportMode::CdcLine:
        setup->SetUseCDCMode(true);
        break;
    case TransportMode::Serial:
        setup->SetHidMode(false);
        break;
    case TransportMode::Hid:
        setup->SetHidMode(true);
        break;
    }
}

// Null when no family owns the driver's type; every caller then stops.
const MachineFamily* FamilyOf(const std::shared_ptr<Device>& device)
{
    return MachineFamilies::ForDriverType(device->GetDeviceType());
}

}  // namespace

DeviceManager::DeviceManager(std::shared_ptr<DriverFactory> factory,
                             std::vector<std::shared_ptr<DeviceDetector>> detectors)
    : m_factory(std::move(factory)), m_detectors(std::move(detectors))
{
    // Reports reach the manager through its shared ownership; one that arrives while the manager
    // is being destroyed finds none and is dropped.
    for (const auto& detector : m_detectors) {
        // The lambdas hold a raw this; the connections are scoped, so clearing the list in the
        // destructor cuts them.
        m_reportConnections.emplace_back(
            detector->m_addedSignal.connect([this](char* deviceId, Device::DeviceType type) {
                if (const auto self = weak_from_this().lock())
                    self->DeviceAdded(deviceId, type);
            }));
        m_reportConnections.emplace_back(
            detector->m_removedSignal.connect([this](char* deviceId, Device::DeviceType type) {
                if (const auto self = weak_from_this().lock())
                    self->DeviceRemoved(deviceId, type);
            }));
    }
}

DeviceManager::~DeviceManager()
{
    // Disconnect first, so no report can enter the lambdas while the detectors are being released.
    m_reportConnections.clear();
    // The detectors go in the reverse order of their start, as StopDetectors stops them.
    while (!m_detectors.empty())
        m_detectors.pop_back();
}

void DeviceManager::StartDetectors()
{
    for (const auto& detector : m_detectors)
        detector->Start();
}

void DeviceManager::StopDetectors()
{
    for (auto detector = m_detectors.rbegin(); detector != m_detectors.rend(); ++detector)
        (*detector)->Stop();
}

// Matches by family pointer identity; the first detector in list order wins.
std::shared_ptr<DeviceDetector> DeviceManager::DetectorOf(const MachineFamily& family) const
{
    for (const auto& detector : m_detectors)
        if (detector->Family() == &family)
            return detector;
    return nullptr;
}

void DeviceManager::DeviceAdded(char* deviceId, Device::DeviceType type)
{
    AddDevice(deviceId, type, false, 0);
}

void DeviceManager::DeviceRemoved(char* deviceId, Device::DeviceType)
{
    // Lookup by identifier, then by index; an unknown identifier gives -1 and so an empty pointer,
    // and the report is ignored.
    const auto device = GetDevice(GetDevice(deviceId));
    if (!device)
        return;
    LogInfo("machine %d (%s) removed", device->GetDeviceIndex(), deviceId);
    // A running handshake is cancelled first; AddDevice later sees the cancelled flag and waits
    // kHandshakeSettle before reusing the machine.
    if (device->GetHandshakeActive())
        device->CancelHandshake();
    device->Close();
    // Only a machine marked sent is reported gone, and the flag is cleared so a second removal
    // report sends nothing.
    if (device->GetSent()) {
        device->SetSent(false);
        ReportRemoved(device->GetDeviceIndex());
    }
}

void DeviceManager::AddSocketDevice(unsigned long address, Device::DeviceType type)
{
    // Every network machine uses kSocketDeviceId, so a second request finds the entry already
    // registered.
    AddDevice(kSocketDeviceId, type, true, address);
}

void DeviceManager::AddDevice(const char* deviceId, Device::DeviceType type, bool isSocket, unsigned long address)
{
    if (deviceId == nullptr)
        return;
    const MachineFamily* reportedFamily = MachineFamilies::ForReportedType(type);
    // Unknown reported types are dropped, and a network request is dropped unless the family can
    // be reached over the network.
    if (reportedFamily == nullptr || (isSocket && !reportedFamily->ReachableOverNetwork()))
        return;
    // A known identifier reuses its old entry and index; only a new one is registered.
    int index = GetDevice(deviceId);
    if (index < 0) {
        index = RegisterDevice(deviceId, type, *reportedFamily);
        if (index < 0)
            return;
    }
    const auto device = GetDevice(index);
    if (!device)
        return;
    // From here the family is looked up by the driver's type, not by the reported type.
    const MachineFamily* family = FamilyOf(device);
    if (family == nullptr)
        return;
    if (isSocket)
        LogInfo("network machine %d (%s) asked for by the client", index, family->Name());
    else
        LogInfo("machine %d (%s, %s) arrived", index, family->Name(), deviceId);
    bool canOpen = true;
    // WholeAdd ignores the report entirely; Opening lets the machine be announced but skips the
    // open step below.
    if (UpgradeLocked(device)) {
        if (family->UpgradeLock() == UpgradeLockEffect::WholeAdd)
            return;
        if (family->UpgradeLock() == UpgradeLockEffect::Opening)
            canOpen = false;
    }
    // A unit may come back in another presentation (a cutter in its boot loader) under its identifier.
    ApplyTransportMode(device, family->TransportModeFor(deviceId, type));
    // A repeated USB report for a machine already open and sent stops here, after the transport
    // mode is set again; network requests always go on.
    if (device->GetOpened() && device->GetSent() && !isSocket)
        return;

    // Marked sent before opening, so a failed open below still leaves the machine marked sent.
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
            // Stays 1 unless OpenSocket sets it; 3 and 2 are logged as timeout and refusal and
            // RemoveSocketDevice reports them negated (reason 2 gives -2), while 1 reports the
            // machine's index.
            int reason = 1;
            if (network == nullptr || !network->OpenSocket(address, &reason)) {
                LogWarning("network machine %d cannot be reached: %s", index,
                           reason == 3 ? "timed out" : reason == 2 ? "refused" : "failed");
                RemoveSocketDevice(index, reason);
                return;
            }
        } else {
            // Stops as soon as the driver reports itself open; an already open driver is not
            // opened again.
            for (int attempt = 0; !device->GetOpened() && attempt < kOpenAttempts; ++attempt) {
                device->Open();
                if (!device->GetOpened())
                    ProtocolSleep(kOpenRetryGap);
            }
        }
        if (device->GetOpened())
            LogInfo("machine %d (%s) opened", index, family->Name());
        else
            LogWarning("machine %d (%s) could not be opened", index, family->Name());
    }
    // Reached whether or not the open succeeded; InitializeOrAnnounce decides from readiness and
    // the open state.
    InitializeOrAnnounce(device, index);
}

DeviceManager::BusyWhileStarting::BusyWhileStarting(DeviceManager& manager) : m_manager(manager)
{
    ++m_manager.m_busyCount;
}

DeviceManager::BusyWhileStarting::~BusyWhileStarting()
{
    // Only the guard that brings the count to zero emits the signal: with two overlapping
    // start-ups the count goes 2, 1, 0 and the signal fires once.
    if (--m_manager.m_busyCount == 0)
        m_manager.m_busyEndedSignal();
}

void DeviceManager::InitializeOrAnnounce(const std::shared_ptr<Device>& device, int index)
{
    const auto self = weak_from_this().lock();
    if (!self)
        return;
    // The busy guard is released on every return from this block, including the early one when no
    // family is found.
    if (m_readyToAccept) {
        const BusyWhileStarting busy(*this);
        const MachineFamily* family = FamilyOf(device);
        if (family == nullptr)
            return;
        if (family->AnnouncesItselfAfterInitialize())
            device->Initialize();
        else
            m_deviceAddedSignal(self, index, 0);
    } else if (device->GetOpened()) {
        m_deviceAddedSignal(self, index, 0);
    }
}

int DeviceManager::RegisterDevice(const char* deviceId, Device::DeviceType type, const MachineFamily& family)
{
    // No factory, no creator for the driver type, or a creator that makes nothing all give -1, and
    // nothing is appended.
    const auto device = m_factory ? m_factory->Create(family.DriverType(), deviceId) : nullptr;
    if (!device)
        return -1;
    device->SetHardwareVersion(family.HardwareVersionAtCreation(type));
    ApplyTransportMode(device, family.TransportModeFor(deviceId, type));
    int index;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The index is the position at append time; entries are never removed, so it stays valid
        // for the run.
        m_devices.push_back(device);
        index = static_cast<int>(m_devices.size()) - 1;
    }
    // The driver learns its index before its signals are connected.
    device->SetDeviceIndex(index);
    ConnectDevice(device);
    return index;
}

void DeviceManager::ConnectDevice(const std::shared_ptr<Device>& device)
{
    // The manager owns its machines, so their signals hold it weakly.
    const std::weak_ptr<DeviceManager> weak = weak_from_this();
    // Each handler checks the manager on every call and drops the signal once the manager is gone.
    device->m_dataReadSignal.connect([weak](std::shared_ptr<Device> d, int index, unsigned char* data, int len) {
        if (const auto self = weak.lock())
            self->DataRead(std::move(d), index, data, len);
    });
    device->m_cutRestartSignal.connect([weak](std::shared_ptr<Device> d, int index) {
        if (const auto self = weak.lock())
            self->CutRestart(std::move(d), index);
    });
    device->m_deviceRemovedSignal.connect([weak](std::shared_ptr<Device> d, int index) {
        if (const auto self = weak.lock())
            self->DeviceDeviceRemoved(std::move(d), index);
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
    // Unknown or unsent machines give no report, so repeated failures report once until the
    // machine is sent again.
    if (!device || !device->GetSent())
        return;
    device->SetSent(false);
    if (auto* network = dynamic_cast<NetworkMachine*>(device.get()))
        network->SetInPrintCutProcess(false);
    // Example: reason 3 reports -3, while reason 1 reports deviceIndex.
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
    // Linear search by strcmp under the list lock; the lowest matching index is returned.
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
    // The cursor stops at the list's size: with two machines, GetFirstDevice gives entry 0, then
    // GetNextDevice gives entry 1, null, null.
    if (static_cast<size_t>(m_cursor) < m_devices.size())
        ++m_cursor;
    return static_cast<size_t>(m_cursor) < m_devices.size() ? m_devices[static_cast<size_t>(m_cursor)] : nullptr;
}

bool DeviceManager::QueryForDevices(bool force)
{
    bool found = false;
    for (const auto& detector : m_detectors) {
        const MachineFamily* family = detector->Family();
        // The last machine of such a family decides whether its detector is asked; none means ask.
        bool ask = true;
        if (family != nullptr && family->QueriedOnlyWhileUnannounced())
            for (auto device = GetFirstDevice(); device; device = GetNextDevice())
                if (FamilyOf(device) == family)
                    ask = !device->GetSent();
        // Each detector that should be asked is asked, even after an earlier one found a machine;
        // the result is true if any did.
        if (ask && detector->QueryForDevices(force))
            found = true;
    }
    return found;
}

void DeviceManager::ProcessMessage(int deviceIndex, unsigned char* data, int length, bool internal)
{
    const auto device = GetDevice(deviceIndex);
    // A negative length, or a positive one with no data, is dropped; length zero with null data is
    // still routed.
    if (!device || length < 0 || (length > 0 && data == nullptr))
        return;
    const MachineFamily* family = FamilyOf(device);
    if (family == nullptr)
        return;
    const MessageRoute route = family->Route(data, length, internal);
    // An AnnounceInstead route announces the machine again with status 0 and does not deliver the
    // bytes.
    if (route.action == MessageRoute::Action::AnnounceInstead) {
        if (const auto self = weak_from_this().lock())
            m_deviceAddedSignal(self, device->GetDeviceIndex(), 0);
        return;
    }
    device->ProcessMessage(data, length);
    if (!route.requeryDetectorOf)
        return;
    // After delivery another family's detector may be asked to look again, without force; a type
    // with no family or detector does nothing.
    if (const MachineFamily* requeried = MachineFamilies::ForDriverType(*route.requeryDetectorOf))
        if (const auto detector = DetectorOf(*requeried))
            detector->QueryForDevices(false);
}

bool DeviceManager::FirmwareUpdateInProcess()
{
    for (auto device = GetFirstDevice(); device; device = GetNextDevice()) {
        const MachineFamily* family = FamilyOf(device);
        // Only families with an upgrade-lock effect count, and only while the driver reports the
        // lock held.
        if (family != nullptr && family->UpgradeLock() != UpgradeLockEffect::None && UpgradeLocked(device))
            return true;
    }
    return false;
}

void DeviceManager::CloseAllDevices()
{
    // Uses the shared cursor, so it must not overlap another iteration.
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
    // Drivers without the SecureSessionReset capability are skipped.
    for (const auto& device : devices)
        if (auto* reset = dynamic_cast<SecureSessionReset*>(device.get()))
            reset->ForgetSecureSession();
}

void DeviceManager::DataRead(std::shared_ptr<Device>, int deviceIndex, unsigned char* data, int length)
{
    if (const auto self = weak_from_this().lock())
        m_dataReadSignal(self, deviceIndex, data, length);
}

void DeviceManager::DeviceDeviceAdded(std::shared_ptr<Device>, int deviceIndex, int status)
{
    if (const auto self = weak_from_this().lock())
        m_deviceAddedSignal(self, deviceIndex, status);
}

void DeviceManager::DeviceDeviceRemoved(std::shared_ptr<Device>, int deviceIndex)
{
    const auto device = GetDevice(deviceIndex);
    if (!device)
        return;
    // Network machines are closed here and reported only when sent, which clears the flag; other
    // machines are reported every time.
    if (device->GetSocketDevice()) {
        device->Close();
        if (!device->GetSent())
            return;
        device->SetSent(false);
    }
    ReportRemoved(deviceIndex);
}

void DeviceManager::InternalCommand(std::shared_ptr<Device>, unsigned char* data, int length)
{
    if (const auto self = weak_from_this().lock())
        m_internalCommandSignal(self, data, length);
}

void DeviceManager::CutRestart(std::shared_ptr<Device>, int deviceIndex)
{
    const auto device = GetDevice(deviceIndex);
    if (!device)
        return;
    const MachineFamily* family = FamilyOf(device);
    // Only families that opt in and drivers with the HandshakeRestart capability redo the
    // handshake; others ignore the request.
    if (family == nullptr || !family->CutRestartRedoesHandshake())
        return;
    if (auto* restart = dynamic_cast<HandshakeRestart*>(device.get()))
        restart->DoHandshake();
}
