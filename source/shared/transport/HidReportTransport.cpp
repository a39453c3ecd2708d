/*
 * Carries HID reports through a shared Inbox: the connection's report handler calls Add on its own
 * thread, and Read takes reports off the front under the inbox mutex. The arrived condition wakes
 * readers, the room condition wakes a handler waiting on a full queue, and Close sets the closed
 * flag to release both.
 */
#include "shared/transport/HidReportTransport.h"

#include "platform/HidAccess.h"
#include "platform/Sleeper.h"

#include <algorithm>
#include <cstring>

void HidReportTransport::Inbox::Add(const unsigned char* report, size_t length)
{
    std::unique_lock<std::mutex> lock(mutex);
    room.wait(lock, [this] { return closed || reports.size() < kMostQueuedReports; });
    if (closed)
        return;
    reports.emplace_back(report, report + length);
    arrived.notify_all();
}

HidReportTransport::HidReportTransport(std::shared_ptr<Inbox> inbox, std::shared_ptr<HidConnection> connection,
                                       unsigned char reportId)
    : m_inbox(std::move(inbox)), m_connection(std::move(connection)), m_reportId(reportId)
{
}

std::shared_ptr<HidReportTransport> HidReportTransport::Open(int vendorId, int productId, unsigned char reportId)
{
    auto inbox = std::make_shared<Inbox>();
    // The handler holds its own reference to the inbox, so the inbox outlives a failed open or the
    // transport itself.
    auto connection = OpenFirstHidDevice(vendorId, productId, [inbox](const unsigned char* report, size_t length) {
        inbox->Add(report, length);
    });
    if (!connection)
        return nullptr;
    return std::shared_ptr<HidReportTransport>(new HidReportTransport(std::move(inbox), std::move(connection), reportId));
}

HidReportTransport::~HidReportTransport()
{
    Close();
}

int HidReportTransport::Write(const unsigned char* data, int length)
{
    if (!IsConnected() || data == nullptr || length <= 0)
        return 0;
    const int written = m_connection->WriteReport(m_reportId, data, static_cast<size_t>(length));
    // A report taken only in part counts as nothing sent.
    return written == length ? length : 0;
}

int HidReportTransport::Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout)
{
    if (!IsConnected() || buffer == nullptr || length <= 0)
        return 0;
    std::vector<unsigned char> report;
    {
        std::unique_lock<std::mutex> lock(m_inbox->mutex);
        const auto readable = [this] { return m_inbox->closed || !m_inbox->reports.empty(); };
        // A departed device sends nothing more: the read ends at its time-out, or at once when the
        // transport is closed.
        if (timeout < std::chrono::milliseconds(0))
            m_inbox->arrived.wait(lock, readable);
        else if (!m_inbox->arrived.wait_for(lock, ProtocolTime(timeout), readable))
            return 0;
        // Woken by Close with the queue empty.
        if (m_inbox->reports.empty())
            return 0;
        report = std::move(m_inbox->reports.front());
        m_inbox->reports.pop_front();
    }
    // Notified after the lock is released; a handler blocked in Add on a full queue can now
    // enqueue.
    m_inbox->room.notify_all();
    // A report longer than the buffer is cut; its remaining bytes are lost.
    const int count = std::min(length, static_cast<int>(report.size()));
    std::memcpy(buffer, report.data(), static_cast<size_t>(count));
    return count;
}

int HidReportTransport::Drain(int mostBytes)
{
    std::lock_guard<std::mutex> lock(m_inbox->mutex);
    int drained = 0;
    // Stops at the first report that would overshoot: reports of 64 and 64 bytes with mostBytes
    // 100 drain 64.
    while (!m_inbox->reports.empty() && drained + static_cast<int>(m_inbox->reports.front().size()) <= mostBytes) {
        drained += static_cast<int>(m_inbox->reports.front().size());
        m_inbox->reports.pop_front();
    }
    m_inbox->room.notify_all();
    return drained;
}

void HidReportTransport::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_inbox->mutex);
        // Queue and flag change before the connection closes, so a handler blocked in Add returns
        // and drops any later report.
        m_inbox->closed = true;
        m_inbox->reports.clear();
        m_inbox->arrived.notify_all();
        m_inbox->room.notify_all();
    }
    m_connection->Close();
}

bool HidReportTransport::IsConnected() const
{
    {
        std::lock_guard<std::mutex> lock(m_inbox->mutex);
        if (m_inbox->closed)
            return false;
    }
    return m_connection->IsOpen();
}
