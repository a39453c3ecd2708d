/*
 * Starts the simulated web service first, then the bridge, pointed at the service's host with a
 * time scale of 0.1.
 */
#include "ServicedBridge.h"

#include "shared/common/Settings.h"

bool ServicedBridge::Start(std::string& error)
{
    m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
    // A port of 0 means the service did not start.
    if (m_service->Port() == 0) {
        error = "the simulated web service did not start";
        return false;
    }
    SimulatedBridge::Options options;
    options.startedBy = "0";
    options.serviceHost = m_service->Host();
    options.settings = {{"time.scale", "0.1"}};
    return m_bridge.Start(options, error);
}
