#pragma once

#include "platform/Sleeper.h"

#include <chrono>
#include <mutex>
#include <vector>

// A protocol sleeper that records every pause and sleeps for a fraction of it; blocking waits
// (read time-outs) shrink by the same factor.
class RecordingSleeper : public Sleeper {
public:
    explicit RecordingSleeper(double factor = 0.0) : m_scaled(factor) {}

    void SleepFor(std::chrono::microseconds duration) override;
    std::chrono::microseconds Scaled(std::chrono::microseconds duration) const override;

    std::vector<std::chrono::microseconds> Pauses() const;
    int CountOf(std::chrono::microseconds duration) const;
    void Clear();

private:
    ScaledSleeper m_scaled;
    mutable std::mutex m_mutex;
    std::vector<std::chrono::microseconds> m_pauses;
};
