/*
 * Holds the process-wide sleeper as an atomic pointer into a list that only grows, so readers take
 * no lock and never reach a destroyed sleeper.
 */
#include "platform/Sleeper.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

ScaledSleeper::ScaledSleeper(double factor) : m_factor(factor < 0 ? 0 : factor) {}

void ScaledSleeper::SleepFor(std::chrono::microseconds duration)
{
    const auto scaled = Scaled(duration);
    if (scaled.count() > 0)
        std::this_thread::sleep_for(scaled);
}

std::chrono::microseconds ScaledSleeper::Scaled(std::chrono::microseconds duration) const
{
    // The product is cut toward zero: 1000 µs at factor 0.0015 is 1.5 µs and becomes 1 µs, and
    // SleepFor then skips anything that comes to 0.
    return std::chrono::microseconds(static_cast<long long>(static_cast<double>(duration.count()) * m_factor));
}

namespace {

// Installs are rare (start-up, tests); only they take the lock.
std::mutex g_installMutex;

std::vector<std::shared_ptr<Sleeper>>& KeptSleepers()
{
    // Allocated and never deleted, so the kept sleepers also outlive static destruction at exit.
    static auto* kept = new std::vector<std::shared_ptr<Sleeper>>{std::make_shared<ScaledSleeper>(1.0)};
    return *kept;
}

std::atomic<Sleeper*>& CurrentSleeper()
{
    static std::atomic<Sleeper*> current{KeptSleepers().front().get()};
    return current;
}

}  // namespace

Sleeper& ProtocolSleeper()
{
    return *CurrentSleeper().load(std::memory_order_acquire);
}

void InstallProtocolSleeper(std::shared_ptr<Sleeper> sleeper)
{
    if (!sleeper)
        return;
    std::lock_guard<std::mutex> lock(g_installMutex);
    Sleeper* raw = sleeper.get();
    // Kept before the pointer is published, so the stored pointer always refers to a live object.
    KeptSleepers().push_back(std::move(sleeper));
    CurrentSleeper().store(raw, std::memory_order_release);
}
