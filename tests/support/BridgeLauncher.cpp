/*
 * Starts the built bridge binary inside a private PID namespace, either a fresh one or one the
 * caller already holds, with the development settings file put in its environment.
 */
#include "BridgeLauncher.h"

#include "TestPaths.h"

std::optional<ChildProcess> StartBridge(const std::vector<std::string>& arguments,
                                        const ChildProcess::Environment& environment)
{
    std::string reason;
    // The reason for a failure is dropped; the caller only sees an empty result.
    const auto space = PidNamespace::Create(reason);
    if (!space)
        return std::nullopt;
    // The process keeps its namespace alive.
    return StartBridge(*space, arguments, environment);
}

std::optional<ChildProcess> StartBridge(PidNamespace& space, const std::vector<std::string>& arguments,
                                        const ChildProcess::Environment& environment)
{
    // argv[0] is the binary's path, followed by the caller's arguments.
    std::vector<std::string> argv{testpaths::BridgeBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The settings entry comes first, and the caller's entries follow it, so a
    // ZERITH_BRIDGE_SETTINGS of the caller's own comes later.
    ChildProcess::Environment settings{{"ZERITH_BRIDGE_SETTINGS", testpaths::DevSettingsFile()}};
    settings.insert(settings.end(), environment.begin(), environment.end());
    return space.Start(testpaths::BridgeBinary(), argv, settings);
}
