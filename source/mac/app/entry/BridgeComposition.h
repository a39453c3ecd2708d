#pragma once

#include "mac/app/CommandLine.h"
#include "shared/common/Settings.h"

#include <memory>
#include <string>

class DriverFactory;
class MacZerithBridge;
class SimulationMode;

// The one place that builds the bridge. From the command line it reads the settings file, installs
// the protocol sleeper and the platform services (the simulated ones too when the settings ask for
// them), and makes the web-service endpoint and clients, the session's credentials record, the
// driver factory with every machine family's driver, the detectors, the device manager and the
// message handler, handing each class what it uses. Nothing of it lives in a global.
class BridgeComposition {
public:
    // Exit statuses of a bridge that cannot be built.
    static constexpr int kSettingsExitStatus = 3;

    // Null, with the reason in error, when the settings are missing or malformed or the simulated
    // machines cannot start.
    static std::unique_ptr<BridgeComposition> Build(const CommandLine& commandLine, std::string& error);
    ~BridgeComposition();

    MacZerithBridge& Bridge() { return *m_bridge; }

private:
    BridgeComposition() = default;
    bool LoadSettings(std::string& error);

    Settings m_settings;
    std::shared_ptr<DriverFactory> m_drivers;
    // Kept as long as the bridge: simulated machines live as long as the program.
    std::unique_ptr<SimulationMode> m_simulation;
    std::shared_ptr<MacZerithBridge> m_bridge;
};
