#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

// The input reports of an HID unit in memory: queued by the machine's side, taken by the driver's
// read thread, whose wait ends when a report comes or the unit closes.
class ScriptedReports {
public:
    using Bytes = std::vector<unsigned char>;

    // Queues the bytes as reports of `reportSize` bytes each (the last one completed with zeros).
    void Queue(const Bytes& bytes, std::size_t reportSize);
    // The next report into data (cut to length): its length, or 0 once the unit closed.
    int Take(unsigned char* data, int length);
    void Open();
    void Close();
    // Waits until the driver has taken every queued report or the unit closed.
    void WaitUntilTaken();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Bytes> m_reports;
    bool m_open = false;
};
