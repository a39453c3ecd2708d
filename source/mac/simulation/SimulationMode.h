#pragma once

#include <memory>
#include <string>

class FakeBus;
class Settings;
class SimulationCommands;
class SimulationControl;

// Runs the bridge on simulated machines: with setting simulation.enabled = 1 the fake bus stands in
// for the USB, HID and serial-lookup services, and the control channel at simulation.control_socket
// plugs and unplugs simulated units in the running bridge.
class SimulationMode {
public:
    static constexpr const char* kEnabledSetting = "simulation.enabled";
    static constexpr const char* kSocketSetting = "simulation.control_socket";

    // Null when simulation is off; also null, with the reason in error, when it cannot start.
    // Call after the Linux services are installed: the fake bus replaces some of them.
    static std::unique_ptr<SimulationMode> Start(const Settings& settings, std::string& error);
    ~SimulationMode();

    SimulationCommands& Commands() { return *m_commands; }

private:
    SimulationMode() = default;

    // In this order, so that the channel stops before the commands and the bus go.
    std::shared_ptr<FakeBus> m_bus;
    std::unique_ptr<SimulationCommands> m_commands;
    std::unique_ptr<SimulationControl> m_control;
};
