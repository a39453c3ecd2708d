#include "platform/Sleeper.h"

#include <mutex>
#include <thread>

ScaledSleeper::ScaledSleeper(double factor) : m_factor(factor < 0 ? 0 : factor) {}

void ScaledSleeper::SleepFor(std::chrono::microseconds duration)
{
    const auto scaled = Scaled(duration);
    if (scaled.count() > 0)
        std::this_thread::sleep_for(scaled);
}

std::chrono::microseconds ScaledSleeper::Scaled(std::chrono::microseconds duration) const
{
    return std::chrono::microseconds(static_cast<long long>(static_cast<double>(duration.count()) * m_factor));
}

namespace {
std::mutex g_sleeperMutex;
std::shared_ptr<Sleeper> g_sleeper = std::make_shared<ScaledSleeper>(1.0);
}

std::shared_ptr<Sleeper> ProtocolSleeper()
{
    std::lock_guard<std::mutex> lock(g_sleeperMutex);
    return g_sleeper;
}

void InstallProtocolSleeper(std::shared_ptr<Sleeper> sleeper)
{
    std::lock_guard<std::mutex> lock(g_sleeperMutex);
    if (sleeper)
        g_sleeper = std::move(sleeper);
}
