/*
 * Builds the bridge in dependency order. Build loads and validates the settings, then installs
 * logging, the protocol sleeper, the Linux platform and the helper-backed kernel driver control
 * before anything that uses them is made. It then creates the endpoint, one credentials record
 * shared by the drivers and the handler, and the driver factory with the family drivers. Next it
 * starts simulation mode, which may replace platform services, and last it builds the message
 * handler's parts and the bridge. The composition owns the settings, the factory, the simulation
 * and the bridge, so the settings captured by reference in the simulation callback stay valid.
 */
#include "mac/app/entry/BridgeComposition.h"

#include "mac/ZerithPrivilegedHelper/HelperKernelDriverControl.h"
#include "mac/app/MacZerithBridge.h"
#include "mac/detection/MachineDetectors.h"
#include "mac/messages/MacVexaDriver.h"
#include "mac/security/MacServer.h"
#include "mac/simulation/SimulationMode.h"
#include "mac/simulation/entry/BraskSimulationCommands.h"
#include "mac/simulation/entry/MiravaSimulationCommands.h"
#include "mac/simulation/entry/VexaSimulationCommands.h"
#include "mac/simulation/entry/WandraSimulationCommands.h"
#include "platform/KernelDriverControl.h"
#include "platform/Platform.h"
#include "platform/Sleeper.h"
#include "platform/linux/SystemLogSink.h"
#include "shared/common/BridgeLog.h"
#include "shared/cutting/CutCipherKeys.h"
#include "shared/devices/DeviceManager.h"
#include "shared/devices/DriverFactory.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/MachineFamilies.h"
#include "shared/messages/Credentials.h"
#include "shared/messages/MessageHandler.h"
#include "shared/security/SecuritySettings.h"
#include "shared/security/ServiceEndpoint.h"
#include "shared/transport/FtdUSB.h"

#include <cstdlib>

std::unique_ptr<BridgeComposition> BridgeComposition::Build(const CommandLine& commandLine, std::string& error)
{
    std::unique_ptr<BridgeComposition> composition(new BridgeComposition);
    // A failure yields errors like "bad settings: <path>: <reason>", combining this prefix with
    // the one LoadSettings adds.
    if (!composition->LoadSettings(error)) {
        error = "bad settings: " + error;
        return nullptr;
    }
    const Settings& settings = composition->m_settings;
    LogLevel level = LogLevel::Info;
    // An unknown level leaves Info in place.
    ParseLogLevel(settings.GetOr("log.level", "info"), level);
    InstallLog(std::make_shared<SystemLogSink>("ZerithBridge"), level);
    // strtod gives 0 for a value it cannot read at all.
    InstallProtocolSleeper(
        std::make_shared<ScaledSleeper>(std::strtod(settings.GetOr("time.scale", "1").c_str(), nullptr)));
    InstallLinuxPlatform();
    // The serial cutter's converter is taken from the kernel driver through the privileged helper.
    Platform::Install<KernelDriverControl>(std::make_shared<HelperKernelDriverControl>());

    const ServiceEndpoint endpoint = ServiceEndpoint::FromSettings(settings, commandLine.url, commandLine.https);
    const auto credentials = std::make_shared<Credentials>();
    DriverServices services;
    // Each driver gets a service client of its own: its handshakes run on its own threads.
    services.makeServer = [endpoint]() -> std::shared_ptr<Server> { return std::make_shared<MacServer>(endpoint); };
    services.credentials = credentials;
    services.startedFromSync = commandLine.startedFromSync;
    composition->m_drivers = std::make_shared<DriverFactory>(std::move(services));
    RegisterFamilyDrivers(*composition->m_drivers);

    // The simulated platform replaces some of the services installed above.
    composition->m_simulation = SimulationMode::Start(
        settings, composition->m_drivers, error,
        [&settings](SimulationMode& mode, std::string& why) {
            WandraSimulationCommands::AddTo(mode);
            BraskSimulationCommands::AddTo(mode);
            MiravaSimulationCommands::AddTo(mode);
            return VexaSimulationCommands::AddTo(mode, settings, why);
        });
    // A null mode with an empty error means simulation was not requested; only a reported error
    // stops the build.
    if (!composition->m_simulation && !error.empty()) {
        error = "cannot run on simulated machines: " + error;
        return nullptr;
    }

    MessageHandler::Parts parts;
    parts.startedFromSync = commandLine.startedFromSync;
    parts.linkPort = commandLine.port;
    // The handler gets its own service client, separate from the ones made for the drivers.
    parts.server = std::make_shared<MacServer>(endpoint);
    parts.credentials = credentials;
    // The serial cutter's detector asks an FTDI transport of its own whether a converter is there.
    parts.devices =
        std::make_shared<DeviceManager>(composition->m_drivers, MakeMachineDetectors(std::make_shared<FtdUSB>()));
    parts.serialDriver = std::make_shared<MacVexaDriver>();
    composition->m_bridge = std::make_shared<MacZerithBridge>(commandLine.startedFromSync,
                                                              std::make_shared<MessageHandler>(std::move(parts)));
    return composition;
}

BridgeComposition::~BridgeComposition() = default;

// Runs the file load, bridge validation, security settings and cipher keys in that order, stops at
// the first failure, and prefixes its reason with the file's path.
bool BridgeComposition::LoadSettings(std::string& error)
{
    const std::string path = Settings::DefaultPath();
    if (!m_settings.LoadFile(path, error)) {
        error = path + ": " + error;
        return false;
    }
    if (!ValidateBridgeSettings(m_settings, error) || !LoadSecuritySettings(m_settings, error) ||
        !CutCipherKeys::LoadFromSettings(m_settings, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
