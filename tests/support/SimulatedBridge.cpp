/*
 * Starts the bridge as a child process with its own temporary folder, settings file written there,
 * a free loopback port and a control socket; the destructor kills the process before it removes
 * the folder. Start sets m_dir, m_port and m_process in that order, so if a step fails, whatever
 * was already made is left for the destructor to clean up.
 */
#include "SimulatedBridge.h"

#include "BridgeLauncher.h"
#include "DesignClient.h"
#include "SimulationSettings.h"

#include <cstdlib>
#include <filesystem>

SimulatedBridge::~SimulatedBridge()
{
    // The bridge still holds its control socket and files in the folder.
    if (m_process)
        m_process->Kill();
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
}

bool SimulatedBridge::Start(const Options& options, std::string& error)
{
    // mkdtemp replaces the trailing XXXXXX in place, so this must be a writable array that ends in
    // those six characters.
    char dir[] = "/tmp/zerith-sim-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        error = "no temporary folder";
        return false;
    }
    m_dir = dir;
    const std::string socket = m_dir + "/control.socket";
    const std::string settings = WriteSimulationSettings(m_dir, socket, options.settings);
    m_port = FreeLoopbackPort();
    if (m_port <= 0) {
        error = "no free port";
        return false;
    }
    const std::vector<std::string> arguments{options.startedBy, options.serviceHost, std::to_string(m_port)};
    const ChildProcess::Environment environment{{"ZERITH_BRIDGE_SETTINGS", settings}};
    m_process = options.space != nullptr ? StartBridge(*options.space, arguments, environment)
                                         : StartBridge(arguments, environment);
    if (!m_process) {
        error = "the bridge did not start";
        return false;
    }
    if (!m_control.Connect(socket)) {
        error = "the control channel did not come up at " + socket;
        return false;
    }
    return true;
}
