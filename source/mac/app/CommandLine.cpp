/*
 * Reads argv into a CommandLine. An optional mode of exactly "0" or "1" may come first, then the
 * host and the port; any further argument turns HTTPS on.
 */
#include "mac/app/CommandLine.h"


#include <cstdlib>
#include <cstring>

namespace {

// Leading decimal digits only, 0 when there are none (the way atoi reads it, without its undefined
// behaviour on overflow).
int ReadPort(const char* text)
{
    // "99999999999" clamps to 2147483647, "-5" stays -5 and "abc" gives 0. No range check against
    // valid ports is made here.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > 2147483647LL)
        return 2147483647;
    if (value < -2147483647LL - 1)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& out, std::string& error)
{
    // Defaults, all kept when there are no arguments: no host, the default port, started from the
    // updater, HTTP.
    out = CommandLine{"", kDefaultPort, true, false};
    if (argc <= 1)
        return true;

    // "01" or "2" is not a mode, so it is read as the host.
    const bool modeGiven = std::strcmp(argv[1], "0") == 0 || std::strcmp(argv[1], "1") == 0;
    const int first = modeGiven ? 2 : 1;  // position of the host
    if (argc < first + 2) {
        error = modeGiven ? "the service host and the port are required after the mode"
                          : "the port is required after the service host";
        return false;
    }
    // A host of exactly 511 characters passes; one more fails.
    if (std::strlen(argv[first]) > kUrlCapacity - 1) {
        error = "the service host is longer than " + std::to_string(kUrlCapacity - 1) + " characters";
        return false;
    }
    if (modeGiven)
        out.startedFromSync = std::atoi(argv[1]) != 0;
    out.url = argv[first];
    out.port = ReadPort(argv[first + 1]);
    out.https = argc > first + 2;
    return true;
}

std::string CommandLineUsage(const char* program)
{
    const std::string name = program != nullptr ? program : "ZerithBridge";
    return "usage: " + name + " [0|1] HOST PORT [HTTPS]\n       " + name + "\n";
}
