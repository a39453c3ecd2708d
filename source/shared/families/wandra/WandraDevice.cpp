#include "shared/families/wandra/WandraDevice.h"

#include "platform/Sleeper.h"
#include "shared/common/BridgeLog.h"
#include "shared/families/wandra/WandraPutStream.h"
#include "shared/families/wandra/WandraTransferArguments.h"
#include "shared/security/Crypto.h"
#include "shared/security/ForwardingHandshakeChannel.h"
#include "shared/transfer/PacketPut.h"
#include "shared/transfer/TransferProgress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using namespace std::chrono_literals;

// The command words' count bytes: each command has its own.
constexpr unsigned char kOpenParserCount = 5;
constexpr unsigned char kOpenAfterGetCount = 4;
constexpr unsigned char kCloseCount = 6;
constexpr unsigned char kSecureCount = 6;
constexpr unsigned char kVersionAtOpenCount = 15;
constexpr unsigned char kVersionAfterUnsecureCount = 14;
constexpr unsigned char kPwdCount = 3;
constexpr unsigned char kUnsecureCount = 5;
const char kVersionRequest[] = "get \":version\"";

constexpr std::chrono::milliseconds kPutPace{65};

bool Contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

// The message's text from byte 1, within the received length and up to a NUL.
std::string MessageText(const unsigned char* message, int length)
{
    if (message == nullptr || length <= 1)
        return {};
    const auto* begin = reinterpret_cast<const char*>(message + 1);
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, static_cast<std::size_t>(length - 1)));
    return std::string(begin, nul != nullptr ? nul : begin + length - 1);
}

}  // namespace

WandraDevice::WandraDevice(const char* deviceId, const DriverServices& services)
    : Device(deviceId), m_crypto(std::make_shared<Crypto>()), m_services(services)
{
    m_deviceType = Wandra;
}

WandraDevice::~WandraDevice()
{
    // The owner closed the machine; these end at once then.
    m_filePutThread.Join();
    m_handshakeThread.Join();
    m_receiver.Join();
}

bool WandraDevice::Open()
{
    if (m_opened)
        return true;
    m_opened = OpenDevice();
    if (m_opened && !m_useCDC) {
        SetReadTimeoutLocked(kLongReadTimeout);
        m_receiver.Start();
    }
    return m_opened;
}

void WandraDevice::Close()
{
    StopCutThread();
    const bool putCutShort = m_putInProgress.exchange(false);
    m_handshakeActive = false;
    const bool wasOpen = m_opened.exchange(false);
    m_receiver.Halt();
    m_filePutThread.Join();
    m_handshakeThread.Join();
    if (wasOpen) {
        std::lock_guard<std::mutex> lock(m_transferMutex);
        CloseDevice();
    }
    // The transport's close ends a read waiting on the read thread.
    m_receiver.Join();
    std::lock_guard<std::mutex> lock(m_getMutex);
    const bool getCutShort = m_getInProgress.exchange(false);
    m_receiver.EndDiscard();
    m_fileGet.Close();
    if (wasOpen && (putCutShort || getCutShort))
        SendToClientText({0x02, 'e', 'r'});
}

void WandraDevice::ForgetSecureSession()
{
    if (!m_opened)
        return;
    m_handshakeActive = false;
    m_handshakeThread.Join();
    if (m_putInProgress.exchange(false))
        m_filePutThread.Join();
    AbandonGet();
    // A stop the departed client sent is not answered to the next one.
    m_receiver.EndDiscard();
    if (m_secure)
        LeaveSecureMode();
}

