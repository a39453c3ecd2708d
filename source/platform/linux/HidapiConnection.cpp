/*
 * Wraps one hidapi device for a LinuxHidAccess owner. When a report handler is given, Create opens
 * a second nonblocking descriptor on the hidraw path and an eventfd, then starts ReaderLoop. The
 * reader polls both descriptors, drains the watching one and calls FetchWaitingReports. That
 * method reads every queued report through hidapi under m_deviceMutex and passes them to the
 * handler outside the lock. Close signals the eventfd, joins or detaches the reader, closes both
 * descriptors and returns the device to the owner.
 */
#include "platform/linux/HidapiConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/LinuxHidAccess.h"

namespace {
// Upper bound for one hidapi read and for each drain of the watching descriptor.
constexpr size_t kMaxReportBytes = 4096;
}  // namespace

std::shared_ptr<HidapiConnection> HidapiConnection::Create(std::shared_ptr<LinuxHidAccess> owner, std::string path,
                                                           hid_device_* device, HidInputReportHandler onInputReport)
{
    std::shared_ptr<HidapiConnection> connection(
        new HidapiConnection(std::move(owner), std::move(path), device, std::move(onInputReport)));
    // Without a handler there is no reader thread and no extra descriptors; the connection then
    // serves only WriteReport and GetInputReport.
    if (connection->m_onInputReport) {
        connection->m_watchFd = ::open(connection->m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        connection->m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (connection->m_watchFd < 0 || connection->m_wakeFd < 0)
            return nullptr;  // the destructor releases the device
        HidapiConnection* self = connection.get();
        connection->m_reader = std::thread([self] { self->ReaderLoop(); });
    }
    return connection;
}

HidapiConnection::HidapiConnection(std::shared_ptr<LinuxHidAccess> owner, std::string path, hid_device_* device,
                                   HidInputReportHandler onInputReport)
    : m_owner(std::move(owner)), m_path(std::move(path)), m_device(device), m_onInputReport(std::move(onInputReport))
{
}

HidapiConnection::~HidapiConnection() { Close(); }

void HidapiConnection::Close()
{
    std::lock_guard<std::mutex> closeLock(m_closeMutex);
    // The exchange makes Close run once: a later call, such as the destructor's after an explicit
    // Close, returns at once.
    if (m_closed.exchange(true))
        return;
    // Wakes the reader from poll(), which takes any event on fds[1] as closing.
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_wakeFd, &one, sizeof one);
    }
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();  // closed from its own report handler: the loop ends on m_closed
        else
            m_reader.join();
    }
    if (m_watchFd >= 0)
        ::close(m_watchFd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_watchFd = m_wakeFd = -1;
    // Taking m_deviceMutex waits out a WriteReport or GetInputReport in progress before the device
    // is released; calls after that see m_closed and do nothing.
    std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
    m_owner->Release(m_path, m_device);
    m_device = nullptr;
}

bool HidapiConnection::FetchWaitingReports()
{
    std::vector<std::vector<unsigned char>> reports;
    bool alive = true;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        std::vector<unsigned char> buffer(kMaxReportBytes);
        for (;;) {
            // A zero timeout makes hid_read_timeout return 0 once the queue is empty, which ends
            // the loop; a negative count marks the device as failed.
            const int count = hid_read_timeout(m_device, buffer.data(), buffer.size(), 0);
            if (count < 0)
                alive = false;
            if (count <= 0)
                break;
            reports.emplace_back(buffer.begin(), buffer.begin() + count);
        }
    }
    // Handlers run outside m_deviceMutex, so a handler may write to the device or close the
    // connection; reports still pending after a Close are dropped.
    for (const auto& report : reports)
        if (!m_closed)
            m_onInputReport(report.data(), report.size());
    return alive;
}

void HidapiConnection::ReaderLoop()
{
    std::vector<unsigned char> discard(kMaxReportBytes);
    pollfd fds[2] = {{m_watchFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    while (!m_closed) {
        // Waits without limit, until input or an error on the watch descriptor or a signal on the
        // eventfd.
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;  // closing, or the device is gone
        // The watching descriptor's copies only say that reports came; hidapi delivers them.
        while (::read(m_watchFd, discard.data(), discard.size()) > 0) {
        }
        if (!FetchWaitingReports())
            return;
    }
}

// hidapi expects the report id as the first byte, and the return counts only the payload. For
// example, id 2 with 8 bytes writes 9 bytes and returns 8; a failure or a closed connection
// returns 0.
int HidapiConnection::WriteReport(unsigned char reportId, const unsigned char* data, size_t length)
{
    std::vector<unsigned char> report;
    report.reserve(length + 1);
    report.push_back(reportId);
    report.insert(report.end(), data, data + length);
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_closed || !m_device)
        return 0;
    return hid_write(m_device, report.data(), report.size()) < 0 ? 0 : static_cast<int>(length);
}

int HidapiConnection::GetInputReport(unsigned char reportId, unsigned char* data, size_t length)
{
    // The buffer holds the id plus up to length bytes. If hidapi returns 1 (the id alone), the
    // payload is 0 bytes; a result of 0 or less gives -1.
    std::vector<unsigned char> report(length + 1, 0);
    report[0] = reportId;
    int got = -1;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        if (!m_closed && m_device)
            got = hid_get_input_report(m_device, report.data(), report.size());
    }
    if (got <= 0)
        return -1;
    // hidapi counts the report id byte in what it returns.
    const size_t payload = std::min(static_cast<size_t>(got - 1), length);
    std::copy(report.begin() + 1, report.begin() + 1 + payload, data);
    return static_cast<int>(payload);
}
