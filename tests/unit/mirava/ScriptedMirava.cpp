/*
 * Makes a MacMiravaDevice whose serial and Wi-Fi links go to one shared ScriptedMiravaMachine, and
 * records what the device announces. Make builds the device and then connects its signals, which
 * append the client data, status announcements and internal commands under m_mutex, while restarts
 * and removals are counted. The Wi-Fi opening hands back the status and version set by
 * SetWifiOutcome. m_lastLink keeps only a weak reference, so a test never holds a link open.
 */
#include "ScriptedMirava.h"

#include "shared/security/DeviceHandshakeChannel.h"

std::shared_ptr<ScriptedMirava> ScriptedMirava::Make(const char* deviceId, DriverServices services)
{
    auto device = std::make_shared<ScriptedMirava>(deviceId, services);
    // Connect captures `this` in each slot, so it runs on a device that already exists.
    device->Connect();
    return device;
}

ScriptedMirava::ScriptedMirava(const char* deviceId, const DriverServices& services)
    : MacMiravaDevice(deviceId, services)
{
    // Devices start with a handshake that succeeds.
    UseHandshake(true);
}

void ScriptedMirava::Connect()
{
    m_dataReadSignal.connect([this](std::shared_ptr<Device>, int, unsigned char* data, int length) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_client.emplace_back(data, data + length);
    });
    m_deviceAddedSignal.connect([this](std::shared_ptr<Device>, int, int status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_announcements.push_back(status);
    });
    m_internalCommandSignal.connect([this](std::shared_ptr<Device>, unsigned char* data, int length) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_internal.emplace_back(data, data + length);
    });
    m_cutRestartSignal.connect([this](std::shared_ptr<Device>, int) { ++m_cutRestarts; });
    m_deviceRemovedSignal.connect([this](std::shared_ptr<Device>, int) { ++m_removals; });
}

void ScriptedMirava::UseHandshake(bool succeeds)
{
    // The runner writes 16 zero bytes and reads a 16-byte answer, then turns the channel plain
    // and, when `succeeds`, secure again.
    SetHandshakeRunner([succeeds](DeviceHandshakeChannel& channel, const std::atomic<bool>&) {
        const unsigned char hello[16] = {};
        unsigned char answer[16];
        channel.WriteRead(hello, sizeof hello, answer, sizeof answer);
        channel.SetSecure(false);
        if (succeeds)
            channel.SetSecure(true);
        return succeeds;
    });
}

void ScriptedMirava::SetWifiOutcome(int status, std::string version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wifiStatus = status;
    m_wifiVersion = std::move(version);
}

std::shared_ptr<ScriptedMiravaLink> ScriptedMirava::LastLink() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastLink.lock();
}

std::vector<ScriptedMirava::Bytes> ScriptedMirava::ClientMessages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

void ScriptedMirava::ClearClientMessages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_client.clear();
}

std::vector<int> ScriptedMirava::Announcements() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_announcements;
}

std::vector<ScriptedMirava::Bytes> ScriptedMirava::InternalCommands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_internal;
}

std::shared_ptr<MiravaLink> ScriptedMirava::OpenSerialLink()
{
    // A disabled serial port yields no link and leaves the open count as it was.
    if (!m_serialOpens)
        return nullptr;
    ++m_serialOpenCount;
    auto link = std::make_shared<ScriptedMiravaLink>(m_machine, "serial");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastLink = link;
    return link;
}

std::shared_ptr<MiravaLink> ScriptedMirava::OpenWifiLink(unsigned long, int* status, std::string* version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *status = m_wifiStatus;
    *version = m_wifiVersion;
    // Only status 1 yields a link; any other status returns null after reporting the status and
    // version.
    if (m_wifiStatus != 1)
        return nullptr;
    auto link = std::make_shared<ScriptedMiravaLink>(m_machine, "wifi");
    m_lastLink = link;
    return link;
}
