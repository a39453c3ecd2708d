/*
 * Carries out the bridge's calls to the privileged helper. The two FTDI requests send a dictionary
 * holding only a command name through the helper client, under an authorization whose default
 * rules come from the command set read from settings. Installation first checks, through the
 * platform's HelperInstallSystem, whether the program the service unit starts reports the shipped
 * version and is protected by root. Only when it is not does it run the install script under
 * pkexec. Nothing is kept between calls: each one rereads the settings, the units and the
 * versions.
 */
#include "mac/ZerithPrivilegedHelper/ZerithPrivilegedHelperRequests.h"

#include "mac/ZerithPrivilegedHelper/BASAuthorization.h"
#include "mac/ZerithPrivilegedHelper/BASClient.h"
#include "mac/ZerithPrivilegedHelper/BASWire.h"
#include "mac/ZerithPrivilegedHelper/HelperSettings.h"
#include "mac/ZerithPrivilegedHelper/PrivilegedHelperCommandSet.h"
#include "shared/common/BridgeLog.h"
#include "platform/HelperInstallSystem.h"
#include "platform/Platform.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <sstream>

namespace {

// True only when the transport status and the error carried in the response are both zero; the
// outcome is logged under the command name either way.
bool SendRequest(const char* commandName)
{
    const auto authorization = BASAuthorization::Create();
    if (!authorization) {
        LogWarning("helper request %s not sent: no authorization", commandName);
        return false;
    }
    // The same command set feeds both the default rules and the request's command table, so the
    // two describe the same commands.
    const PrivilegedHelperCommandSet commands = PrivilegedHelperCommandSet::FromSettings();
    BASSetDefaultRules(*authorization, commands.Entries());

    const PlistHandle request(plist_new_dict());
    plist_dict_set_item(request.get(), kBASCommandKey, plist_new_string(commandName));
    plist_t received = nullptr;
    OSStatus status = BASExecuteRequestInHelperTool(*authorization, commands.Entries(), HelperSettings::Label(),
                                                    request.get(), &received);
    // Owning the received dictionary at once ties its release to this scope, whatever the status
    // turned out to be.
    const PlistHandle response(received);
    // A delivered request can still fail in the helper, so a zero transport status is replaced by
    // the helper's own error code.
    if (status == 0)
        status = BASGetErrorFromResponse(response.get());
    // Descriptors the helper may send back are closed, since these requests use none of them.
    if (response)
        BASCloseDescriptorArray(plist_dict_get_item(response.get(), kBASDescriptorArrayKey));
    if (status == 0)
        LogInfo("helper request %s done", commandName);
    else
        LogWarning("helper request %s failed with status %d", commandName, static_cast<int>(status));
    return status == 0;
}

// The program a unit's "ExecStart=" line runs, without systemd's prefix characters.
std::optional<std::string> ExecStartProgram(const std::string& unitText)
{
    // Only the first ExecStart= line counts. For "  ExecStart=-/usr/lib/zh --socket" the prefix
    // '-' is skipped and the text is cut at the first blank, giving "/usr/lib/zh". A relative or
    // empty program gives nothing, and later lines are not searched.
    std::istringstream lines(unitText);
    std::string line;
    while (std::getline(lines, line)) {
        const auto start = line.find_first_not_of(" \t");
        // 10 is the length of "ExecStart=".
        if (start == std::string::npos || line.compare(start, 10, "ExecStart=") != 0)
            continue;
        std::string command = line.substr(start + 10);
        const auto program = command.find_first_not_of("@-:+! \t");
        if (program == std::string::npos)
            return std::nullopt;
        command = command.substr(program);
        command = command.substr(0, command.find_first_of(" \t"));
        if (command.empty() || command[0] != '/')
            return std::nullopt;
        return command;
    }
    return std::nullopt;
}

// Runs "program --version" and requires the whole trimmed output to be one number. "1.4\n" gives
// 1.4, while "1.4.2" stops strtod at ".2" and is rejected.
std::optional<double> ProgramVersion(HelperInstallSystem& system, const std::string& program)
{
    std::string output;
    if (system.Run({program, "--version"}, output) != 0)
        return std::nullopt;
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    char* end = nullptr;
    const double version = std::strtod(output.c_str(), &end);
    // strtod on an empty string stops at its terminating NUL, so empty output is rejected only by
    // the explicit check.
    if (output.empty() || end == nullptr || *end != '\0')
        return std::nullopt;
    return version;
}

// Stands in for the code-signature check: only root can have put the program there or changed it.
bool IsRootProtected(HelperInstallSystem& system, const std::string& path, bool directory)
{
    // Requires owner uid 0 and no group or other write bit: mode 0755 passes, 0775 fails. The type
    // check follows.
    const auto status = system.Status(path);
    if (!status || status->owner != 0 || (status->mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return directory ? S_ISDIR(status->mode) : S_ISREG(status->mode);
}

// Version equality is an exact comparison of doubles. Both units must exist, but only the service
// unit's text is read.
bool IsCurrentHelperInstalled(HelperInstallSystem& system, const std::string& label)
{
    const std::string unitBase = HelperSettings::UnitDirectory() + "/" + label;
    const auto serviceUnit = system.ReadText(unitBase + ".service");
    if (!serviceUnit || !system.Status(unitBase + ".socket"))
        return false;
    const auto installed = ExecStartProgram(*serviceUnit);
    if (!installed)
        return false;
    const auto installedVersion = ProgramVersion(system, *installed);
    const auto shippedVersion = ProgramVersion(system, HelperSettings::ShippedHelperPath());
    if (!installedVersion || !shippedVersion || *installedVersion != *shippedVersion)
        return false;
    // "/usr/lib/zh" gives "/usr/lib". A program directly under the root, "/zh", gives an empty
    // folder, so "/" is checked instead.
    const std::string folder = installed->substr(0, installed->find_last_of('/'));
    return IsRootProtected(system, *installed, false) && IsRootProtected(system, folder.empty() ? "/" : folder, true);
}

}  // namespace

bool zerithPrivilegedHelper_installTool()
{
    return installPrivilegedHelperTool();
}

bool zerithPrivilegedHelper_unloadFtdiKext()
{
    return SendRequest(PrivilegedHelperCommandSet::kUnloadCommand);
}

bool zerithPrivilegedHelper_loadFtdiKext()
{
    return SendRequest(PrivilegedHelperCommandSet::kLoadCommand);
}

// Returns true without prompting when the installed helper is already current. Otherwise it
// prompts, and a failed or refused install is logged and returns false.
bool installPrivilegedHelperTool()
{
    const auto system = Platform::Get<HelperInstallSystem>();
    const std::string label = HelperSettings::Label();
    if (!system || !HelperSettings::IsIdentifier(label))
        return false;
    if (IsCurrentHelperInstalled(*system, label))
        return true;
    std::string error;
    if (!blessHelperWithLabel(label, &error)) {
        LogWarning("privileged helper not installed: %s", error.c_str());
        return false;
    }
    LogInfo("privileged helper installed");
    return true;
}

// Rejects incomplete settings before prompting: the script path must be absolute, and the label
// and both rights must pass the identifier check.
bool blessHelperWithLabel(const std::string& label, std::string* error)
{
    const auto system = Platform::Get<HelperInstallSystem>();
    const std::string script = HelperSettings::InstallScript();
    const std::string unloadRight = HelperSettings::UnloadRight();
    const std::string loadRight = HelperSettings::LoadRight();
    if (!system || script.empty() || script[0] != '/' || !HelperSettings::IsIdentifier(label) ||
        !HelperSettings::IsIdentifier(unloadRight) || !HelperSettings::IsIdentifier(loadRight)) {
        if (error != nullptr)
            *error = "the helper's installation settings are incomplete";
        return false;
    }
    // pkexec asks for an administrator's password; refusing or cancelling gives a non-zero status.
    std::string output;
    // The label, the shipped helper's path and the two rights reach the script as named options.
    const int status = system->Run({"pkexec", script, "--label", label, "--helper", HelperSettings::ShippedHelperPath(),
                                    "--unload-right", unloadRight, "--load-right", loadRight},
                                   output);
    // Only a non-zero status fills error, and only when a place for it was given.
    if (status != 0 && error != nullptr)
        *error = "installing the helper ended with status " + std::to_string(status);
    return status == 0;
}