void WandraDevice::ProcessMessage(unsigned char* message, int length)
{
    if (message == nullptr || length <= 0)
        return;
    const std::string text = MessageText(message, length);
    if (Contains(text, "unsecure")) {
        Unsecure();
    } else if (Contains(text, "put")) {
        ProcessFilePut(message, length);
    } else if (Contains(text, "get") && !Contains(text, "get \":")) {
        ProcessFileGet(message, length);
    } else if (Contains(text, "stop")) {
        StopTransfer();
    } else if (Contains(text, "OpenParser")) {
        OpenParser();
    } else if (Contains(text, "CloseParser")) {
        CloseParser();
    } else if (Contains(text, "secure")) {
        StartHandshake();
    } else {
        Write(message, length, nullptr, nullptr);
    }
}

int WandraDevice::Write(unsigned char* data, int length, unsigned char*, int*)
{
    if (!m_opened && !Open()) {
        SendToClientText({'E', 'R', 0, 0, 0});
        return 0;
    }
    FlushReadQueue();
    const WandraPacket packet(data, length);
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(m_transferMutex);
        WandraPacket out = packet;
        count = WriteBuffer(out.Data(), WandraPacket::kSize);
        if (m_useCDC) {
            // In HID mode the answers come through the receive thread.
            WandraPacket answer;
            count = ReadBuffer(answer.Data(), WandraPacket::kSize);
            if (count > 0)
                SendToClient(answer.Data(), std::min(count, WandraPacket::kSize));
            for (int continuation = 0;
                 count != 0 && answer.MoreFollow() && continuation < kMaxContinuationPackets; ++continuation) {
                answer = WandraPacket();
                count = ReadBuffer(answer.Data(), WandraPacket::kSize);
                if (count > 0)
                    SendToClient(answer.Data(), std::min(count, WandraPacket::kSize));
            }
        }
    }
    if (count == 0)
        SendToClientText({'E', 'R', 0, 0, 0});
    return count;
}

int WandraDevice::SendPacket(const WandraPacket& packet)
{
    return SendBytes(packet.Data(), WandraPacket::kSize);
}

int WandraDevice::SendBytes(const unsigned char* data, int length)
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    std::vector<unsigned char> out(data, data + length);
    return WriteBuffer(out.data(), length);
}

int WandraDevice::ReceiveBytes(unsigned char* data, int length)
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    return ReadBuffer(data, length);
}

int WandraDevice::ExchangeBytes(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    std::vector<unsigned char> copy(out, out + outLength);
    return WriteReadBuffer(copy.data(), outLength, in, inLength);
}

void WandraDevice::SetReadTimeoutLocked(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    SetReadTimeout(milliseconds);
}

void WandraDevice::SendToClientText(std::initializer_list<unsigned char> bytes)
{
    const std::vector<unsigned char> message(bytes);
    SendToClient(message.data(), static_cast<int>(message.size()));
}

void WandraDevice::SendProgress(uint32_t position, uint32_t total)
{
    const auto message = TransferProgress::Message(position, total);
    SendToClient(message.data(), static_cast<int>(message.size()));
}

void WandraDevice::SetSecureLink(bool secure)
{
    m_secure = secure;
    SecureLinkChanged();
}

void WandraDevice::FlushReadQueue(int mostReads)
{
    if (!m_useCDC) {
        m_receiver.Clear();
        return;
    }
    // A secure link stays secure: what is discarded is still read through the cipher, so the
    // stream of the decryption keeps step with the device's.
    std::lock_guard<std::mutex> lock(m_transferMutex);
    SetReadTimeout(kFlushReadTimeout);
    WandraPacket discarded;
    for (int read = 0; read < mostReads && ReadBuffer(discarded.Data(), WandraPacket::kSize) > 0; ++read) {
    }
    SetReadTimeout(kLongReadTimeout);
}

// ---- File put ----

void WandraDevice::ProcessFilePut(const unsigned char* message, int length)
{
    const auto arguments = WandraTransferArguments::FromMessage(message, length, true);
    if (!arguments)
        return;
    if (m_putInProgress || m_getInProgress) {
        SendToClientText({0x02, 'e', 'r'});
        return;
    }
    const auto put = WandraPutStream::OpenFile(*arguments);
    if (!put) {
        SendToClientText({0x02, 'e', 'r'});
        return;
    }
    m_filePutThread.Join();
    m_putInProgress = true;
    m_filePutThread.Start([this, put] { FilePutThread(*put); });
}

