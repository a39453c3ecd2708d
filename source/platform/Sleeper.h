#pragma once

#include <chrono>
#include <memory>

// Every protocol pause (the machines' settle times, retry gaps, the service's waits) goes through
// one process-wide sleeper, so that tests can run the real code paths with the times scaled down.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void SleepFor(std::chrono::microseconds duration) = 0;
    // The duration this sleeper would really wait for a nominal duration; used where a protocol
    // time-out bounds a blocking wait instead of a sleep.
    virtual std::chrono::microseconds Scaled(std::chrono::microseconds duration) const = 0;
};

// Sleeps for the nominal duration multiplied by a factor (1 in production).
class ScaledSleeper : public Sleeper {
public:
    explicit ScaledSleeper(double factor = 1.0);
    void SleepFor(std::chrono::microseconds duration) override;
    std::chrono::microseconds Scaled(std::chrono::microseconds duration) const override;

private:
    double m_factor;
};

// The process-wide sleeper; a ScaledSleeper with factor 1 unless one was installed. Reaching it
// costs one atomic load: the cutting thread pauses after every byte it sends.
Sleeper& ProtocolSleeper();
// Every sleeper ever installed stays alive until the process ends, so that a thread still inside
// the one installed before never sleeps on a destroyed object. A null sleeper is ignored.
void InstallProtocolSleeper(std::shared_ptr<Sleeper> sleeper);

inline void ProtocolSleep(std::chrono::microseconds duration) { ProtocolSleeper().SleepFor(duration); }
inline std::chrono::microseconds ProtocolTime(std::chrono::microseconds duration)
{
    return ProtocolSleeper().Scaled(duration);
}
