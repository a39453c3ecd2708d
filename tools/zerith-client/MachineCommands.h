#pragma once

#include "BodyChannel.h"

#include <cstdio>
#include <string>

// The tool's machine subcommands (cut, pause, resume, stop, firmware, watch) for a serial cutter.
class MachineCommands {
public:
    // True when name is one of the subcommands.
    static bool Handles(const std::string& name);
    // Parses the subcommand's options (args after its name), connects to the bridge on 127.0.0.1
    // and runs it. Returns the exit status: 0 done, 1 failed, 2 timed out, 64 usage.
    static int Run(const std::string& name, int port, int argc, char** argv);
    // The usage lines of all subcommands.
    static void PrintUsage(std::FILE* out);
};
