#pragma once

#include "ChildProcess.h"
#include "PidNamespace.h"

#include <optional>
#include <string>
#include <vector>

// Starts the built bridge with the development settings (unless the environment names other
// settings) and the given arguments (after argv[0]), in a process group of its own, in a private PID
// namespace of its own: its single-instance rule sees no process outside. Nothing when such a
// namespace cannot be made (the end-to-end tests then skip, see BridgeProcessGuard).
std::optional<ChildProcess> StartBridge(const std::vector<std::string>& arguments,
                                        const ChildProcess::Environment& environment = {});
// The same in the given namespace, beside the stand-ins a single-instance test starts there.
std::optional<ChildProcess> StartBridge(PidNamespace& space, const std::vector<std::string>& arguments,
                                        const ChildProcess::Environment& environment = {});