void WandraDevice::FilePutThread(WandraPutStream& put)
{
    PacketPut::Options options;
    options.pace = m_useCDC ? kPutPace : 0ms;
    // An HID unit's answer to the last packet reaches the client through the receive thread.
    options.answersElsewhere = !m_useCDC;
    PacketPut(*this, m_opened, m_putInProgress).Run(put, options);
}

int WandraDevice::SendPutPacket(const WandraPacket& packet)
{
    return SendPacket(packet);
}

int WandraDevice::ReceivePutAnswer(WandraPacket& answer)
{
    return ReceiveBytes(answer.Data(), WandraPacket::kSize);
}

void WandraDevice::SetPutAnswerReadTimeout(int milliseconds)
{
    SetReadTimeoutLocked(milliseconds);
}

void WandraDevice::RestoreReadTimeout()
{
    SetReadTimeoutLocked(kLongReadTimeout);
}

void WandraDevice::ReportPut(const unsigned char* message, int length)
{
    SendToClient(message, length);
}

void WandraDevice::StopTransfer()
{
    if (m_putInProgress) {
        m_putInProgress = false;
        m_filePutThread.Join();
    } else if (m_getInProgress) {
        Cancel();
    } else {
        SendToClientText({0x02, 'o', 'k'});
    }
}

// ---- File get ----

void WandraDevice::ProcessFileGet(const unsigned char* message, int length)
{
    const auto arguments = WandraTransferArguments::FromMessage(message, length, false);
    if (!arguments)
        return;
    const std::string request = "get \"" + arguments->targetName + "\"";
    if (m_putInProgress || m_getInProgress || request.size() > static_cast<std::size_t>(kMaxCommandText)) {
        SendToClientText({0x02, 'e', 'r'});
        return;
    }
    // A put that is over may still be ending its thread.
    m_filePutThread.Join();
    {
        std::lock_guard<std::mutex> lock(m_getMutex);
        // A byte stream loses nothing after the hole was asked for; HID reports can be lost again.
        m_sequence.Start(m_useCDC ? 0 : kHidGapsBeforeAnotherResume);
        m_getSilences = 0;
        if (!m_fileGet.Open(arguments->localPath)) {
            SendToClientText({0x02, 'e', 'r'});
            return;
        }
        // Set before the request goes, so that the first answer already finds the get; taken back
        // when the request could not be sent.
        m_getInProgress = true;
    }
    if (SendPacket(WandraPacket::Command(static_cast<unsigned char>(request.size()), request)) <= 0) {
        std::lock_guard<std::mutex> lock(m_getMutex);
        FailGet();
        return;
    }
    if (m_useCDC)
        GetSynchronously();
    else
        // The receive thread now waits with a limit, so that a device that never answers is noticed.
        m_receiver.Wake();
}

WandraDevice::GetStep WandraDevice::TakeGetPacket(const WandraPacket& packet)
{
    if (!m_getInProgress)
        return GetStep::Ended;
    // A device reply (it carries no offset) saying "error" ends the get.
    if (!packet.HasOffset() && packet.Text().find("error") != std::string::npos) {
        FailGet();
        return GetStep::Ended;
    }
    switch (m_sequence.Check(packet, m_fileGet.HeaderParsed())) {
    case WandraPacketSequence::Verdict::Duplicate:
        return GetStep::Duplicate;
    case WandraPacketSequence::Verdict::Gap:
        // The rest of the old stream is discarded before the device is asked to resend: all of it,
        // which is at most the whole file, one byte a packet. Once the request went out, a flush
        // would throw away the resent packets behind it.
        if (const auto offset = m_sequence.ClaimResume()) {
            const auto rest = static_cast<int64_t>(kMaxFlushReads) + m_fileGet.FileSize();
            FlushReadQueue(static_cast<int>(std::min<int64_t>(rest, std::numeric_limits<int>::max())));
            SendResume(*offset);
        }
        return GetStep::Rejected;
    case WandraPacketSequence::Verdict::Accept:
        break;
    }
    return GetDataRead(packet) ? GetStep::More : GetStep::Ended;
}

