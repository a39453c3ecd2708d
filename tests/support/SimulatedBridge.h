#pragma once

#include "ChildProcess.h"
#include "PidNamespace.h"
#include "SimulationControlClient.h"

#include <map>
#include <optional>
#include <string>

// The bridge in simulation mode, as the end-to-end tests on simulated machines start it: in a
// temporary folder of its own that holds its settings and its control channel, on a free port of
// 127.0.0.1, with the control channel connected. Going away ends the bridge, then removes the folder.
class SimulatedBridge {
public:
    struct Options {
        // "1": started by the updater (the client counts as authenticated, frames travel plain);
        // "0": started by the design client, which logs in with the web service.
        std::string startedBy = "1";
        std::string serviceHost = "service.invalid";
        // In place of, or beside, the development settings (e.g. "time.scale").
        std::map<std::string, std::string> settings;
        // Where to start the bridge: a test's namespace, beside its stand-ins; a new one when null.
        PidNamespace* space = nullptr;
    };

    SimulatedBridge() = default;
    ~SimulatedBridge();
    SimulatedBridge(const SimulatedBridge&) = delete;
    SimulatedBridge& operator=(const SimulatedBridge&) = delete;

    // Once per object; false, with the step that failed in `error`, when the bridge cannot be
    // started or its control channel does not come up.
    bool Start(const Options& options, std::string& error);

    const std::string& Dir() const { return m_dir; }
    int Port() const { return m_port; }
    SimulationControlClient& Control() { return m_control; }
    // The bridge's process; only after a successful Start.
    ChildProcess& Process() { return *m_process; }

private:
    std::string m_dir;
    int m_port = 0;
    std::optional<ChildProcess> m_process;
    SimulationControlClient m_control;
};
