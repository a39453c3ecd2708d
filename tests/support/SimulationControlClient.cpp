#include "SimulationControlClient.h"

#include "SimulationSocketClient.h"
#include "WaitUntil.h"

#include <chrono>
#include <optional>

namespace {

// The bridge answers plug commands once it has opened the machine, which takes a while on a
// loaded computer.
constexpr std::chrono::milliseconds kAnswerTimeout(30000);

}  // namespace

bool SimulationControlClient::Connect(const std::string& path)
{
    m_path = path;
    // The bridge opens its simulation socket once it has started; nothing outside its process
    // announces that.
    return WaitUntil([&] {
        SimulationSocketClient probe;
        std::string error;
        return probe.Connect(path, error);
    });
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
