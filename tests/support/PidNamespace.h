#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A private PID namespace (with its own /proc) for the processes of one test: the bridge applies its
// single-instance rule to every process named like it that it can see, so a bridge started in here
// can end only the stand-ins started beside it, never a bridge of the user or of another test run.
// The namespace's first process is a small init (tests/namespace-init) that starts, reaps and
// reports the members; the namespace and everything in it end when this object goes away. Used
// from one thread.
class PidNamespace : public std::enable_shared_from_this<PidNamespace> {
public:
    // nullptr, with the reason, where private PID namespaces cannot be made (no unshare, or user
    // namespaces refused).
    static std::shared_ptr<PidNamespace> Create(std::string& reason);
    // Whether Create can succeed here; the reason when not.
    static bool Available(std::string& reason);

    ~PidNamespace();
    PidNamespace(const PidNamespace&) = delete;
    PidNamespace& operator=(const PidNamespace&) = delete;

    // Runs program in the namespace (argv[0] is the program) with extra environment entries. The
    // process keeps the namespace alive while it exists; its Pid() is the id the test runner sees.
    std::optional<ChildProcess> Start(const std::string& program, const std::vector<std::string>& arguments,
                                      const ChildProcess::Environment& environment = {});
    // A process in the namespace that only waits, under the given command name.
    std::optional<ChildProcess> StartNamed(const std::string& commandName);

    // The member's exit status once the init has reported it within the timeout.
    std::optional<int> WaitExit(int member, std::chrono::milliseconds timeout);

private:
    PidNamespace(ChildProcess unshare, int link) : m_unshare(std::move(unshare)), m_link(link) {}
    std::optional<ChildProcess> Request(const std::vector<std::string>& fields);
    // Takes one report from the init, waiting up to the timeout; false when none came or it is gone.
    bool ReadReport(std::chrono::milliseconds timeout);

    ChildProcess m_unshare;
    const int m_link;
    int m_nextMember = 1;
    std::map<int, int> m_startedPids;  // member -> process id as the test runner sees it
    std::map<int, int> m_exitStatus;   // member -> exit status
    bool m_refused = false;
    bool m_initGone = false;
};