bool WandraDevice::GetDataRead(const WandraPacket& packet)
{
    const WandraFileGet::Taken taken = m_fileGet.Take(packet);
    if (taken.progress)
        SendProgress(*taken.progress, m_fileGet.FileSize());
    if (taken.more)
        return true;
    if (taken.complete)
        FinishGet();
    else
        FailGet();
    return false;
}

void WandraDevice::FinishGet()
{
    LogInfo("file get of %u bytes from machine %d done", m_fileGet.FileSize(), GetDeviceIndex());
    m_fileGet.Close();
    FlushReadQueue();
    ReopenParserAfterGet();
    m_getInProgress = false;
    SendToClientText({0x02, 'o', 'k'});
}

void WandraDevice::FailGet()
{
    LogWarning("file get from machine %d failed", GetDeviceIndex());
    m_fileGet.Close();
    m_getInProgress = false;
    SendToClientText({0x02, 'e', 'r'});
}

void WandraDevice::ReopenParserAfterGet()
{
    WandraPacket answer;
    const WandraPacket pwd = WandraPacket::Command(kPwdCount, "pwd");
    if (ExchangeBytes(pwd.Data(), WandraPacket::kSize, answer.Data(), WandraPacket::kSize) <= 0 ||
        answer.Text() != "not open")
        return;
    const WandraPacket open = WandraPacket::Command(kOpenAfterGetCount, "open");
    for (int attempt = 0; attempt < kMaxBusyRetries; ++attempt) {
        if (attempt > 0)
            ProtocolSleep(kBusyRetryPause);
        answer = WandraPacket();
        if (ExchangeBytes(open.Data(), WandraPacket::kSize, answer.Data(), WandraPacket::kSize) <= 0 ||
            answer.Text() != "busy")
            return;
    }
}

void WandraDevice::SendResume(int32_t offset)
{
    SendPacket(WandraPacket::Resume(offset));
}

void WandraDevice::AbandonGet()
{
    std::lock_guard<std::mutex> lock(m_getMutex);
    if (!m_getInProgress.exchange(false))
        return;
    FlushReadQueue();
    m_sequence.Abandon();
    if (const auto offset = m_sequence.ClaimResume())
        SendResume(*offset);
    m_fileGet.Close();
}

void WandraDevice::Cancel()
{
    std::lock_guard<std::mutex> lock(m_getMutex);
    m_getInProgress = false;
    m_receiver.StartDiscard();
    FlushReadQueue();
    m_sequence.Abandon();
    if (const auto offset = m_sequence.ClaimResume())
        SendResume(*offset);
    m_fileGet.Close();
    if (m_useCDC) {
        // No receive thread discards for a CDC unit: the get's reads ended with it.
        m_receiver.EndDiscard();
        SendToClientText({0x02, 'o', 'k'});
    } else {
        m_receiver.Wake();
    }
}

