/*
 * Brings up and drives the soak bench in a fixed order. Settings are loaded from the developer
 * settings file first, then the web-service simulator starts, and the bridge is started with the
 * simulator's host. Then the client connects to the bridge's port and logs in as kUser. Afterwards
 * NextEvent sorts each body the client receives, and Lines runs control commands that answer with
 * several lines.
 */
#include "SoakBench.h"

#include "TestPaths.h"

#include "shared/common/Settings.h"

bool SoakBench::Start(const std::string& timeScale, const std::string& logLevel, std::string& error)
{
    if (!Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error))
        return false;
    m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
    if (m_service->Port() <= 0) {
        error = "the web-service simulator did not start";
        return false;
    }
    SimulatedBridge::Options options;
    options.startedBy = "0";
    options.serviceHost = m_service->Host();
    options.settings = {{"time.scale", timeScale}, {"log.level", logLevel}};
    if (!m_bridge.Start(options, error))
        return false;
    if (!m_client.Connect(m_bridge.Port()) || !m_client.LogIn(kUser)) {
        error = "the client could not connect and log in";
        return false;
    }
    return true;
}

bool SoakBench::Reconnect(std::string& error)
{
    m_client.Close();
    if (!m_client.Connect(m_bridge.Port())) {
        error = "the client could not connect again";
        return false;
    }
    if (!m_client.LogIn(kUser)) {
        error = "the client could not log in again";
        return false;
    }
    return true;
}

std::optional<SoakEvent> SoakBench::NextEvent()
{
    const auto body = m_client.NextBody();
    if (!body)
        return std::nullopt;
    SoakEvent event;
    if (body->empty())
        return event;
    // A leading 0xFF marks an announcement, parsed from the whole body; any other first byte is a
    // device index followed by that device's bytes.
    if ((*body)[0] == 0xFF) {
        event.announcement = Announcement::Parse(body->data(), body->size(), true);
        return event;
    }
    event.index = (*body)[0];
    event.body.assign(body->begin() + 1, body->end());
    return event;
}

bool SoakBench::Lines(const std::string& command, std::vector<std::string>& lines, std::string& why)
{
    std::string status;
    lines = m_bridge.Control().CommandLines(command, status);
    // Success is a status beginning with "ok "; any other status, an empty one included, goes into
    // why together with the command.
    if (status.rfind("ok ", 0) == 0)
        return true;
    why = command + ": " + status;
    return false;
}
