#pragma once

#include <string>

// The privileged helper's settings, read from the process-wide settings, with their defaults.
namespace HelperSettings {
constexpr char kLabel[] = "helper.label";
constexpr char kUnloadRight[] = "helper.right.unload";
constexpr char kLoadRight[] = "helper.right.load";
constexpr char kSocketDirectory[] = "helper.socket_dir";
constexpr char kSysfsRoot[] = "helper.sysfs_root";
constexpr char kStateFile[] = "helper.state_file";
constexpr char kIdleScale[] = "helper.idle_scale";
constexpr char kUnitDirectory[] = "helper.unit_dir";
constexpr char kShippedHelper[] = "helper.shipped_path";
constexpr char kInstallScript[] = "helper.install_script";

std::string Label();
std::string UnloadRight();
std::string LoadRight();
// Where the helper's listening socket lives ("/var/run" unless set).
std::string SocketDirectory();
std::string SysfsRoot();
// Where the helper remembers the interfaces it took from the kernel driver.
std::string StateFile();
// Factor applied to the helper's time-outs, the idle one and each connection's (1 unless set).
double IdleScale();
std::string UnitDirectory();
// The helper program shipped with the bridge: beside the bridge's own executable unless set.
std::string ShippedHelperPath();
std::string InstallScript();

// A reverse-DNS identifier: letters, digits, '.', '-', '_', not empty and not starting with '.'.
bool IsIdentifier(const std::string& text);
// Checks what the helper program needs to run; on failure says which setting is wrong.
bool Validate(std::string& error);
}  // namespace HelperSettings
