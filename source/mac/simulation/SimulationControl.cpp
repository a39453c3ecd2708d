#include "simulation/SimulationControl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::unique_ptr<SimulationControl> SimulationControl::Listen(const std::string& path, Handler handler,
                                                             std::string& error)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "control socket path is empty or too long";
        return nullptr;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Only a socket may be replaced: a leftover from an earlier run, never another kind of file.
    struct stat existing {};
    if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        unlink(path.c_str());
    const mode_t oldMask = umask(0177);
    const bool bound = bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int bindErrno = errno;
    umask(oldMask);
    if (!bound || listen(listenFd, 4) != 0) {
        error = path + ": " + std::strerror(bound ? errno : bindErrno);
        close(listenFd);
        return nullptr;
    }
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        close(listenFd);
        unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<SimulationControl>(new SimulationControl(path, listenFd, stopFd, std::move(handler)));
}

SimulationControl::SimulationControl(std::string path, int listenFd, int stopFd, Handler handler)
    : m_path(std::move(path)), m_listenFd(listenFd), m_stopFd(stopFd), m_handler(std::move(handler))
{
    m_thread = std::thread([this] { Serve(); });
}

SimulationControl::~SimulationControl()
{
    const uint64_t one = 1;
    if (write(m_stopFd, &one, sizeof one) < 0) {
        // The counter cannot overflow with one write; nothing else can fail here.
    }
    m_thread.join();
    close(m_listenFd);
    close(m_stopFd);
    unlink(m_path.c_str());
}

bool SimulationControl::WaitReadable(int fd) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && fds[1].revents == 0;
    }
}

void SimulationControl::Serve()
{
    while (WaitReadable(m_listenFd)) {
        const int clientFd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (clientFd < 0)
            continue;
        const bool goOn = ServeClient(clientFd);
        close(clientFd);
        if (!goOn)
            return;
    }
}

bool SimulationControl::ServeClient(int clientFd)
{
    std::string pending;
    char chunk[256];
    for (;;) {
        if (!WaitReadable(clientFd))
            return false;
        const ssize_t got = recv(clientFd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        pending.append(chunk, static_cast<size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const std::string answer = (line.size() > kMaxLine ? "error line too long" : m_handler(line)) + "\n";
            if (send(clientFd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size()))
                return true;
        }
        if (pending.size() > kMaxLine) {
            static const char kTooLong[] = "error line too long\n";
            send(clientFd, kTooLong, sizeof kTooLong - 1, MSG_NOSIGNAL);
            return true;
        }
    }
}
