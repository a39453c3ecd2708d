#include "BridgeLauncher.h"

#include "TestPaths.h"

std::optional<ChildProcess> StartBridge(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{testpaths::BridgeBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess::Start(testpaths::BridgeBinary(), argv,
                               {{"ZERITH_BRIDGE_SETTINGS", testpaths::DevSettingsFile()}});
}
