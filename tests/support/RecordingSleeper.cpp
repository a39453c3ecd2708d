/*
 * Hands timing to a ScaledSleeper and keeps a locked list of the requested, unscaled pauses for
 * the test to inspect.
 */
#include "RecordingSleeper.h"

#include <algorithm>

void RecordingSleeper::SleepFor(std::chrono::microseconds duration)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pauses.push_back(duration);
    }
    // Sleeps outside the lock, so other threads can read or clear the list meanwhile.
    m_scaled.SleepFor(duration);
}

std::chrono::microseconds RecordingSleeper::Scaled(std::chrono::microseconds duration) const
{
    return m_scaled.Scaled(duration);
}

std::vector<std::chrono::microseconds> RecordingSleeper::Pauses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pauses;
}

int RecordingSleeper::CountOf(std::chrono::microseconds duration) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts exact matches only.
    return static_cast<int>(std::count(m_pauses.begin(), m_pauses.end(), duration));
}

void RecordingSleeper::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pauses.clear();
}
