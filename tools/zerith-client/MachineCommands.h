#pragma once

#include "BodyChannel.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The tool's commands that run over a body channel (plain, or encrypted after authentication):
// the machines' words (cut, pause, resume, stop, firmware, the handheld designer's transfers and
// words, raw bytes), the device listing and the network machines' connect and disconnect.
class MachineCommands {
public:
    // True when name is one of the subcommands.
    static bool Handles(const std::string& name);
    // The client authentication a subcommand runs first; its bodies then travel encrypted.
    struct Login {
        uint32_t user = 0;
        clientframing::Bytes keyBlob;
        std::chrono::milliseconds timeout{10000};
    };
    // Parses the subcommand's options (args after its name), connects to the bridge on 127.0.0.1,
    // authenticates when a login is given, and runs it. Returns an ExitStatus. progress: draw
    // progress lines on standard error.
    static int Run(const std::string& name, int port, int argc, char** argv,
                   const std::optional<Login>& login = std::nullopt, bool progress = false);
};
