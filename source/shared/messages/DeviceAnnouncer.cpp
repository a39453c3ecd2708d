#include "shared/messages/DeviceAnnouncer.h"

#include "shared/devices/DeviceManager.h"
#include "shared/devices/capabilities/CutterVersionInfo.h"
#include "shared/devices/capabilities/TextVersionInfo.h"
#include "shared/link/FrameCodec.h"

#include <algorithm>

namespace {

// The version text a print-and-cut machine is announced with when the updater started the daemon.
const char* const kSyncVersionText = "0114";

DeviceAnnouncer::Body ControlReply(std::initializer_list<unsigned char> reply)
{
    return framecodec::ControlReply(DeviceAnnouncer::Body(reply));
}

unsigned char Low(int value)
{
    return static_cast<unsigned char>(value & 0xFF);
}

// The second-generation cutter is announced as a cutter.
int ReportedType(Device::DeviceType type)
{
    return type == Device::Brask ? Device::Vexa : type;
}

bool Contains(const char* text, const char* part)
{
    return std::string(text).find(part) != std::string::npos;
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

DeviceAnnouncer::Body DeviceAnnouncer::AddTextBody(int deviceIndex, int status, int hardwareVersion,
                                                   const std::string& version)
{
    const std::size_t n = std::min(version.size(), kMaxVersionText);
    Body body = ControlReply({'D', Low(deviceIndex), Device::Mirava, Low(status), Low(hardwareVersion)});
    body.insert(body.end(), version.begin(), version.begin() + static_cast<std::ptrdiff_t>(n));
    return body;
}

void DeviceAnnouncer::Send(const Body& body)
{
    if (!body.empty() && ClientActive())
        m_channel.send(body.data(), static_cast<int>(body.size()));
}

void DeviceAnnouncer::USBConnectAdded(const std::shared_ptr<DeviceManager>& manager, int deviceIndex)
{
    if (ClientActive()) {
        const auto device = manager ? manager->GetDevice(deviceIndex) : nullptr;
        if (device && !m_channel.stopped())
            Send(ConnectBody(deviceIndex, ReportedType(device->GetDeviceType()), device->GetHardwareVersion()));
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
        Send(RemovalBody(deviceIndex));
        return;
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    Remove(m_pendingConnects, deviceIndex);
    Remove(m_pendingDevices, deviceIndex);
}

void DeviceAnnouncer::SendAddDevice(const std::shared_ptr<DeviceManager>& manager, int deviceIndex, int status)
{
    Send(BuildAddBody(manager, deviceIndex, status));
}

DeviceAnnouncer::Body DeviceAnnouncer::BuildAddBody(const std::shared_ptr<DeviceManager>& manager, int deviceIndex,
                                                      int status)
{
    const auto device = manager ? manager->GetDevice(deviceIndex) : nullptr;
    if (!device)
        return {};
    const char* id = device->GetDeviceID();
    switch (device->GetDeviceType()) {
    case Device::Wandra:
        device->SetHardwareVersion(1);
        return AddBody(deviceIndex, Device::Wandra, status, 1, 1, 0);
    case Device::Vexa: {
        auto* version = dynamic_cast<CutterVersionInfo*>(device.get());
        if (version == nullptr || !version->GetHasVersion()) {
            // A cutter that has not told its version is announced as the first model.
            device->SetHardwareVersion(99);
            if (version != nullptr) {
                version->SetMajorVersion(1);
                version->SetMinorVersion(0);
            }
            status = 0;
        }
        return AddBody(deviceIndex, Device::Vexa, status, device->GetHardwareVersion(),
                        version != nullptr ? version->GetMajorVersion() : 1,
                        version != nullptr ? version->GetMinorVersion() : 0);
    }
    case Device::MiravaHid: {
        const int hardware = Contains(id, "0002") ? 1 : Contains(id, "0004") ? 2 : 3;
        device->SetHardwareVersion(hardware);
        return AddBody(deviceIndex, Device::MiravaHid, status, hardware, 1, 0);
    }
    case Device::Brask: {
        device->SetHardwareVersion(9);
        auto* version = dynamic_cast<CutterVersionInfo*>(device.get());
        if (version == nullptr || !version->GetHasVersion()) {
            if (version != nullptr) {
                version->SetMajorVersion(0);
                version->SetMinorVersion(1);
            }
            status = 0;
        }
        return AddBody(deviceIndex, Device::Vexa, status, 9, version != nullptr ? version->GetMajorVersion() : 0,
                        version != nullptr ? version->GetMinorVersion() : 1);
    }
    case Device::Mirava: {
        int hardware = Contains(id, "0005") ? 2 : Contains(id, "0007") ? 3 : 1;
        device->SetHardwareVersion(hardware);
        auto* version = dynamic_cast<TextVersionInfo*>(device.get());
        std::string text;
        if (m_startedFromSync) {
            text = kSyncVersionText;
        } else {
            if (version != nullptr)
                text = version->GetHasVersion() ? version->GetVersion() : version->ReadVersion();
            // Only this announcement says that the machine did not tell its version.
            if (version == nullptr || !version->GetHasVersion())
                hardware = 98;
        }
        return AddTextBody(deviceIndex, status, hardware, text);
    }
    default:
        return {};
    }
}

void DeviceAnnouncer::ProcessPendingDevices(const std::shared_ptr<DeviceManager>& manager)
{
    if (!manager)
        return;
    // A replay runs machine start-ups whose announcements come back through DeviceAdded, which
    // takes the lock: the lists are walked in a copy.
    const std::vector<int32_t> connects = PendingConnects();
    const std::vector<int32_t> devices = PendingDevices();
    for (const int32_t index : connects) {
        const auto device = manager->GetDevice(index);
        if (device)
            Send(ConnectBody(index, ReportedType(device->GetDeviceType()), device->GetHardwareVersion()));
    }
    for (const int32_t index : devices) {
        const auto device = manager->GetDevice(index);
        if (!device)
            continue;
        const auto type = device->GetDeviceType();
        if (m_channel.authenticated() && !m_startedFromSync && type != Device::Wandra && type != Device::MiravaHid)
            device->Initialize();
        else
            SendAddDevice(manager, index, 2);
    }
}

void DeviceAnnouncer::HoldBackForNextClient(const std::shared_ptr<DeviceManager>& manager)
{
    if (!manager)
        return;
    std::vector<int32_t> open;
    for (int index = 0; index < manager->DeviceCount(); ++index) {
        const auto device = manager->GetDevice(index);
        if (device && device->GetOpened())
            open.push_back(index);
    }
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    for (const int32_t index : open)
        if (std::find(m_pendingDevices.begin(), m_pendingDevices.end(), index) == m_pendingDevices.end())
            m_pendingDevices.push_back(index);
}

std::vector<int32_t> DeviceAnnouncer::PendingConnects() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingConnects;
}

std::vector<int32_t> DeviceAnnouncer::PendingDevices() const
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_pendingDevices;
}
