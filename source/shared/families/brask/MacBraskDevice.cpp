/*
 * Moves the cutter's bytes over either the serial line or the boot loader's HID reports, whichever
 * the driver's HID mode names when the link opens. The chosen transport and its mode live together
 * in one Link under m_linkMutex. Each operation copies that Link and works on its own reference,
 * so a release on another thread empties the slot without freeing a transport still in use.
 */
#include "shared/families/brask/MacBraskDevice.h"

#include "platform/SerialPort.h"
#include "shared/transport/HidReportTransport.h"
#include "shared/transport/SerialLineTransport.h"
#include "shared/transport/SerialReadTimeout.h"

#include <algorithm>

MacBraskDevice::MacBraskDevice(const char* deviceId, const DriverServices& services) : BraskDevice(deviceId, services)
{
}

MacBraskDevice::~MacBraskDevice()
{
    Close();
}

MacBraskDevice::Link MacBraskDevice::Current() const
{
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_link;
}

bool MacBraskDevice::OpenLink()
{
    // On failure m_link is left as it was, so a link already held is not dropped.
    Link link;
    link.hid = GetHidMode();
    if (link.hid) {
        link.transport = HidReportTransport::Open(kVendorId, kBootLoaderProductId, kOutputReportId);
    } else if (auto line = OpenSerialPort(kVendorId, kSerialProductId)) {
        link.transport = std::make_shared<SerialLineTransport>(std::move(line));
    }
    if (!link.transport)
        return false;
    std::lock_guard<std::mutex> lock(m_linkMutex);
    m_link = std::move(link);
    return true;
}

void MacBraskDevice::ReleaseLink()
{
    Link link;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        // The transport is closed outside m_linkMutex, so a slow close does not block Current on
        // other threads.
        link = std::move(m_link);
        m_link = Link{};
    }
    // Operations running on other threads hold their own reference; the unit is released when the
    // last of them returns.
    if (link.transport)
        link.transport->Close();
}

void MacBraskDevice::InterruptLink()
{
    // The slot is left filled: this only wakes a waiting transfer, and the later ReleaseLink still
    // finds the transport and empties the slot.
    if (const Link link = Current(); link.transport)
        link.transport->Close();
}

bool MacBraskDevice::LinkAlive() const
{
    const Link link = Current();
    return link.transport && link.transport->IsConnected();
}

void MacBraskDevice::SetReadTimeout(int milliseconds)
{
    // The wait is stored atomically because reads on other threads load it without the I/O lock.
    m_readWaitMs = static_cast<int>(SerialReadTimeout(milliseconds).Wait().count());
}

int MacBraskDevice::WriteBuffer(unsigned char* data, int length)
{
    const Link link = Current();
    if (!link.transport || data == nullptr || length <= 0)
        return 0;
    if (link.hid)
        return link.transport->Write(data, length) == length ? length : 0;
    int written = 0;
    // For example, 40 bytes go as 16, 16 and 8. A failed piece stops the loop, and the bytes
    // already sent are returned.
    while (written < length) {
        const int piece = std::min(kWritePiece, length - written);
        const int count = link.transport->Write(data + written, piece);
        if (count <= 0)
            break;
        written += count;
    }
    return written;
}

int MacBraskDevice::ReadBuffer(unsigned char* buffer, int length)
{
    const Link link = Current();
    if (!link.transport || buffer == nullptr || (length <= 0 && length != kPrefixedRead))
        return 0;
    if (link.hid) {
        // A prefixed read has no length to go by, so it takes one whole 64-byte report.
        const int capacity = length == kPrefixedRead ? kReportSize : length;
        return link.transport->Read(buffer, capacity, std::chrono::milliseconds(m_readWaitMs.load()));
    }
    return ReadSerial(*link.transport, buffer, length);
}

int MacBraskDevice::ReadSerial(ByteTransport& transport, unsigned char* buffer, int length) const
{
    const std::chrono::milliseconds wait(m_readWaitMs.load());
    unsigned char count = 0;
    if (transport.Read(&count, 1, wait) != 1)
        return 0;
    if (count == 0) {
        // No packet counts 0 bytes: this is the machine's zero reply, as long as the reply asked
        // for (whatever of it came is taken off the line).
        buffer[0] = 0;
        if (length > 1)
            transport.Read(buffer + 1, length - 1, wait);
        return kRestartHandshake;
    }
    const int following = count;
    // For example, count 4 fits a request of 5 bytes. Any other fixed length returns before
    // reading, so those 4 bytes stay on the line.
    if (length != kPrefixedRead && length != following + 1)
        return kCountMismatch;
    buffer[0] = count;
    // A short read returns 0 even though part of the reply is already in the buffer.
    if (transport.Read(buffer + 1, following, wait) != following)
        return 0;
    return following + 1;
}
