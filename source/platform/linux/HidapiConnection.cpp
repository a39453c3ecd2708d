#include "platform/linux/HidapiConnection.h"

#include <algorithm>
#include <hidapi/hidapi.h>
#include <vector>

#include "platform/linux/LinuxHidAccess.h"

namespace {
// How long one read waits before the reader looks at its stop flag and lets a writer in.
constexpr int kReadSliceMs = 20;
constexpr size_t kMaxReportBytes = 4096;
}  // namespace

HidapiConnection::HidapiConnection(std::shared_ptr<LinuxHidAccess> owner, std::string path, hid_device_* device,
                                   HidInputReportHandler onInputReport)
    : m_owner(std::move(owner)), m_path(std::move(path)), m_device(device), m_onInputReport(std::move(onInputReport))
{
    if (m_onInputReport)
        m_reader = std::thread([this] { ReaderLoop(); });
}

HidapiConnection::~HidapiConnection() { Close(); }

void HidapiConnection::Close()
{
    std::lock_guard<std::mutex> closeLock(m_closeMutex);
    if (m_closed)
        return;
    m_stop = true;
    m_turn.notify_all();
    if (m_reader.joinable()) {
        if (m_reader.get_id() == std::this_thread::get_id())
            m_reader.detach();  // closed from its own report handler
        else
            m_reader.join();
    }
    std::lock_guard<std::mutex> ioLock(m_ioMutex);
    m_closed = true;
    m_owner->Release(m_path, m_device);
    m_device = nullptr;
}

void HidapiConnection::ReaderLoop()
{
    std::vector<unsigned char> buffer(kMaxReportBytes);
    while (!m_stop) {
        int count = 0;
        {
            std::unique_lock<std::mutex> lock(m_ioMutex);
            m_turn.wait(lock, [this] { return m_othersWaiting == 0 || m_stop; });
            if (m_stop || !m_device)
                break;
            count = hid_read_timeout(m_device, buffer.data(), buffer.size(), kReadSliceMs);
        }
        if (count < 0)
            break;  // the device is gone
        if (count > 0 && !m_stop)
            m_onInputReport(buffer.data(), static_cast<size_t>(count));
    }
}

int HidapiConnection::WriteReport(unsigned char reportId, const unsigned char* data, size_t length)
{
    std::vector<unsigned char> report;
    report.reserve(length + 1);
    report.push_back(reportId);
    report.insert(report.end(), data, data + length);
    ++m_othersWaiting;
    std::unique_lock<std::mutex> lock(m_ioMutex);
    int written = -1;
    if (!m_closed && m_device)
        written = hid_write(m_device, report.data(), report.size());
    --m_othersWaiting;
    lock.unlock();
    m_turn.notify_all();
    return written < 0 ? 0 : static_cast<int>(length);
}

int HidapiConnection::GetInputReport(unsigned char reportId, unsigned char* data, size_t length)
{
    std::vector<unsigned char> report(length + 1, 0);
    report[0] = reportId;
    ++m_othersWaiting;
    std::unique_lock<std::mutex> lock(m_ioMutex);
    int got = -1;
    if (!m_closed && m_device)
        got = hid_get_input_report(m_device, report.data(), report.size());
    --m_othersWaiting;
    lock.unlock();
    m_turn.notify_all();
    if (got <= 0)
        return -1;
    // hidapi includes the report id byte in what it returns.
    const size_t payload = std::min(static_cast<size_t>(got - 1), length);
    std::copy(report.begin() + 1, report.begin() + 1 + payload, data);
    return static_cast<int>(payload);
}
