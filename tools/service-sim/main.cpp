// The web-service simulator by hand: service-sim [--https] [--port N] [--settings FILE]
// Serves until interrupted; prints the port and, with --https, the certificate to trust.
#include "ServiceSimulator.h"

#include "shared/common/Settings.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    bool https = false;
    unsigned short port = 0;
    std::string settingsFile = Settings::DefaultPath();
    // Any unknown argument, or --port or --settings given as the last argument with no value,
    // prints the usage line and exits with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--https") == 0) {
            https = true;
        } else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            // There is no check of the parsed text, so a value that is not a number gives 0, the
            // same as leaving --port out.
            port = static_cast<unsigned short>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc) {
            settingsFile = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--https] [--port N] [--settings FILE]\n", argv[0]);
            return 2;
        }
    }
    Settings settings;
    std::string error;
    // A settings file that fails to load ends the program with status 1 and the loader's own error
    // text.
    if (!settings.LoadFile(settingsFile, error)) {
        std::fprintf(stderr, "service-sim: %s\n", error.c_str());
        return 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before any thread, so sigwait sees them
    try {
        ServiceSimulator::Options options = ServiceSimulator::Options::FromSettings(settings, https);
        options.port = port;
        ServiceSimulator simulator(options);
        std::printf("service-sim: listening on %s://%s%s\n", https ? "https" : "http", simulator.Host().c_str(),
                    ServiceSimulator::kServicePath);
        if (https)
            std::printf("service-sim: trust %s\n", simulator.CaFile().c_str());
        // The flush lets a script reading from a pipe see the port and the CA path at once, even
        // when stdout is fully buffered.
        std::fflush(stdout);
        int signal = 0;
        // Waits until SIGINT or SIGTERM arrives; leaving the try block then destroys the simulator
        // before main returns 0.
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "service-sim: %s\n", failure.what());
        return 1;
    }
    return 0;
}
