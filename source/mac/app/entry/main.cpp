#include "mac/app/CommandLine.h"
#include "mac/app/MacZerithBridge.h"
#include "mac/app/ProcessSettings.h"
#include "mac/app/TerminationSignalWatcher.h"
#include "shared/common/Settings.h"
#include "platform/Sleeper.h"
#include "shared/cutting/CutCipherKeys.h"
#include "shared/devices/DeviceServerMaker.h"
#include "shared/devices/DriverFactory.h"
#include "shared/families/MachineFamilies.h"
#include "platform/KernelDriverControl.h"
#include "platform/Platform.h"
#include "mac/ZerithPrivilegedHelper/HelperKernelDriverControl.h"
#include "mac/security/MacServer.h"
#include "shared/security/SecuritySettings.h"
#include "mac/simulation/SimulationMode.h"
#include "mac/simulation/entry/VexaSimulationCommands.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kSettingsExitStatus = 3;

bool LoadSettings(std::string& error)
{
    Settings& settings = Settings::Instance();
    const std::string path = Settings::DefaultPath();
    if (!settings.LoadFile(path, error)) {
        error = path + ": " + error;
        return false;
    }
    if (!ValidateBridgeSettings(settings, error) || !LoadSecuritySettings(settings, error) ||
        !CutCipherKeys::LoadFromSettings(settings, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    CommandLine commandLine;
    std::string error;
    if (!ParseCommandLine(argc, argv, commandLine, error)) {
        std::fprintf(stderr, "ZerithBridge: %s\n%s", error.c_str(), CommandLineUsage(argv[0]).c_str());
        return kUsageExitStatus;
    }
    ApplyCommandLine(commandLine);
    // The machine drivers' service clients reach the same host as the handler's.
    MacServer::SetDefaultAddress(url, https);
    InstallDeviceServerMaker([] { return std::make_shared<MacServer>(); });

    if (!LoadSettings(error)) {
        std::fprintf(stderr, "ZerithBridge: bad settings: %s\n", error.c_str());
        return kSettingsExitStatus;
    }
    // A client that vanishes mid-write must cost a failed send, not the process.
    signal(SIGPIPE, SIG_IGN);
    // Before the first thread starts, so that every thread inherits the mask and the termination
    // signals reach only the bridge's watcher, which ends the main loop in order.
    if (!TerminationSignalWatcher::BlockInThisThread())
        std::fprintf(stderr, "ZerithBridge: cannot block the termination signals\n");
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(std::strtod(
        Settings::Instance().GetOr("time.scale", "1").c_str(), nullptr)));
    InstallLinuxPlatform();
    // The serial cutter's converter is taken from the kernel driver through the privileged helper.
    Platform::Install<KernelDriverControl>(std::make_shared<HelperKernelDriverControl>());
    auto factory = std::make_shared<DriverFactory>();
    RegisterFamilyDrivers(*factory);
    // Kept until the process ends: the simulated machines live as long as the bridge.
    const auto simulation = SimulationMode::Start(Settings::Instance(), factory, error, [](SimulationMode& mode, std::string& why) {
        return VexaSimulationCommands::AddTo(mode, Settings::Instance(), why);
    });
    if (!simulation && !error.empty()) {
        std::fprintf(stderr, "ZerithBridge: cannot run on simulated machines: %s\n", error.c_str());
        return kSettingsExitStatus;
    }

    const auto bridge = std::make_shared<MacZerithBridge>(startedFromSync, factory);
    exitCode = bridge->InitInstance();
    if (exitCode != 0) {
        bridge->ExitInstance();
        return exitCode;
    }
    bridge->Run();
    exitCode = bridge->ExitInstance();
    return exitCode;
}
