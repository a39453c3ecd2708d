#pragma once

#include <string>
#include <vector>

// A client of the simulation control channel of a running bridge: one command line out, its
// answer back.
class SimulationControlClient {
public:
    SimulationControlClient() = default;
    ~SimulationControlClient();
    SimulationControlClient(const SimulationControlClient&) = delete;
    SimulationControlClient& operator=(const SimulationControlClient&) = delete;

    // Connects, retrying while the bridge is still starting.
    bool Connect(const std::string& path);
    // The answer line; "send failed" or "no answer" when the channel failed.
    std::string Command(const std::string& line);
    // For commands answered "ok N" and N more lines: those lines. Empty, with the first answer line
    // in status, for any other answer.
    std::vector<std::string> CommandLines(const std::string& line, std::string& status);

private:
    std::string ReadLine();

    int m_fd = -1;
};
