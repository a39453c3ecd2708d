#include "platform/linux/LinuxFtdiHandle.h"

#include "platform/Sleeper.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>

namespace {

// The chip sends what it has after this many milliseconds; it bounds each reader-thread wait and
// so the delay before received bytes reach a waiting Read.
constexpr unsigned char kLatencyMs = 2;
// Bounds one bulk read of the reader thread when the chip does not answer at all, and so the time
// the destructor waits for the thread.
constexpr int kReaderUsbTimeoutMs = 200;
constexpr int kReadChunk = 512;

int Milliseconds(std::chrono::milliseconds nominal)
{
    const auto scaled = std::chrono::duration_cast<std::chrono::milliseconds>(ProtocolTime(nominal));
    return static_cast<int>(std::max<int64_t>(1, scaled.count()));
}

}  // namespace

LinuxFtdiHandle::LinuxFtdiHandle(ftdi_context* context) : m_context(context)
{
    ftdi_set_latency_timer(m_context, kLatencyMs);
    m_context->usb_read_timeout = kReaderUsbTimeoutMs;
    ftdi_tcioflush(m_context);
    m_reader = std::thread(&LinuxFtdiHandle::ReaderLoop, this);
}

LinuxFtdiHandle::~LinuxFtdiHandle()
{
    m_stop = true;
    m_reader.join();
    ftdi_usb_close(m_context);
    ftdi_free(m_context);
}

void LinuxFtdiHandle::ReaderLoop()
{
    unsigned char chunk[kReadChunk];
    while (!m_stop) {
        // Blocks in libusb until the chip's next packet (every kLatencyMs) or the USB time-out.
        const int count = ftdi_read_data(m_context, chunk, sizeof chunk);
        if (count == 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_bufferMutex);
            if (count < 0)
                m_failed = true;
            else
                m_received.insert(m_received.end(), chunk, chunk + count);
        }
        m_bufferChanged.notify_all();
        if (count < 0)
            return;
    }
}

bool LinuxFtdiHandle::SetBaudRate(unsigned long rate)
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return ftdi_set_baudrate(m_context, static_cast<int>(rate)) == 0;
}

bool LinuxFtdiHandle::SetDivisor(uint32_t divisor)
{
    // libftdi has no call for a raw divisor: send the chip's set-baud-rate request directly. On the
    // single-port chips the index carries the divisor's bits above 15.
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return libusb_control_transfer(m_context->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_SET_BAUDRATE_REQUEST,
                                   static_cast<uint16_t>(divisor & 0xFFFF), static_cast<uint16_t>(divisor >> 16),
                                   nullptr, 0, m_context->usb_write_timeout) >= 0;
}

bool LinuxFtdiHandle::SetFlowControlNone()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return ftdi_setflowctrl(m_context, SIO_DISABLE_FLOW_CTRL) == 0;
}

bool LinuxFtdiHandle::SetLine8N1()
{
    std::lock_guard<std::mutex> lock(m_controlMutex);
    return ftdi_set_line_property(m_context, BITS_8, STOP_BIT_1, NONE) == 0;
}

bool LinuxFtdiHandle::SetTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write)
{
    {
        std::lock_guard<std::mutex> lock(m_controlMutex);
        m_context->usb_write_timeout = Milliseconds(write);
    }
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    m_readTimeout = read;
    return true;
}

int LinuxFtdiHandle::Read(unsigned char* buffer, int length)
{
    if (length <= 0)
        return 0;
    std::unique_lock<std::mutex> lock(m_bufferMutex);
    const auto deadline = std::chrono::steady_clock::now() + ProtocolTime(m_readTimeout);
    m_bufferChanged.wait_until(lock, deadline,
                               [&] { return m_failed || m_received.size() >= static_cast<size_t>(length); });
    if (m_failed && m_received.empty())
        return -1;
    const int count = static_cast<int>(std::min(m_received.size(), static_cast<size_t>(length)));
    std::copy_n(m_received.begin(), count, buffer);
    m_received.erase(m_received.begin(), m_received.begin() + count);
    return count;
}

int LinuxFtdiHandle::Write(const unsigned char* data, int length)
{
    if (length <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(m_controlMutex);
    const int written = ftdi_write_data(m_context, data, length);
    return written < 0 ? -1 : written;
}

int LinuxFtdiHandle::ReceiveQueueCount()
{
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    if (m_failed && m_received.empty())
        return -1;
    return static_cast<int>(m_received.size());
}
