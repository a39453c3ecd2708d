/*
 * Serves a UNIX stream socket on a thread of its own. Listen creates and binds the socket and an
 * eventfd, and the private constructor starts Serve, which polls the stop eventfd, the listening
 * socket and every client in one loop. Each Connection collects bytes until it has a full line,
 * hands that line to the handler, and must send the whole answer before it reads again, so
 * commands run one at a time on that thread. Connections are dropped when finished, on socket
 * errors, or once idle past the time-out. The destructor signals the eventfd, joins the thread,
 * then closes the descriptors and removes the socket file.
 */
#include "mac/simulation/SimulationControl.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

std::unique_ptr<SimulationControl> SimulationControl::Listen(const std::string& path, Handler handler,
                                                             std::string& error, std::chrono::milliseconds idleTimeout)
{
    sockaddr_un address{};
    // sun_path needs room for the terminating NUL, which the memcpy below copies along with the
    // path.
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
    // lstat does not follow a symbolic link, so a link at path is left alone and bind then fails
    // on the existing name.
    if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode))
        unlink(path.c_str());
    // With mask 0177, the socket file that bind creates gets mode 0600; the old mask is restored
    // right after.
    const mode_t oldMask = umask(0177);
    const bool bound = bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int bindErrno = errno;
    umask(oldMask);
    if (!bound || listen(listenFd, 4) != 0) {
        // If bind succeeded, the failure came from listen and errno holds it. Otherwise the errno
        // saved right after bind is reported.
        error = path + ": " + std::strerror(bound ? errno : bindErrno);
        close(listenFd);
        return nullptr;
    }
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        close(listenFd);
        // bind has already created the socket file, so it is removed here.
        unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<SimulationControl>(
        new SimulationControl(path, listenFd, stopFd, std::move(handler), idleTimeout));
}

// One client of the channel: the bytes of its next command line, the answer it has not taken yet,
// and when it last made progress.
class SimulationControl::Connection {
public:
    using Clock = std::chrono::steady_clock;

    explicit Connection(int fd) : m_fd(fd), m_lastProgress(Clock::now()) {}
    ~Connection() { close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return m_fd; }
    // Idle time is measured from the last byte received or sent, not from when the connection
    // started.
    Clock::time_point Deadline(std::chrono::milliseconds idleTimeout) const { return m_lastProgress + idleTimeout; }
    // Reads only while no answer waits, so a client that never reads cannot make the answers pile up.
    short Events() const { return m_answer.empty() ? POLLIN : POLLOUT; }
    // A client that has closed its end is kept until its last answer has gone out.
    bool Finished() const { return m_closing && m_answer.empty(); }

    // Takes what arrived and answers the complete lines, one at a time. False when the connection
    // is to be dropped at once.
    bool Receive(const Handler& handler)
    {
        char chunk[256];
        // At most 256 bytes are read per wake. Anything further stays in the socket, and poll
        // reports it again.
        const ssize_t got = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0)
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (got == 0) {
            m_closing = true;  // the answers already due are still sent
            return true;
        }
        m_lastProgress = Clock::now();
        m_pending.append(chunk, static_cast<size_t>(got));
        // Only one line is answered per call. Further complete lines wait in m_pending until Send
        // has delivered this answer.
        AnswerNextLine(handler);
        return true;
    }

    // Sends what the socket takes of the answer. False when the connection is to be dropped.
    bool Send(const Handler& handler)
    {
        const ssize_t sent = send(m_fd, m_answer.data(), m_answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
            return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        m_lastProgress = Clock::now();
        // After a partial send, the rest of the answer waits for the next POLLOUT.
        m_answer.erase(0, static_cast<size_t>(sent));
        if (m_answer.empty())
            AnswerNextLine(handler);
        return true;
    }

private:
    void AnswerNextLine(const Handler& handler)
    {
        const std::size_t end = m_pending.find('\n');
        if (end == std::string::npos) {
            // With no line end, more than kMaxLine bytes can never form an accepted line, so the
            // client gets the error answer and is then closed.
            if (m_pending.size() > kMaxLine) {
                m_answer = "error line too long\n";
                m_pending.clear();
                m_closing = true;
            }
            return;
        }
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        // CRLF line ends are accepted. For example, pending "plug usb 20d3 0009 A1\r\nunp" yields
        // the line "plug usb 20d3 0009 A1" and leaves "unp" pending.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line can exceed kMaxLine here when its newline arrived in the same chunk that crossed
        // the limit. That connection gets the error answer but stays open.
        m_answer = (line.size() > kMaxLine ? "error line too long" : handler(line)) + "\n";
    }

    const int m_fd;
    Clock::time_point m_lastProgress;
    std::string m_pending;
    std::string m_answer;
    bool m_closing = false;
};

