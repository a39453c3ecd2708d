#include "shared/families/miravahid/MiravaHidDevice.h"

#include "platform/Sleeper.h"
#include "shared/common/BridgeLog.h"
#include "shared/families/wandra/WandraPutStream.h"
#include "shared/families/wandra/WandraTransferArguments.h"
#include "shared/transfer/TransferProgress.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr unsigned char kSerialRequestCount = 63;
const char kSerialRequest[] = "get \":serial\"";
constexpr unsigned char kResetCount = 6;
// Asks the machine to end a get whose header could not be read.
constexpr unsigned char kEndTransferCount = 17;
const char kEndTransfer[] = "resume 4294967295";
// Asks the machine to stop sending a get.
constexpr int32_t kStopSending = -1;


bool Contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

// The text of `length` bytes from `begin`, up to a NUL.
std::string TextOf(const unsigned char* begin, int length)
{
    if (begin == nullptr || length <= 0)
        return {};
    const auto* text = reinterpret_cast<const char*>(begin);
    const auto* nul = static_cast<const char*>(std::memchr(text, 0, static_cast<std::size_t>(length)));
    return std::string(text, nul != nullptr ? nul : text + length);
}

}  // namespace

MiravaHidDevice::MiravaHidDevice(const char* deviceId) : Device(deviceId)
{
    m_deviceType = MiravaHid;
}

MiravaHidDevice::~MiravaHidDevice()
{
    // The owner closed the machine; these end at once then.
    m_filePutThread.Join();
    m_receiver.Join();
}

bool MiravaHidDevice::Open()
{
    if (m_opened)
        return true;
    m_opened = OpenDevice();
    if (m_opened) {
        m_getInProgress = false;
        m_receiver.EndDiscard();
        m_receiver.Clear();
        m_receiver.Start();
    }
    return m_opened;
}

void MiravaHidDevice::Close()
{
    StopCutThread();
    const bool putCutShort = m_putInProgress.exchange(false);
    bool wasOpen = false;
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        wasOpen = m_opened.exchange(false);
    }
    m_waitCondition.notify_all();
    m_receiver.Halt();
    m_filePutThread.Join();
    if (wasOpen) {
        std::lock_guard<std::mutex> lock(m_transferMutex);
        CloseDevice();
    }
    // The transport's close ends the read thread's waiting read.
    m_receiver.Join();
    m_awaitingReply = false;
    std::lock_guard<std::mutex> lock(m_getMutex);
    const bool getCutShort = m_getInProgress.exchange(false);
    m_receiver.EndDiscard();
    m_fileGet.Close();
    if (wasOpen && (putCutShort || getCutShort))
        SendToClientText({0x02, 'e', 'r'});
}

void MiravaHidDevice::ForgetSecureSession()
{
    if (m_putInProgress)
        EndPut();
    {
        std::lock_guard<std::mutex> lock(m_getMutex);
        m_receiver.EndDiscard();
        if (m_getInProgress.exchange(false)) {
            m_fileGet.Close();
            SendResume(kStopSending);
        }
    }
    m_receiver.Clear();
}

void MiravaHidDevice::ProcessMessage(unsigned char* message, int length)
{
    if (message == nullptr || length <= 1)
        return;
    const std::string text = TextOf(message + 1, length - 1);
    if (Contains(text, "put"))
        ProcessFilePut(message, length);
    else if (Contains(text, "get") && !Contains(text, "get \":"))
        ProcessFileGet(message, length);
    else if (Contains(text, "stop"))
        Stop();
    else if (Contains(text, "OpenParser"))
        OpenParser();
    else if (Contains(text, "CloseParser"))
        CloseParser();
    else
        Write(message, length, nullptr, nullptr);
}

int MiravaHidDevice::Write(unsigned char* data, int length, unsigned char*, int*)
{
    if (!m_opened)
        return 0;
    if (data == nullptr || length <= 0) {
        SendToClientText({'E', 'R', 0, 0, 0});
        return 0;
    }
    const bool holdsReset = Contains(TextOf(data, length), "reset");
    int count = 0;
    {
        // The slices of one message stay together.
        std::lock_guard<std::mutex> lock(m_transferMutex);
        for (int sent = 0; sent < length;) {
            const WandraPacket slice(data + sent, length - sent);
            std::vector<unsigned char> out(slice.Data(), slice.Data() + WandraPacket::kSize);
            count = WriteBuffer(out.data(), WandraPacket::kSize);
            if (count <= 0)
                break;
            sent += count;
            if (holdsReset)
                SendToClientText({0x00, 0x00, 0xFF, 0xFF, 0xFF});
        }
    }
    if (count <= 0) {
        SendToClientText({'E', 'R', 0, 0, 0});
        return 0;
    }
    return count;
}

