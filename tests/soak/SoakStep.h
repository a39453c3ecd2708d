#pragma once

#include "SoakEvent.h"

#include <functional>
#include <string>

// One operation on one machine, run beside the other machines' operations: it sends what starts
// it, takes the bodies the bridge sends until it has ended, and then checks its result on the
// simulated machine.
struct SoakStep {
    enum class Outcome { Waiting, Succeeded, Failed };

    std::string kind;  // counted under this: "cut", "put", "get", "plug", "unplug"
    std::string detail;  // told with a failure, e.g. the link the operation went over
    // Sends what starts the operation; false, with the reason, when it failed at once.
    std::function<bool(std::string& why)> begin;
    std::function<Outcome(const SoakEvent& event, std::string& why)> take;
    // Once the bridge reported success: whether the machine holds what it should (none: nothing to check).
    std::function<bool(std::string& why)> verify;
};
