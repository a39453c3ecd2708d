#include "SimulationControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The bridge answers plug commands once it has opened the machine, which takes a while on a
// loaded computer.
constexpr int kAnswerTimeoutMs = 30000;

}  // namespace

SimulationControlClient::~SimulationControlClient()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool SimulationControlClient::Connect(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return true;
        close(m_fd);
        m_fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the bridge is still starting
    }
    return false;
}

std::string SimulationControlClient::ReadLine()
{
    std::string answer;
    char c;
    pollfd fd{m_fd, POLLIN, 0};
    while (poll(&fd, 1, kAnswerTimeoutMs) == 1 && recv(m_fd, &c, 1, 0) == 1) {
        if (c == '\n')
            return answer;
        answer += c;
    }
    return "no answer";
}

std::string SimulationControlClient::Command(const std::string& line)
{
    const std::string sent = line + "\n";
    if (m_fd < 0 || send(m_fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size()))
        return "send failed";
    return ReadLine();
}

std::vector<std::string> SimulationControlClient::CommandLines(const std::string& line, std::string& status)
{
    status = Command(line);
    std::vector<std::string> lines;
    if (status.rfind("ok ", 0) != 0)
        return lines;
    const std::string count = status.substr(3);
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos)
        return lines;
    const int n = std::stoi(count);
    for (int i = 0; i < n; ++i)
        lines.push_back(ReadLine());
    return lines;
}
