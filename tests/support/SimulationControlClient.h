#pragma once

#include <string>
#include <vector>

// A client of the simulation control channel of a running bridge: one command line out, its
// answer back, each command on a connection of its own (the channel closes idle connections).
// Built on the design-client tool's control-socket client.
class SimulationControlClient {
public:
    // Waits until the channel at path takes connections (the bridge is still starting).
    bool Connect(const std::string& path);
    // The answer line; "send failed" or "no answer" when the channel failed.
    std::string Command(const std::string& line);
    // For commands answered "ok N" and N more lines: those lines. Empty, with the first answer line
    // in status, for any other answer.
    std::vector<std::string> CommandLines(const std::string& line, std::string& status);

private:
    std::string m_path;
};
