#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

// The control channel of a bridge that runs on simulated machines: a UNIX stream socket that takes
// one command per text line and writes one answer line for each (a command may announce further
// lines in its answer, as "ok N"). Clients are served one after the other on the channel's own
// thread. Only the bridge's own user may connect (the socket is made with mode 0600).
class SimulationControl {
public:
    // Answers one command line (without its line end).
    using Handler = std::function<std::string(const std::string& line)>;

    // Longest command line taken; a longer one is answered with an error and dropped.
    static constexpr std::size_t kMaxLine = 1024;

    // Listens at path (an old socket file there is replaced). Null, with the reason, on failure.
    static std::unique_ptr<SimulationControl> Listen(const std::string& path, Handler handler, std::string& error);
    ~SimulationControl();
    SimulationControl(const SimulationControl&) = delete;
    SimulationControl& operator=(const SimulationControl&) = delete;

private:
    SimulationControl(std::string path, int listenFd, int stopFd, Handler handler);
    void Serve();
    // Serves one client until it hangs up or the channel stops; false when the channel stops.
    bool ServeClient(int clientFd);
    // Waits until fd is readable; false when the channel is stopping.
    bool WaitReadable(int fd) const;

    const std::string m_path;
    const int m_listenFd;
    const int m_stopFd;
    const Handler m_handler;
    std::thread m_thread;
};
