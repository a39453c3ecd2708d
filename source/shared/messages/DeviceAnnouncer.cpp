/*
 * Turns device manager events into the client's machine notices, and keeps pending lists for a
 * client that is absent or not yet authenticated. The event handlers run on machine and detector
 * threads. Each either sends at once through the channel or records the index under the pending
 * lock. ProcessPendingDevices later replays the lists, and HoldBackForNextClient refills the
 * announcement list when a session ends. Bodies are control replies built from low-byte fields,
 * and the machine's family decides the reported type and the form of the add announcement.
 */
#include "shared/messages/DeviceAnnouncer.h"

#include "shared/common/BridgeLog.h"

#include "shared/devices/DeviceManager.h"
#include "shared/families/MachineFamilies.h"
#include "shared/link/FrameCodec.h"

#include <algorithm>

namespace {

DeviceAnnouncer::Body ControlReply(std::initializer_list<unsigned char> reply)
{
    return framecodec::ControlReply(DeviceAnnouncer::Body(reply));
}

// Keeps only the low 8 bits: 300 becomes 44.
unsigned char Low(int value)
{
    return static_cast<unsigned char>(value & 0xFF);
}

// The type the client is told for a machine: its family's.
int ReportedType(const Device& device)
{
    // A driver type with no family is reported unchanged.
    const MachineFamily* family = MachineFamilies::ForDriverType(device.GetDeviceType());
    return family != nullptr ? family->AnnouncedType() : device.GetDeviceType();
}

// A machine is announced once per replay however often it came and went: a list keeps the order of
// first entries and never takes an index twice.
void AddOnce(std::vector<int32_t>& list, int32_t value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

void Remove(std::vector<int32_t>& list, int32_t value)
{
    // Erases every copy of the value, though AddOnce keeps at most one.
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

DeviceAnnouncer::DeviceAnnouncer(bool startedFromSync, Channel channel)
    : m_startedFromSync(startedFromSync), m_channel(std::move(channel))
{
}

DeviceAnnouncer::Body DeviceAnnouncer::ConnectBody(int deviceIndex, int reportedType, int hardwareVersion)
{
    return ControlReply({'U', Low(deviceIndex), Low(reportedType), Low(hardwareVersion)});
}

DeviceAnnouncer::Body DeviceAnnouncer::RemovalBody(int value)
{
    return ControlReply({'X', Low(value)});
}

DeviceAnnouncer::Body DeviceAnnouncer::AddBody(int deviceIndex, int reportedType, int status, int hardwareVersion,
                                               int major, int minor)
{
    return ControlReply(
        {'D', Low(deviceIndex), Low(reportedType), Low(status), Low(hardwareVersion), Low(major), Low(minor)});
}

DeviceAnnouncer::Body DeviceAnnouncer::AddTextBody(int deviceIndex, int reportedType, int status, int hardwareVersion,
                                                   const std::string& version)
{
    // A version of 200 characters is cut to its first 127; a shorter one is sent whole, with no
    // terminator.
    const std::size_t n = std::min(version.size(), kMaxVersionText);
    Body body = ControlReply({'D', Low(deviceIndex), Low(reportedType), Low(status), Low(hardwareVersion)});
    body.insert(body.end(), version.begin(), version.begin() + static_cast<std::ptrdiff_t>(n));
    return body;
}

void DeviceAnnouncer::Send(const Body& body)
{
    // Nothing is sent for an empty body, such as AddBodyFor returns for an unknown form, or when
    // no client is active.
    if (!body.empty() && ClientActive())
        m_channel.send(body.data(), static_cast<int>(body.size()));
}

void DeviceAnnouncer::USBConnectAdded(const std::shared_ptr<DeviceManager>& manager, int deviceIndex)
{
    // With an active client the notice is sent at once and never queued, so a device that is gone
    // or a stopping daemon drops it; only the inactive case queues.
    if (ClientActive()) {
        const auto device = manager ? manager->GetDevice(deviceIndex) : nullptr;
        if (device && !m_channel.stopped())
            Send(ConnectBody(deviceIndex, ReportedType(*device), device->GetHardwareVersion()));
        return;
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    AddOnce(m_pendingConnects, deviceIndex);
}

void DeviceAnnouncer::DeviceAdded(const std::shared_ptr<DeviceManager>& manager, int deviceIndex, int status)
{
    if (m_channel.stopped())
        return;
    if (ClientActive()) {
        SendAddDevice(manager, deviceIndex, status);
        // A client that authenticates later hears of the machine again, then in its session.
        if (m_channel.authenticated())
            return;
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    AddOnce(m_pendingDevices, deviceIndex);
}

void DeviceAnnouncer::DeviceRemoved(const std::shared_ptr<DeviceManager>&, int deviceIndex)
{
    if (m_channel.stopped())
        return;
    if (ClientActive()) {
        // With an active client only the removal notice goes out, and the pending lists keep the
        // index.
        Send(RemovalBody(deviceIndex));
        return;
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // With no client the index leaves both lists, and no notice is stored.
    Remove(m_pendingConnects, deviceIndex);
    Remove(m_pendingDevices, deviceIndex);
}

void DeviceAnnouncer::SendAddDevice(const std::shared_ptr<DeviceManager>& manager, int deviceIndex, int status)
{
    const auto device = manager ? manager->GetDevice(deviceIndex) : nullptr;
    // A missing device, or a driver type without a family, sends nothing and logs nothing.
    if (!device)
        return;
    const MachineFamily* family = MachineFamilies::ForDriverType(device->GetDeviceType());
    if (family == nullptr)
        return;
    // Settled whether or not a client hears it: later notices show what the machine was announced with.
    const MachineAnnouncement announcement = family->SettleAnnouncement(*device, status, m_startedFromSync);
    LogInfo("machine %d (%s) announced with status %d", deviceIndex, family->Name(), announcement.status);
    Send(AddBodyFor(deviceIndex, announcement));
}

DeviceAnnouncer::Body DeviceAnnouncer::AddBodyFor(int deviceIndex, const MachineAnnouncement& announcement)
{
    switch (announcement.form) {
    case MachineAnnouncement::Form::Versions:
        return AddBody(deviceIndex, announcement.reportedType, announcement.status, announcement.hardwareVersion,
                        announcement.major, announcement.minor);
    case MachineAnnouncement::Form::VersionText:
        return AddTextBody(deviceIndex, announcement.reportedType, announcement.status, announcement.hardwareVersion,
                            announcement.versionText);
    }
    // Reached only for a form outside the two handled; Send drops the empty body.
    return {};
}

void DeviceAnnouncer::ProcessPendingDevices(const std::shared_ptr<DeviceManager>& manager)
{
    if (!manager)
        return;
    // A replay runs machine start-ups whose announcements come back through DeviceAdded, which
    // takes the lock: the lists are walked in a copy.
    const std::vector<int32_t> connects = PendingConnects();
    const std::vector<int32_t> devices = PendingDevices();
    // Connect notices for devices that are gone by now are skipped, but their indices stay in the
    // list.
    for (const int32_t index : connects) {
        const auto device = manager->GetDevice(index);
        if (device)
            Send(ConnectBody(index, ReportedType(*device), device->GetHardwareVersion()));
    }
    for (const int32_t index : devices) {
        const auto device = manager->GetDevice(index);
        if (!device)
            continue;
        const MachineFamily* family = MachineFamilies::ForDriverType(device->GetDeviceType());
        // A start-up replaces the announcement only when all three hold: the client is
        // authenticated, the daemon did not start from sync, and the family announces itself.
        // Every other case is announced with status 2.
        const bool announcesItself = family != nullptr && family->AnnouncesItselfAfterInitialize();
        if (m_channel.authenticated() && !m_startedFromSync && announcesItself)
            device->Initialize();
        else
            SendAddDevice(manager, index, 2);
    }
}

void DeviceAnnouncer::HoldBackForNextClient(const std::shared_ptr<DeviceManager>& manager)
{
    if (!manager)
        return;
    // Open devices are collected before the lock is taken, so the manager is never called with it
    // held.
    std::vector<int32_t> open;
    for (int index = 0; index < manager->DeviceCount(); ++index) {
        const auto device = manager->GetDevice(index);
        if (device && device->GetOpened())
            open.push_back(index);
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // Indices already pending keep their place, and new ones are appended in index order.
    for (const int32_t index : open)
        if (std::find(m_pendingDevices.begin(), m_pendingDevices.end(), index) == m_pendingDevices.end())
            m_pendingDevices.push_back(index);
}

std::vector<int32_t> DeviceAnnouncer::PendingConnects() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // Returns a copy, so callers can walk it without holding the lock.
    return m_pendingConnects;
}

std::vector<int32_t> DeviceAnnouncer::PendingDevices() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingDevices;
}
