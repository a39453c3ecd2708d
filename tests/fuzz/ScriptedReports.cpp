/*
 * One mutex and one condition variable link Queue and Close with the waits in Take and
 * WaitUntilTaken. Every change notifies all waiters, and each wait rechecks its own condition.
 * Open drops reports left from an earlier session.
 */
#include "ScriptedReports.h"

#include <algorithm>

void ScriptedReports::Queue(const Bytes& bytes, std::size_t reportSize)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t start = 0; start < bytes.size(); start += reportSize) {
            // With 10 bytes and reportSize 4, there are three reports; the last holds 2 bytes and
            // 2 zeros.
            Bytes report(reportSize, 0);
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), std::min(reportSize, bytes.size() - start),
                        report.begin());
            m_reports.push_back(std::move(report));
        }
    }
    m_changed.notify_all();
}

int ScriptedReports::Take(unsigned char* data, int length)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_open || !m_reports.empty(); });
    // Once closed, Take returns 0 even if reports are still queued.
    if (!m_open)
        return 0;
    const Bytes report = std::move(m_reports.front());
    m_reports.pop_front();
    const auto count = std::min<std::size_t>(report.size(), static_cast<std::size_t>(std::max(length, 0)));
    std::copy_n(report.begin(), count, data);
    // Wakes WaitUntilTaken, which waits for the queue to empty.
    m_changed.notify_all();
    return static_cast<int>(count);
}

void ScriptedReports::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_reports.clear();
}

void ScriptedReports::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    m_changed.notify_all();
}

void ScriptedReports::WaitUntilTaken()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_open || m_reports.empty(); });
}
