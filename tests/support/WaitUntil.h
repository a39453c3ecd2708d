#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

// How long a test waits for what a working build does at once: far beyond any passing run, even
// a sanitizer build on a crowded two-core machine, yet a fault fails the test instead of hanging it.
constexpr std::chrono::seconds kWaitLimit{10};

// Polls the condition until it holds; false when it still does not at the limit. For states that
// nothing announces: where a condition variable, a future or a reply marks the moment, wait on that.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::steady_clock::duration limit = kWaitLimit,
               std::chrono::steady_clock::duration every = std::chrono::milliseconds(1))
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// The calling thread's id as the kernel knows it, for WaitUntilAsleep.
inline pid_t KernelThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The state letter of a thread of this process as the kernel shows it ('R' running, 'S' asleep
// in a read, a poll or a condition variable's wait); '\0' once the thread has ended.
inline char ThreadState(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return '\0';
    // "TID (NAME) STATE ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const auto nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() ? line[nameEnd + 2] : '\0';
}

// Waits until the thread blocks; false when it ended without, or still runs at the limit. A test
// that ends a blocking call from another thread must let the call block first: otherwise it tests
// an end that came before the call.
inline bool WaitUntilAsleep(pid_t thread, std::chrono::steady_clock::duration limit = kWaitLimit)
{
    char state = '\0';
    WaitUntil(
        [&] {
            state = ThreadState(thread);
            return state == 'S' || state == '\0';
        },
        limit);
    return state == 'S';
}

// A call started on a thread of its own by CallOnWaitingThread: its result to come, and whether it
// blocked (false when it ended first, or still ran at the limit).
template <class Result>
struct WaitingCall {
    std::future<Result> result;
    bool waiting;
};

// Starts a blocking call on a thread of its own and returns once it waits there, so that what the
// test does next (an answer, a close, an unplug) reaches a call that waits, not one on its way.
template <class Call>
auto CallOnWaitingThread(Call call) -> WaitingCall<decltype(call())>
{
    // Shared with the thread, so that it outlives the thread's set_value.
    auto started = std::make_shared<std::promise<pid_t>>();
    auto thread = started->get_future();
    auto result = std::async(std::launch::async, [started, call]() mutable {
        started->set_value(KernelThreadId());
        return call();
    });
    const bool waiting = WaitUntilAsleep(thread.get());
    return {std::move(result), waiting};
}
