#include "platform/Sleeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Meeting points between a sleeping thread and the test, kept outside the sleeper so that they
// outlive it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<bool> sleeperDestroyed{false};
};

// Holds its caller until the test releases it, then touches its own state.
class HeldSleeper : public Sleeper {
public:
    explicit HeldSleeper(Gate& gate) : m_gate(gate) {}
    ~HeldSleeper() override { m_gate.sleeperDestroyed = true; }
    void SleepFor(std::chrono::microseconds duration) override
    {
        std::unique_lock<std::mutex> lock(m_gate.mutex);
        m_gate.entered = true;
        m_gate.changed.notify_all();
        m_gate.changed.wait(lock, [this] { return m_gate.released; });
        m_slept += duration;
    }
    std::chrono::microseconds Scaled(std::chrono::microseconds duration) const override { return duration; }

private:
    Gate& m_gate;
    std::chrono::microseconds m_slept{0};
};

class CountingSleeper : public Sleeper {
public:
    void SleepFor(std::chrono::microseconds) override { ++sleeps; }
    std::chrono::microseconds Scaled(std::chrono::microseconds) const override { return std::chrono::microseconds(0); }
    std::atomic<int> sleeps{0};
};

// A thread inside the installed sleeper when another is installed (and every other owner lets the
// old one go) finishes its sleep on a living object; the next sleep goes to the new one.
TEST(ProtocolSleeperTest, ReplacedSleeperOutlivesTheSleepInProgress)
{
    Gate gate;
    auto held = std::make_shared<HeldSleeper>(gate);
    InstallProtocolSleeper(held);
    std::thread sleeper([] { ProtocolSleep(std::chrono::microseconds(700)); });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered; });
    }

    auto counting = std::make_shared<CountingSleeper>();
    InstallProtocolSleeper(counting);
    held.reset();
    EXPECT_FALSE(gate.sleeperDestroyed);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.released = true;
    }
    gate.changed.notify_all();
    sleeper.join();
    EXPECT_FALSE(gate.sleeperDestroyed);

    ProtocolSleep(std::chrono::microseconds(700));
    EXPECT_EQ(counting->sleeps, 1);
    EXPECT_EQ(ProtocolTime(std::chrono::microseconds(700)).count(), 0);

    InstallProtocolSleeper(nullptr);  // ignored
    ProtocolSleep(std::chrono::microseconds(700));
    EXPECT_EQ(counting->sleeps, 2);
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
}

}  // namespace
