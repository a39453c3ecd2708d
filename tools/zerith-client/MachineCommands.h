#pragma once

#include "BodyChannel.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// The tool's machine subcommands (cut, pause, resume, stop, firmware, watch) for a serial cutter.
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
    // authenticates when a login is given, and runs it. Returns the exit status: 0 done, 1 failed
    // (authentication refused included), 2 timed out, 64 usage.
    static int Run(const std::string& name, int port, int argc, char** argv,
                   const std::optional<Login>& login = std::nullopt);
    // The usage lines of all subcommands.
    static void PrintUsage(std::FILE* out);
};
