/*
 * Sets up simulation mode when the settings enable it. It installs the fake bus, a fake FTDI
 * library and a fake kernel-driver control as platform services, and creates the command table
 * over the bus and the driver factory. It then lets the caller's extension add commands, and only
 * after that opens the control channel, whose handler runs SimulationCommands::Execute.
 */
#include "mac/simulation/SimulationMode.h"

#include "shared/common/Settings.h"
#include "platform/Platform.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeFtdiLibrary.h"
#include "platform/fake/FakeKernelDriverControl.h"
#include "mac/simulation/SimulationCommands.h"
#include "mac/simulation/SimulationControl.h"

std::unique_ptr<SimulationMode> SimulationMode::Start(const Settings& settings,
                                                      std::shared_ptr<DriverFactory> factory, std::string& error,
                                                      const Extension& extend)
{
    // The error is cleared so that a null result with an empty error means simulation is off, not
    // that it failed.
    error.clear();
    if (settings.GetOr(kEnabledSetting, "0") != "1")
        return nullptr;
    const std::string path = settings.GetPath(kSocketSetting);
    if (path.empty()) {
        error = std::string("setting ") + kSocketSetting + " is missing";
        return nullptr;
    }
    std::unique_ptr<SimulationMode> mode(new SimulationMode);
    mode->m_bus = FakeBus::Create();
    mode->m_bus->InstallAsPlatform();
    mode->m_ftdi = std::make_shared<FakeFtdiLibrary>();
    mode->m_ftdi->RecordCalls(false);
    Platform::Install<FtdiLibrary>(mode->m_ftdi);
    // A simulated converter must never make the bridge ask the real helper for the kernel driver.
    Platform::Install<KernelDriverControl>(std::make_shared<FakeKernelDriverControl>());
    mode->m_commands = std::make_unique<SimulationCommands>(mode->m_bus, std::move(factory));
    // The extension runs before Listen, so no command line can reach the table while it is being
    // changed. On failure the extension supplies the error.
    if (extend && !extend(*mode, error))
        return nullptr;
    SimulationCommands* commands = mode->m_commands.get();
    mode->m_control = SimulationControl::Listen(
        path, [commands](const std::string& line) { return commands->Execute(line); }, error);
    if (!mode->m_control)
        return nullptr;
    return mode;
}

SimulationMode::~SimulationMode() = default;
