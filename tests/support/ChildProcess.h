#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// A child process in a process group of its own, so that no signal meant for its group reaches
// the test runner. It is killed and reaped when the object goes away.
class ChildProcess {
public:
    // Runs program with the arguments (argv[0] is the program) and extra environment entries.
    static std::optional<ChildProcess> Start(const std::string& program, const std::vector<std::string>& arguments,
                                             const std::vector<std::pair<std::string, std::string>>& environment);
    // A child that only waits, under the given command name (as the kernel shows it).
    static std::optional<ChildProcess> StartNamed(const std::string& commandName);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    int Pid() const { return m_pid; }
    // The exit status once the child has ended within the timeout (128 + signal when killed).
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // True while the child has not ended.
    bool Running();
    void Signal(int signal) const;
    // Kills the child's whole group and reaps the child.
    void Kill();

private:
    ChildProcess(int pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}

    int m_pid = -1;
    int m_pidfd = -1;
    std::optional<int> m_status;
};
