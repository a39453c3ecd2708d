#pragma once

#include <map>
#include <string>

// Writes dir/bridge.conf: the development settings with their file values made absolute, simulation
// on with its control channel at socketPath, and the given settings in place of (or added to) the
// development ones. Returns the file's path.
std::string WriteSimulationSettings(const std::string& dir, const std::string& socketPath,
                                    const std::map<std::string, std::string>& overrides = {});
