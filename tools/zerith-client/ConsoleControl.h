#pragma once

#include <functional>
#include <string>
#include <thread>

// Reads command lines from standard input on a thread of its own while a cut runs, so that the
// job can be paused, resumed or stopped over the one client connection the bridge accepts. The
// thread waits in poll on standard input and an eventfd; the destructor wakes it and joins it.
class ConsoleControl {
public:
    // Each non-empty line, without its line end, is handed to onLine on the control thread.
    explicit ConsoleControl(std::function<void(const std::string&)> onLine);
    ~ConsoleControl();
    ConsoleControl(const ConsoleControl&) = delete;
    ConsoleControl& operator=(const ConsoleControl&) = delete;

private:
    void Run();

    std::function<void(const std::string&)> m_onLine;
    int m_wake = -1;
    std::thread m_thread;
};
