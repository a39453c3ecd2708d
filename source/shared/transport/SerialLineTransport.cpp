/*
 * Wraps a SerialLine opened through the platform's SerialLineOpener, reads against a deadline, and
 * remembers a line error in m_failed so that IsConnected stays false afterwards.
 */
#include "shared/transport/SerialLineTransport.h"

#include "platform/Platform.h"
#include "platform/SerialLineOpener.h"
#include "platform/Sleeper.h"

#include <algorithm>

namespace {

constexpr int kDrainPiece = 256;

}  // namespace

SerialLineTransport::SerialLineTransport(std::shared_ptr<SerialLine> line) : m_line(std::move(line)) {}

SerialLineTransport::~SerialLineTransport()
{
    Close();
}

std::shared_ptr<SerialLineTransport> SerialLineTransport::Open(const std::string& path,
                                                               const SerialLineSettings& settings)
{
    auto opener = Platform::Get<SerialLineOpener>();
    auto line = opener ? opener->OpenSerialLine(path) : nullptr;
    if (!line)
        return nullptr;
    if (!line->Configure(settings)) {
        // Closed here because the line is never handed to a transport that would close it.
        line->Close();
        return nullptr;
    }
    return std::make_shared<SerialLineTransport>(std::move(line));
}

int SerialLineTransport::Write(const unsigned char* data, int length)
{
    if (!IsConnected() || data == nullptr || length <= 0)
        return 0;
    const int written = m_line->Write(data, static_cast<size_t>(length));
    if (written == SerialLine::kLineError) {
        m_failed = true;
        return 0;
    }
    // A short or out-of-range count is kept within 0 to length.
    return std::clamp(written, 0, length);
}

int SerialLineTransport::Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout)
{
    if (!IsConnected() || buffer == nullptr || length <= 0)
        return 0;
    using Clock = std::chrono::steady_clock;
    // A negative time-out counts as zero.
    const auto deadline = Clock::now() + ProtocolTime(std::max(timeout, std::chrono::milliseconds(0)));
    int received = 0;
    while (received < length) {
        // Rounded up so that 0.4 ms left becomes a 1 ms wait, not a zero one.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        m_line->SetReadTimeout(static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
        const int count = m_line->Read(buffer + received, static_cast<size_t>(length - received));
        if (count == SerialLine::kLineError) {
            m_failed = true;
            break;
        }
        if (count == SerialLine::kTimedOut)
            break;
        // Each pass asks only for the bytes still missing, and the line's wait shrinks to what is
        // left of the deadline.
        received += std::min(count, length - received);
        if (Clock::now() >= deadline)
            break;
    }
    return received;
}

int SerialLineTransport::Drain(int mostBytes)
{
    if (!IsConnected())
        return 0;
    unsigned char discard[kDrainPiece];
    int drained = 0;
    // A zero wait makes each read return only bytes already received.
    m_line->SetReadTimeout(0);
    while (drained < mostBytes) {
        const int count = m_line->Read(discard, static_cast<size_t>(std::min(kDrainPiece, mostBytes - drained)));
        if (count == SerialLine::kLineError)
            m_failed = true;
        if (count <= 0)
            break;
        drained += count;
    }
    return drained;
}

void SerialLineTransport::Close()
{
    m_line->Close();
}

bool SerialLineTransport::IsConnected() const
{
    // Once m_failed is set the transport stays disconnected even if the line still reports open.
    return !m_failed && m_line->IsOpen();
}
