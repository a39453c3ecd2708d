#pragma once

#include "ServiceSimulator.h"
#include "SimulatedBridge.h"

#include <memory>
#include <string>

// The bridge as the design client starts it, on the simulated web service, with protocol times
// scaled down: where an end-to-end test's client can log in and talk through the session cipher.
// The development settings must be loaded first; the service outlives the bridge.
class ServicedBridge {
public:
    // Once per object; false, with the step that failed in `error`, when the service or the bridge
    // does not come up.
    bool Start(std::string& error);

    SimulatedBridge& Bridge() { return m_bridge; }

private:
    std::unique_ptr<ServiceSimulator> m_service;
    SimulatedBridge m_bridge;
};
