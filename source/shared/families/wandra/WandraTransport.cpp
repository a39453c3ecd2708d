#include "shared/families/wandra/WandraTransport.h"

#include "platform/SerialPort.h"
#include "shared/transport/SerialReadTimeout.h"
#include "shared/families/wandra/WandraLinkFraming.h"
#include "shared/transport/HidReportTransport.h"
#include "shared/transport/SerialLineTransport.h"

#include <algorithm>

namespace {

constexpr int kOpenReadTimeoutMs = 3000;
// A plain read that starts with this many zero bytes is the unit's answer of "nothing for you".
constexpr int kZeroBlockLength = 16;
constexpr int kZeroBlock = -6;
constexpr unsigned char kOutputReportId = 0;

bool StartsWithZeroBlock(const unsigned char* data, int length)
{
    return length >= kZeroBlockLength && std::all_of(data, data + kZeroBlockLength, [](unsigned char b) { return b == 0; });
}

}  // namespace

WandraTransport::WandraTransport(bool useCDC)
    : m_useCDC(useCDC), m_readWait(SerialReadTimeout(kOpenReadTimeoutMs).Wait())
{
}

WandraTransport::~WandraTransport()
{
    Close();
}

bool WandraTransport::Open()
{
    if (IsOpen())
        return true;
    // A link that failed (the unit went away) is let go before the unit is looked up again.
    Close();
    return m_useCDC ? OpenCdc() : OpenHid();
}

bool WandraTransport::OpenCdc()
{
    auto line = OpenSerialPort(kVendorId, kCdcProductId);
    if (!line)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transport = std::make_shared<SerialLineTransport>(std::move(line));
    }
    SetReadTimeout(kOpenReadTimeoutMs);
    return true;
}

bool WandraTransport::OpenHid()
{
    auto hid = HidReportTransport::Open(kVendorId, kHidProductId, kOutputReportId);
    if (!hid)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transport = std::move(hid);
    return true;
}

void WandraTransport::Close()
{
    std::shared_ptr<ByteTransport> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        transport = std::move(m_transport);
    }
    // Operations running on other threads hold their own reference; closing ends their waits and
    // the device is released when the last of them returns.
    if (transport)
        transport->Close();
}

bool WandraTransport::IsOpen() const
{
    const Link link = Current();
    return link.transport && link.transport->IsConnected();
}

void WandraTransport::SetSecure(std::shared_ptr<Crypto> crypto)
{
    const bool secure = static_cast<bool>(crypto);
    std::shared_ptr<WandraLinkFraming> framing;
    if (secure)
        framing = MakeWandraLinkFraming(std::move(crypto));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_secure = secure;
    m_framing = std::move(framing);
}

WandraTransport::Link WandraTransport::Current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Link{m_transport, m_framing, m_secure, m_readWait};
}

int WandraTransport::WriteBuffer(const unsigned char* data, int length)
{
    const Link link = Current();
    if (!link.transport || data == nullptr || length <= 0)
        return 0;
    if (m_useCDC)
        return WriteCdc(link, data, length);
    return link.transport->Write(data, length);
}

int WandraTransport::ReadBuffer(unsigned char* data, int length)
{
    const Link link = Current();
    if (!link.transport || data == nullptr || length <= 0)
        return 0;
    if (m_useCDC)
        return ReadCdc(link, data, length);
    // A report that is there already, or nothing: a reader that waits is WaitForReport.
    return link.transport->Read(data, length, std::chrono::milliseconds(0));
}

int WandraTransport::WaitForReport(unsigned char* data, int length)
{
    const Link link = Current();
    if (m_useCDC || !link.transport || data == nullptr || length <= 0)
        return 0;
    return link.transport->Read(data, length, kNoReadLimit);
}

int WandraTransport::WriteReadBuffer(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    if (WriteBuffer(out, outLength) == 0)
        return 0;
    return ReadBuffer(in, inLength);
}

void WandraTransport::SetReadTimeout(int milliseconds)
{
    if (!m_useCDC)
        return;
    const auto wait = SerialReadTimeout(milliseconds).Wait();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readWait = wait;
}

int WandraTransport::WriteCdc(const Link& link, const unsigned char* data, int length)
{
    if (link.secure)
        // Plaintext never goes out on a link asked to be secure, framing or not.
        return link.framing ? std::clamp(link.framing->Write(*link.transport, data, length), 0, length) : 0;
    int written = 0;
    while (written < length) {
        const int count = link.transport->Write(data + written, length - written);
        if (count <= 0)
            break;
        written += count;
    }
    return written;
}

int WandraTransport::ReadCdc(const Link& link, unsigned char* data, int length)
{
    if (link.secure) {
        if (!link.framing)
            return 0;
        const int count = link.framing->Read(*link.transport, data, length, link.readWait);
        return count == kZeroBlock ? kZeroBlock : std::clamp(count, 0, length);
    }
    // Like the serial line's own reads: go on while bytes keep coming within the wait.
    int received = 0;
    while (received < length) {
        const int count = link.transport->Read(data + received, length - received, link.readWait);
        if (count <= 0)
            break;
        received += count;
    }
    return StartsWithZeroBlock(data, received) ? kZeroBlock : received;
}
