// The soak: every simulated machine family driven at once against one bridge for a number of
// minutes (or rounds), printing the bridge's memory, descriptors and threads every minute, failing
// when an operation failed or any of them grew.
//
//   soak_driver --minutes M [--time-scale S]
//   soak_driver --rounds N [--time-scale S]      a short run, one line per round
//   ... --machines NAME,NAME...                   only these machines (names as the run lists them)
//   ... --log-level error|warning|info|debug      the bridge's own log (default warning)
//
// Exit status: 0 passed, 1 failed, 2 could not start, 64 usage, 77 no private PID namespace here.

#include "PidNamespace.h"
#include "SoakDriver.h"

#include <iostream>
#include <sstream>
#include <string>

namespace {

int Usage()
{
    std::cerr << "usage: soak_driver (--minutes M | --rounds N) [--time-scale S] [--machines NAME,...] [--log-level L]" << std::endl;
    return 64;
}

bool PositiveNumber(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    SoakDriver::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--minutes" && PositiveNumber(value, options.minutes))
            continue;
        if (name == "--rounds" && PositiveNumber(value, options.rounds))
            continue;
        if (name == "--machines" && !value.empty()) {
            std::stringstream names(value);
            for (std::string machine; std::getline(names, machine, ',');)
                options.machines.push_back(machine);
            continue;
        }
        if (name == "--log-level" && !value.empty()) {
            options.logLevel = value;
            continue;
        }
        if (name == "--time-scale" && !value.empty()) {
            options.timeScale = value;
            continue;
        }
        return Usage();
    }
    if (argc % 2 == 0 || (options.minutes > 0) == (options.rounds > 0))
        return Usage();

    // The bridge runs in a private PID namespace, as in the end-to-end tests.
    std::string reason;
    if (!PidNamespace::Available(reason)) {
        std::cout << "soak skipped: " << reason << std::endl;
        return 77;
    }
    SoakDriver driver(std::cout);
    return driver.Run(options);
}