int MiravaHidDevice::SendPacket(const WandraPacket& packet)
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    WandraPacket out = packet;
    return WriteBuffer(out.Data(), WandraPacket::kSize);
}

void MiravaHidDevice::SendToClientText(std::initializer_list<unsigned char> bytes)
{
    const std::vector<unsigned char> message(bytes);
    SendToClient(message.data(), static_cast<int>(message.size()));
}

void MiravaHidDevice::SendProgress(uint32_t position, uint32_t total)
{
    const auto message = TransferProgress::Message(position, total);
    SendToClient(message.data(), static_cast<int>(message.size()));
}

// ---- File put ----

void MiravaHidDevice::ProcessFilePut(const unsigned char* message, int length)
{
    const auto arguments = WandraTransferArguments::FromMessage(message, length, true);
    if (!arguments)
        return;
    // A closed unit is not reopened here: the transfer fails at once.
    if (!m_opened || m_putInProgress || m_getInProgress) {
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

void MiravaHidDevice::FilePutThread(WandraPutStream& put)
{
    bool writeFailed = false;
    while (m_opened && m_putInProgress) {
        const uint32_t before = put.Transferred();
        const auto packet = put.Next();
        if (!packet)
            break;
        // The machine answers the last packet; the answer is the put's, not the client's.
        if (!packet->MoreFollow())
            ExpectReply();
        if (SendPacket(*packet) <= 0) {
            writeFailed = true;
            break;
        }
        if (put.Transferred() != before && put.Transferred() % 100 == 0)
            SendProgress(put.Transferred(), put.FileSize());
        if (!packet->MoreFollow())
            break;
    }
    if (!m_opened)
        return;  // Close tells the client.
    const bool failed = writeFailed || put.Failed();
    // A put that did not end with its last packet is ended on the machine's side by a packet of zeros.
    if (failed || !m_putInProgress)
        SendPacket(WandraPacket());
    // The receive thread takes the machine's answer (the put reads no report itself, so it steals
    // none). It is awaited, for a while, before the client hears that the put is over: the client's
    // next command would otherwise get it as its own answer.
    if (!failed && m_putInProgress)
        WaitUntil(std::chrono::steady_clock::now() + ProtocolTime(kPutAnswerWait),
                  [this] { return !m_awaitingReply || !m_putInProgress; });
    m_awaitingReply = false;
    // Whoever cleared the flag (a stop, the end of the session, a close) ended the put and tells
    // the client what it has to.
    if (m_putInProgress.exchange(false)) {
        if (failed)
            SendToClientText({0x02, 'e', 'r'});
        else
            SendToClientText({0x02, 'o', 'k'});
    }
}

void MiravaHidDevice::Stop()
{
    if (m_putInProgress) {
        EndPut();
    } else if (m_getInProgress && !m_receiver.Discarding()) {
        Cancel();
    }
}

// ---- File get ----

void MiravaHidDevice::ProcessFileGet(const unsigned char* message, int length)
{
    const auto arguments = WandraTransferArguments::FromMessage(message, length, false);
    if (!arguments)
        return;
    const std::string request = "get \"" + arguments->targetName + "\"";
    if (!m_opened || m_putInProgress || m_getInProgress ||
        request.size() > static_cast<std::size_t>(kMaxCommandText)) {
        SendToClientText({0x02, 'e', 'r'});
        return;
    }
    // A put that is over may still be ending its thread.
    m_filePutThread.Join();
    {
        std::lock_guard<std::mutex> lock(m_getMutex);
        m_sequence.Start();
        m_getSilences = 0;
        if (!m_fileGet.Open(arguments->localPath)) {
            SendToClientText({0x02, 'e', 'r'});
            return;
        }
        // Set before the request goes, so that the first answer already finds the get.
        m_getInProgress = true;
    }
    WandraPacket packet = WandraPacket::Command(static_cast<unsigned char>(request.size()), request);
    if (Write(packet.Data(), WandraPacket::kSize, nullptr, nullptr) <= 0) {
        // Write told the client when the send failed.
        std::lock_guard<std::mutex> lock(m_getMutex);
        m_getInProgress = false;
        m_fileGet.Close();
        return;
    }
    // The receive thread now waits with a limit, so that a machine that never answers is noticed.
    m_receiver.Wake();
}

void MiravaHidDevice::TakeGetPacket(const WandraPacket& packet)
{
    if (!m_getInProgress)
        return;
    m_getSilences = 0;
    const MiravaHidGetSequence::Verdict verdict = m_sequence.Check(packet);
    if (verdict.resumeFrom) {
        // What is queued was sent after the hole: the machine sends it again.
        m_receiver.Clear();
        SendResume(*verdict.resumeFrom);
    }
    if (!verdict.accepted)
        return;
    const MiravaHidFileGet::Taken taken = m_fileGet.Take(packet);
    if (taken.progress)
        SendProgress(*taken.progress, m_fileGet.FileSize());
    switch (taken.outcome) {
    case MiravaHidFileGet::Outcome::More:
        break;
    case MiravaHidFileGet::Outcome::Complete:
        EndGet(true);
        break;
    case MiravaHidFileGet::Outcome::BadHeader: {
        WandraPacket end = WandraPacket::Command(kEndTransferCount, kEndTransfer);
        Write(end.Data(), WandraPacket::kSize, nullptr, nullptr);
        EndGet(false);
        break;
    }
    case MiravaHidFileGet::Outcome::WriteFailed:
        SendResume(kStopSending);
        EndGet(false);
        break;
    }
}

void MiravaHidDevice::EndGet(bool succeeded)
{
    if (succeeded)
        LogInfo("file get of %u bytes from machine %d done", m_fileGet.FileSize(), GetDeviceIndex());
    else
        LogWarning("file get from machine %d failed", GetDeviceIndex());
    m_fileGet.Close();
    m_getInProgress = false;
    if (succeeded)
        SendToClientText({0x02, 'o', 'k'});
    else
        SendToClientText({0x02, 'e', 'r'});
}

void MiravaHidDevice::SendResume(int32_t offset)
{
    SendPacket(WandraPacket::Resume(offset));
}

void MiravaHidDevice::Cancel()
{
    std::lock_guard<std::mutex> lock(m_getMutex);
    m_receiver.StartDiscard();
    m_receiver.Clear();
    m_fileGet.Close();
    SendResume(kStopSending);
    m_receiver.Wake();
}

void MiravaHidDevice::DiscardEnded()
{
    {
        std::lock_guard<std::mutex> lock(m_getMutex);
        // The end of the session may have ended the get already, silently.
        if (!m_getInProgress.exchange(false))
            return;
    }
    SendToClientText({0x02, 'o', 'k'});
}

void MiravaHidDevice::GetWentSilent()
{
    std::lock_guard<std::mutex> lock(m_getMutex);
    if (!m_getInProgress || m_receiver.Discarding())
        return;
    if (++m_getSilences > kMostGetSilences) {
        SendResume(kStopSending);
        EndGet(false);
        return;
    }
    SendResume(m_sequence.RenewResume());
}

// ---- What the receive thread hands on ----

void MiravaHidDevice::Receive(const WandraPacket& packet)
{
    // A packet taken just before a close belongs to no one now.
    if (m_receiver.Discarding() || !m_opened)
        return;
    if (m_getInProgress) {
        std::lock_guard<std::mutex> lock(m_getMutex);
        TakeGetPacket(packet);
        return;
    }
    // The rest of a get that ended or was stopped: no client asked for it.
    if (packet.HasOffset())
        return;
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        if (m_awaitingReply.exchange(false)) {
            // The parser's opening only needs to know that an answer came.
            m_waitCondition.notify_all();
            return;
        }
    }
    SendToClient(packet.Data(), WandraPacket::kSize);
}

// ---- The machine's parser ----

void MiravaHidDevice::ExpectReply()
{
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_awaitingReply = true;
}

void MiravaHidDevice::EndPut()
{
    {
        // A put awaiting the machine's answer stops waiting.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_putInProgress = false;
        m_waitCondition.notify_all();
    }
    m_filePutThread.Join();
}

void MiravaHidDevice::OpenParser()
{
    const auto start = std::chrono::steady_clock::now();
    ExpectReply();
    SendPacket(WandraPacket::Command(kSerialRequestCount, kSerialRequest));
    WaitUntil(start + ProtocolTime(kParserAnswerWait), [this] { return !m_awaitingReply; });
    // Whichever clears the flag first decides: the receive thread with an answer, or this.
    const bool answered = !m_awaitingReply.exchange(false);
    if (answered && m_opened)
        WaitUntil(start + ProtocolTime(kParserReady), [] { return false; });
    if (answered && m_opened)
        SendToClientText({0x03, 'o', 'k', 0x00});
    else
        SendToClientText({0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00});
}

void MiravaHidDevice::WaitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done)
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_waitCondition.wait_until(lock, deadline, [&] { return !m_opened || done(); });
}

void MiravaHidDevice::CloseParser()
{
    SendPacket(WandraPacket::Command(kResetCount, "reset"));
    SendToClientText({0x03, 'o', 'k'});
}