void WandraDevice::GetSynchronously()
{
    // The device's packets arrive as a byte stream, so a 64-byte read may begin inside a packet. A
    // block ending in 0xFF or 0x7F (the first byte of a full packet with offset) is taken as a sign
    // of that, and the next packet is tried from that byte on.
    const auto endsWithPacketStart = [](const WandraPacket& block) {
        return block[WandraPacket::kSize - 1] == 0xFF || block[WandraPacket::kSize - 1] == 0x7F;
    };
    std::unique_lock<std::mutex> lock(m_getMutex);
    WandraPacket block;
    int count = ReceiveBytes(block.Data(), WandraPacket::kSize);
    while (count != 0) {
        if (!endsWithPacketStart(block)) {
            if (TakeGetPacket(block) == GetStep::Ended)
                return;
            block = WandraPacket();
            count = ReceiveBytes(block.Data(), WandraPacket::kSize);
            continue;
        }
        while (count != 0 && endsWithPacketStart(block)) {
            const WandraPacket copy = block;
            WandraPacket candidate;
            candidate[0] = copy[WandraPacket::kSize - 1];
            count = ReceiveBytes(candidate.Data() + 1, WandraPacket::kMaxPayload);
            if (count == 0) {
                // Nothing follows: the block was a whole packet after all, such as the transfer's
                // last one whose data happens to end in one of those bytes.
                if (TakeGetPacket(copy) == GetStep::Ended)
                    return;
                break;
            }
            if (std::memcmp(candidate.Data() + 1, copy.Data() + 1, 4) == 0) {
                if (TakeGetPacket(candidate) == GetStep::Ended)
                    return;
                block = WandraPacket();
                count = ReceiveBytes(block.Data(), WandraPacket::kSize);
                continue;
            }
            // A duplicate is a whole packet, so the stream goes on right after it like after one
            // taken; a packet rejected as out of order is taken for a misaligned read.
            const GetStep step = TakeGetPacket(copy);
            if (step == GetStep::Ended)
                return;
            if (step == GetStep::Rejected) {
                block = candidate;
                continue;
            }
            block = WandraPacket(candidate.Data() + 1, WandraPacket::kMaxPayload);
            count = ReceiveBytes(block.Data() + WandraPacket::kMaxPayload, 1);
        }
    }
    // The device stopped sending.
    if (m_getInProgress)
        FailGet();
}

// ---- The HID read and receive paths ----

void WandraDevice::DiscardEnded()
{
    // A cancelled get has discarded what was left of it.
    SendToClientText({0x02, 'o', 'k'});
}

void WandraDevice::GetWentSilent()
{
    // The resend request or the packet that answered it may have been lost on the way, or the
    // device stopped: ask again from where the file stands, and give up after a few silences.
    std::lock_guard<std::mutex> lock(m_getMutex);
    if (!m_getInProgress)
        return;
    if (++m_getSilences > kMostGetSilences) {
        FailGet();
        return;
    }
    SendResume(m_sequence.RenewResume());
}

void WandraDevice::Receive(const WandraPacket& packet)
{
    if (m_getInProgress) {
        std::lock_guard<std::mutex> lock(m_getMutex);
        m_getSilences = 0;
        TakeGetPacket(packet);
        return;
    }
    if (packet.Text().find("error") != std::string::npos) {
        if (!m_awaitingReply)
            SendToClient(packet.Data(), WandraPacket::kSize);
        return;
    }
    // Packets of a transfer that no get takes (the rest of a cancelled or ended one) are dropped.
    if (m_receiver.Discarding() || packet.HasOffset())
        return;
    if (m_awaitingReply) {
        TakeVersionReply(packet);
        return;
    }
    SendToClient(packet.Data(), WandraPacket::kSize);
}

void WandraDevice::TakeVersionReply(const WandraPacket& packet)
{
    {
        std::lock_guard<std::mutex> lock(m_replyMutex);
        m_awaitingReply = false;
    }
    m_replyCondition.notify_all();
    const std::string text = packet.Text();
    char* end = nullptr;
    const long version = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() && version < kFirstCurrentVersion)
        SendToClientText({0x03, 'o', 'k', 0x00});
}

// ---- The device's parser ----

