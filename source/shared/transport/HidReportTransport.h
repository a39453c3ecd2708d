#pragma once

#include "platform/HidConnection.h"
#include "shared/transport/ByteTransport.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The byte transport over HID reports: one write is one output report (behind the transport's
// report id), one read is one input report. Input reports arrive on the connection's reader thread
// and wait in a bounded queue until read. When it is full, the reader waits for room, so that
// reports are held back where the device and the system hold them instead of being lost between a
// reader and a consumer that is briefly behind; Close ends the wait.
class HidReportTransport : public ByteTransport {
public:
    static constexpr size_t kMostQueuedReports = 64;

    // Opens the first device with these ids through the installed HidAccess; null when none opens.
    static std::shared_ptr<HidReportTransport> Open(int vendorId, int productId, unsigned char reportId);
    ~HidReportTransport() override;
    HidReportTransport(const HidReportTransport&) = delete;
    HidReportTransport& operator=(const HidReportTransport&) = delete;

    int Write(const unsigned char* data, int length) override;
    // A negative time-out waits until a report comes or the transport is closed.
    int Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout) override;
    // Discards whole queued reports while they fit within the bound.
    int Drain(int mostBytes) override;
    void Close() override;
    bool IsConnected() const override;

private:
    // Shared with the connection's report handler, which may outlive a failed open.
    struct Inbox {
        std::mutex mutex;
        std::condition_variable arrived;
        std::condition_variable room;
        std::deque<std::vector<unsigned char>> reports;
        bool closed = false;

        // Waits while the queue is full; drops the report once the transport is closed.
        void Add(const unsigned char* report, size_t length);
    };

    HidReportTransport(std::shared_ptr<Inbox> inbox, std::shared_ptr<HidConnection> connection, unsigned char reportId);

    const std::shared_ptr<Inbox> m_inbox;
    const std::shared_ptr<HidConnection> m_connection;
    const unsigned char m_reportId;
};
