#pragma once

#include "ServiceSimulator.h"
#include "SessionClient.h"
#include "SimulatedBridge.h"
#include "SoakEvent.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the soak runs against: the web-service simulator, the bridge in simulation mode started by
// the design client, with protocol time scaled, and the design client logged in with a session.
class SoakBench {
public:
    static constexpr std::chrono::seconds kFrameTimeout{30};
    static constexpr uint32_t kUser = 7;

    SoakBench() = default;
    SoakBench(const SoakBench&) = delete;
    SoakBench& operator=(const SoakBench&) = delete;

    // False, with the step that failed, when the service, the bridge or the login did not come up.
    bool Start(const std::string& timeScale, const std::string& logLevel, std::string& error);
    // The client leaves and a new one connects and logs in.
    bool Reconnect(std::string& error);

    // The next body from the bridge, sorted; nothing when none came within the frame time-out.
    std::optional<SoakEvent> NextEvent();

    // A control command's answer line.
    std::string Command(const std::string& line) { return m_bridge.Control().Command(line); }
    // The lines of a command answered "ok N" and N lines; false, with the answer, for any other.
    bool Lines(const std::string& command, std::vector<std::string>& lines, std::string& why);

    SessionClient& Client() { return m_client; }
    std::string LocalPath(const std::string& name) const { return m_bridge.Dir() + "/" + name; }
    int BridgePid() { return m_bridge.Process().Pid(); }
    // The bridge's exit status once it has ended.
    std::optional<int> BridgeExit() { return m_bridge.Process().WaitExit(std::chrono::milliseconds(0)); }

private:
    std::unique_ptr<ServiceSimulator> m_service;
    SimulatedBridge m_bridge;
    SessionClient m_client{kFrameTimeout};
};