void WandraDevice::OpenParser()
{
    const WandraPacket open = WandraPacket::Command(kOpenParserCount, "open");
    const WandraPacket version = WandraPacket::Command(kVersionAtOpenCount, kVersionRequest);
    if (m_useCDC) {
        SetReadTimeoutLocked(kParserReadTimeout);
        WandraPacket answer;
        if (ExchangeBytes(version.Data(), WandraPacket::kSize, answer.Data(), WandraPacket::kSize) <
            WandraPacket::kSize) {
            FlushReadQueue();
            SendToClientText({0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00});
            return;
        }
        FlushReadQueue();
        ProtocolSleep(250ms);
        answer = WandraPacket();
        const int count = ExchangeBytes(open.Data(), WandraPacket::kSize, answer.Data(), WandraPacket::kSize);
        const std::string text = answer.Text();
        if (count == WandraPacket::kSize && (Contains(text, "ok") || Contains(text, "busy"))) {
            SendToClient(answer.Data(), WandraPacket::kSize);
        } else {
            FlushReadQueue();
            SendToClientText({0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00});
        }
        return;
    }
    // HID: the receive thread takes the version answer. The read thread keeps its long time-out.
    std::unique_lock<std::mutex> lock(m_replyMutex);
    m_awaitingReply = true;
    SendPacket(version);
    const bool answered = m_replyCondition.wait_for(lock, ProtocolTime(kVersionReplyWait),
                                                    [this] { return !m_awaitingReply; });
    if (!answered) {
        m_awaitingReply = false;
        lock.unlock();
        SendToClientText({0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00});
        return;
    }
    lock.unlock();
    SendPacket(open);
}

void WandraDevice::CloseParser()
{
    SendPacket(WandraPacket::Command(kCloseCount, "close"));
    SendToClientText({0x03, 'o', 'k'});
}

// ---- Secure and unsecure ----

void WandraDevice::StartHandshake()
{
    if (m_handshakeRunning.exchange(true)) {
        SendToClientText({0x02, 'e', 'r'});
        return;
    }
    m_handshakeThread.Join();
    m_handshakeThread.Start([this] { HandshakeThread(); });
}

void WandraDevice::HandshakeThread()
{
    WandraPacket answer;
    const WandraPacket secure = WandraPacket::Command(kSecureCount, "secure");
    const int count = ExchangeBytes(secure.Data(), WandraPacket::kSize, answer.Data(), WandraPacket::kSize);
    if (count > 0 && answer[1] == 'o') {
        ProtocolSleep(200ms);
        // A Close during the pause has cleared the flag already and must find it cleared.
        m_handshakeActive = m_opened.load();
        if (m_runHandshake && m_handshakeActive) {
            // Each operation is one exchange under the transfer lock.
            ForwardingHandshakeChannel channel({
                [this](const unsigned char* data, int length) { return SendBytes(data, length); },
                [this](unsigned char* buffer, int length) { return ReceiveBytes(buffer, length); },
                [this](const unsigned char* out, int outLength, unsigned char* in, int inLength) {
                    return ExchangeBytes(out, outLength, in, inLength);
                },
                [this] { return GetOpened(); },
                [this](bool secure) { SetSecureLink(secure); },
            });
            m_runHandshake(channel, m_handshakeActive);
        }
        m_handshakeActive = false;
        if (m_secure)
            SendToClientText({0x02, 'o', 'k'});
        else
            SendToClientText({0x02, 'e', 'r'});
    } else {
        SendToClientText({0x02, 'e', 'r'});
    }
    m_handshakeRunning = false;
}

void WandraDevice::LeaveSecureMode()
{
    WandraPacket leave;
    leave[0] = kUnsecureCount;
    // Still encrypted when the link is.
    SendPacket(leave);
    FlushReadQueue();
    ProtocolSleep(1000ms);
    FlushReadQueue();
    SetSecureLink(false);
}

void WandraDevice::Unsecure()
{
    LeaveSecureMode();
    WandraPacket version = WandraPacket::Command(kVersionAfterUnsecureCount, kVersionRequest);
    Write(version.Data(), WandraPacket::kSize, nullptr, nullptr);
    SendToClientText({0x02, 'o', 'k', 0x00});
}
