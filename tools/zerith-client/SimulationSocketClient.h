#pragma once

#include <chrono>
#include <optional>
#include <string>

// A connection to the control socket of a bridge in simulation mode: one command line out, one
// answer line back ("ok ..." or "error ...").
class SimulationSocketClient {
public:
    SimulationSocketClient() = default;
    ~SimulationSocketClient();
    SimulationSocketClient(const SimulationSocketClient&) = delete;
    SimulationSocketClient& operator=(const SimulationSocketClient&) = delete;

    bool Connect(const std::string& path, std::string& error);
    // Sends the command and returns its answer line (without the line break); nothing when the
    // command holds a line break, the socket failed or no whole answer came within the timeout.
    std::optional<std::string> Execute(const std::string& command, std::chrono::milliseconds timeout,
                                       std::string& error);
    // The next answer line: the lines after the first of a listing answer.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout, std::string& error);

    // Longest answer line taken; a longer one is a fault of the other side.
    static constexpr size_t kMaxAnswer = 65536;

private:
    int m_fd = -1;
    std::string m_pending;
};
