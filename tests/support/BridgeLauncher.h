#pragma once

#include "ChildProcess.h"

#include <optional>
#include <string>
#include <vector>

// Starts the built bridge with the development settings and the given arguments (after argv[0]),
// in a process group of its own.
std::optional<ChildProcess> StartBridge(const std::vector<std::string>& arguments);
