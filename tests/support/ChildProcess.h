#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A process started by a test, in a process group of its own, so that no signal meant for its group
// reaches the test runner. It is killed and reaped when the object goes away. It is either a child
// of the test runner or a member of a private PID namespace (PidNamespace), which reaps it there and
// reports its end.
class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // How the end of the process is learnt: by the test runner's own wait or from its namespace.
    class Lifetime {
    public:
        virtual ~Lifetime() = default;
        // The exit status once the process has ended within the timeout (128 + signal when killed).
        virtual std::optional<int> WaitExit(std::chrono::milliseconds timeout) = 0;
    };

    // Runs program with the arguments (argv[0] is the program) and extra environment entries. The
    // descriptor keepOpen, when given, stays open in the program under the same number.
    static std::optional<ChildProcess> Start(const std::string& program, const std::vector<std::string>& arguments,
                                             const Environment& environment, int keepOpen = -1);
    // A child that only waits, under the given command name (as the kernel shows it).
    static std::optional<ChildProcess> StartNamed(const std::string& commandName);

    ChildProcess(int pid, std::unique_ptr<Lifetime> lifetime) : m_pid(pid), m_lifetime(std::move(lifetime)) {}
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The process id as the test runner sees it.
    int Pid() const { return m_pid; }
    // The exit status once the process has ended within the timeout (128 + signal when killed).
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // True while the process has not ended.
    bool Running();
    void Signal(int signal) const;
    // Kills the process's whole group and waits for its end.
    void Kill();

private:
    int m_pid = -1;
    std::unique_ptr<Lifetime> m_lifetime;
    std::optional<int> m_status;
};
