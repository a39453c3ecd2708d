#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The control channel of a bridge that runs on simulated machines: a UNIX stream socket that takes
// one command per text line and writes one answer line for each (a command may announce further
// lines in its answer, as "ok N"). Up to kMaxClients connections are served side by side on the
// channel's own thread, one command at a time; a connection that sends no command, or does not take
// its answer, for the idle time-out is closed, so no client can hold the channel. Only the bridge's
// own user may connect (the socket is made with mode 0600).
class SimulationControl {
public:
    // Answers one command line (without its line end).
    using Handler = std::function<std::string(const std::string& line)>;

    // Longest command line taken; a longer one is answered with an error and its connection closed.
    static constexpr std::size_t kMaxLine = 1024;
    static constexpr std::size_t kMaxClients = 8;
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout{30000};

    // Listens at path (an old socket file there is replaced). Null, with the reason, on failure.
    static std::unique_ptr<SimulationControl> Listen(const std::string& path, Handler handler, std::string& error,
                                                     std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout);
    ~SimulationControl();
    SimulationControl(const SimulationControl&) = delete;
    SimulationControl& operator=(const SimulationControl&) = delete;

private:
    class Connection;

    SimulationControl(std::string path, int listenFd, int stopFd, Handler handler, std::chrono::milliseconds idleTimeout);
    void Serve();

    const std::string m_path;
    const int m_listenFd;
    const int m_stopFd;
    const Handler m_handler;
    const std::chrono::milliseconds m_idleTimeout;
    std::thread m_thread;
};
