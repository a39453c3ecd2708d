/*
 * Copies the development settings line by line into dir/bridge.conf. Overridden keys get the new
 * value, and relative values that name an existing file beside the development settings become
 * absolute paths. Keys that no line held are appended at the end.
 */
#include "SimulationSettings.h"

#include "TestPaths.h"

#include <filesystem>
#include <fstream>
#include <sstream>

std::string WriteSimulationSettings(const std::string& dir, const std::string& socketPath,
                                    const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> extra = overrides;
    // Set after copying the overrides, so these two keys always win over a caller's value.
    extra["simulation.enabled"] = "1";
    extra["simulation.control_socket"] = socketPath;

    const std::filesystem::path dev = testpaths::DevSettingsFile();
    std::ifstream in(dev);
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find(" = ");
        if (!line.empty() && line[0] != '#' && equals != std::string::npos) {
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 3);
            const auto replaced = extra.find(key);
            if (replaced != extra.end()) {
                line = key + " = " + replaced->second;
                // Erased once used, so only keys missing from the file reach the append loop, and
                // later lines with the same key are not overridden.
                extra.erase(replaced);
            } else if (!value.empty() && value[0] != '/' && std::filesystem::exists(dev.parent_path() / value)) {
                line = key + " = " + (dev.parent_path() / value).string();
            }
        }
        out << line << "\n";
    }
    for (const auto& setting : extra)
        out << setting.first << " = " << setting.second << "\n";
    const std::string path = dir + "/bridge.conf";
    std::ofstream(path) << out.str();
    return path;
}
