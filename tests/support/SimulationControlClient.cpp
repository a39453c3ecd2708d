#include "SimulationControlClient.h"

#include "SimulationSocketClient.h"

#include <chrono>
#include <optional>
#include <thread>

namespace {

// The bridge answers plug commands once it has opened the machine, which takes a while on a
// loaded computer.
constexpr std::chrono::milliseconds kAnswerTimeout(30000);

}  // namespace

bool SimulationControlClient::Connect(const std::string& path)
{
    m_path = path;
    for (int attempt = 0; attempt < 200; ++attempt) {
        SimulationSocketClient probe;
        std::string error;
        if (probe.Connect(path, error))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the bridge is still starting
    }
    return false;
}

std::string SimulationControlClient::Command(const std::string& line)
{
    SimulationSocketClient channel;
    std::string error;
    if (!channel.Connect(m_path, error))
        return "send failed";
    const std::optional<std::string> answer = channel.Execute(line, kAnswerTimeout, error);
    return answer ? *answer : "no answer";
}

std::vector<std::string> SimulationControlClient::CommandLines(const std::string& line, std::string& status)
{
    std::vector<std::string> lines;
    SimulationSocketClient channel;
    std::string error;
    if (!channel.Connect(m_path, error)) {
        status = "send failed";
        return lines;
    }
    const std::optional<std::string> first = channel.Execute(line, kAnswerTimeout, error);
    status = first ? *first : "no answer";
    const std::string count = status.rfind("ok ", 0) == 0 ? status.substr(3) : "";
    if (!count.empty() && count.size() <= 9 && count.find_first_not_of("0123456789") == std::string::npos) {
        const int n = std::stoi(count);
        for (int i = 0; i < n; ++i) {
            const std::optional<std::string> next = channel.ReadLine(kAnswerTimeout, error);
            lines.push_back(next ? *next : "no answer");
        }
    }
    return lines;
}
