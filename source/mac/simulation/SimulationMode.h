#pragma once

#include <functional>
#include <memory>
#include <string>

class FakeBus;
class DriverFactory;
class FakeFtdiLibrary;
class Settings;
class SimulationCommands;
class SimulationControl;

// Runs the bridge on simulated machines: with setting simulation.enabled = 1 the fake bus stands in
// for the USB, HID and serial-lookup services, a fake FTDI library for the converters of serial
// cutters and a fake for the privileged helper's kernel-driver requests, and the control channel at simulation.control_socket
// plugs and unplugs simulated units in the running bridge.
class SimulationMode {
public:
    static constexpr const char* kEnabledSetting = "simulation.enabled";
    static constexpr const char* kSocketSetting = "simulation.control_socket";

    // Adds commands before the control channel takes its first line (the table is not locked).
    using Extension = std::function<bool(SimulationMode& mode, std::string& error)>;

    // Null when simulation is off; also null, with the reason in error, when it cannot start.
    // Call after the Linux services are installed: the fake bus replaces some of them. Simulated
    // drivers are registered on the bridge's driver factory.
    static std::unique_ptr<SimulationMode> Start(const Settings& settings, std::shared_ptr<DriverFactory> factory,
                                                 std::string& error, const Extension& extend = Extension());
    ~SimulationMode();

    SimulationCommands& Commands() { return *m_commands; }
    const std::shared_ptr<FakeBus>& Bus() const { return m_bus; }
    const std::shared_ptr<FakeFtdiLibrary>& Ftdi() const { return m_ftdi; }

private:
    SimulationMode() = default;

    // In this order, so that the channel stops before the commands and the bus go.
    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<FakeFtdiLibrary> m_ftdi;
    std::unique_ptr<SimulationCommands> m_commands;
    std::unique_ptr<SimulationControl> m_control;
};
