#pragma once

#include "shared/families/mirava/MacMiravaDevice.h"

#include "ScriptedMiravaLink.h"
#include "ScriptedMiravaMachine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The platform driver with its links replaced by a scripted machine: each serial opening and each
// Wi-Fi connection makes a new ScriptedMiravaLink to the same machine. It records what the driver
// tells the client and the device manager through its signals.
class ScriptedMirava : public MacMiravaDevice {
public:
    using Bytes = std::vector<unsigned char>;

    static std::shared_ptr<ScriptedMirava> Make(const char* deviceId = "usb\\vid_20d3&pid_0003",
                                                DriverServices services = {});
    ScriptedMirava(const char* deviceId, const DriverServices& services);

    using MiravaDevice::SetHandshakeRunner;
    // A handshake that asks the machine once and makes the link secure when `succeeds`.
    void UseHandshake(bool succeeds);

    std::shared_ptr<ScriptedMiravaMachine> Machine() const { return m_machine; }
    // Wi-Fi: what the connection attempt yields.
    void SetWifiOutcome(int status, std::string version);
    void SetSerialOpens(bool opens) { m_serialOpens = opens; }
    int SerialOpens() const { return m_serialOpenCount; }
    std::shared_ptr<ScriptedMiravaLink> LastLink() const;

    std::vector<Bytes> ClientMessages() const;
    void ClearClientMessages();
    std::vector<int> Announcements() const;
    std::vector<Bytes> InternalCommands() const;
    int CutRestarts() const { return m_cutRestarts; }
    int Removals() const { return m_removals; }

protected:
    std::shared_ptr<MiravaLink> OpenSerialLink() override;
    std::shared_ptr<MiravaLink> OpenWifiLink(unsigned long address, int* status, std::string* version) override;

private:
    void Connect();

    const std::shared_ptr<ScriptedMiravaMachine> m_machine = std::make_shared<ScriptedMiravaMachine>();
    mutable std::mutex m_mutex;
    std::weak_ptr<ScriptedMiravaLink> m_lastLink;
    std::vector<Bytes> m_client;
    std::vector<int> m_announcements;
    std::vector<Bytes> m_internal;
    std::atomic<int> m_cutRestarts{0};
    std::atomic<int> m_removals{0};
    std::atomic<bool> m_serialOpens{true};
    std::atomic<int> m_serialOpenCount{0};
    int m_wifiStatus = 1;
    std::string m_wifiVersion;
};