SimulationControl::SimulationControl(std::string path, int listenFd, int stopFd, Handler handler,
                                     std::chrono::milliseconds idleTimeout)
    : m_path(std::move(path)), m_listenFd(listenFd), m_stopFd(stopFd), m_handler(std::move(handler)),
      m_idleTimeout(idleTimeout)
{
    // The thread is started last, after every member it reads has been set.
    m_thread = std::thread([this] { Serve(); });
}

SimulationControl::~SimulationControl()
{
    const uint64_t one = 1;
    // Any nonzero count makes the eventfd readable, which wakes Serve's poll.
    if (write(m_stopFd, &one, sizeof one) < 0) {
        // The counter cannot overflow with one write; nothing else can fail here.
    }
    m_thread.join();
    close(m_listenFd);
    close(m_stopFd);
    // The thread was joined first, so Serve no longer polls the descriptors being closed here.
    unlink(m_path.c_str());
}

void SimulationControl::Serve()
{
    std::list<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;
    for (;;) {
        const auto now = Connection::Clock::now();
        // Connections are pruned before each poll, so a timed-out connection is closed even when
        // no descriptor became ready.
        connections.remove_if([&](const std::unique_ptr<Connection>& connection) {
            return connection->Finished() || connection->Deadline(m_idleTimeout) <= now;
        });
        auto wake = now + m_idleTimeout;
        // At the client limit, the listening socket is polled for no events. New clients then wait
        // in its backlog of 4 until a slot frees.
        const short acceptEvents = connections.size() < kMaxClients ? POLLIN : 0;
        fds.assign({{m_stopFd, POLLIN, 0}, {m_listenFd, acceptEvents, 0}});
        for (const auto& connection : connections) {
            fds.push_back({connection->Fd(), connection->Events(), 0});
            wake = std::min(wake, connection->Deadline(m_idleTimeout));
        }
        // The wait is rounded up so poll does not return just before the earliest deadline and
        // spin. A deadline already past gives a wait of 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait.count(), 0)));
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;  // a time-out is handled at the top
        // Any event on the stop eventfd ends the thread. The local list of connections is then
        // destroyed, which closes every client.
        if (fds[0].revents != 0)
            return;
        // Entries from fds[2] onward follow the list in order, since both were built from it in
        // the same pass.
        std::size_t index = 2;
        for (auto it = connections.begin(); it != connections.end(); ++index) {
            const short events = fds[index].revents;
            bool keep = true;
            // Errors drop the client. POLLOUT is tested before input because a client with an
            // answer pending was polled for output only.
            if (events & (POLLERR | POLLNVAL))
                keep = false;
            else if (events & POLLOUT)
                keep = (*it)->Send(m_handler);
            else if (events & (POLLIN | POLLHUP))
                keep = (*it)->Receive(m_handler);
            // erase returns the next element, so the list iterator and the fds index stay in step.
            it = keep ? std::next(it) : connections.erase(it);
        }
        // The accept happens after the loop, so the new connection, which has no entry in this
        // round's fds, is never indexed against it.
        if (fds[1].revents & POLLIN) {
            const int clientFd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (clientFd >= 0)
                connections.push_back(std::make_unique<Connection>(clientFd));
        }
    }
}
