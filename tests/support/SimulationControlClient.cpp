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

namespace {

int ConnectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

}  // namespace

SimulationControlClient::~SimulationControlClient()
{
    CloseConnection();
}

bool SimulationControlClient::Connect(const std::string& path)
{
    m_path = path;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = ConnectTo(path);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the bridge is still starting
    }
    return false;
}

bool SimulationControlClient::Open(const std::string& line)
{
    CloseConnection();
    m_fd = ConnectTo(m_path);
    const std::string sent = line + "\n";
    return m_fd >= 0 && send(m_fd, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size());
}

void SimulationControlClient::CloseConnection()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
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
    const std::string answer = Open(line) ? ReadLine() : "send failed";
    CloseConnection();
    return answer;
}

std::vector<std::string> SimulationControlClient::CommandLines(const std::string& line, std::string& status)
{
    std::vector<std::string> lines;
    status = Open(line) ? ReadLine() : "send failed";
    const std::string count = status.rfind("ok ", 0) == 0 ? status.substr(3) : "";
    if (!count.empty() && count.size() <= 9 && count.find_first_not_of("0123456789") == std::string::npos) {
        const int n = std::stoi(count);
        for (int i = 0; i < n; ++i)
            lines.push_back(ReadLine());
    }
    CloseConnection();
    return lines;
}
