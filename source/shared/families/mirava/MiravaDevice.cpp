/*
 * Carries the client's messages for a print-and-cut machine to it over one MiravaLink at a time (a
 * serial port or a Wi-Fi pair) and sends the client the answers. ProcessMessage sorts each message
 * into one of several paths: a secure request runs the handshake; a draw command, a put, a stop or
 * a parser keyword goes to its own method; anything else is a length-checked machine command sent
 * by Write. Each exchange ends in DoWrite, DoRead, DoWriteRead or DoWriteReadAnswer, which take
 * the recursive exchange lock and then fetch the link under m_linkMutex, so InstallLink can swap
 * the pointer while an exchange still holds the old one. The flags m_opened, m_secure,
 * m_parserOpen, m_putInProgress and m_inPrintCutProcess choose among these paths, and CloseMachine
 * clears them before it joins the threads and drops the link.
 */
#include "shared/families/mirava/MiravaDevice.h"

#include "platform/Sleeper.h"
#include "shared/families/mirava/MiravaLink.h"
#include "shared/families/mirava/MiravaMessage.h"
#include "shared/families/wandra/WandraPacket.h"
#include "shared/families/wandra/WandraPutStream.h"
#include "shared/families/wandra/WandraTransferArguments.h"
#include "shared/security/Crypto.h"
#include "shared/security/DeviceSecureHandshake.h"
#include "shared/security/ForwardingHandshakeChannel.h"
#include "shared/transfer/PacketPut.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

using namespace std::chrono_literals;

// The secure-request code in byte 1 of a client message, and the offer that carries it.
constexpr unsigned char kSecureRequest = 0xAC;
// Initialize copies this offer and overwrites only the byte at kEnableSecureIndexByte with the
// device's index; kSecureRequest sits at byte 6.
constexpr unsigned char kEnableSecureMirava[8] = {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, kSecureRequest, 0xFF};
constexpr int kEnableSecureIndexByte = 4;
// After a handshake started by a secure request, ProcessMessage announces the device with 2 if the
// link ended secure and 1 otherwise.
constexpr int kSecureAnnouncement = 2;
constexpr int kPlainAnnouncement = 1;

// A client message whose first little-endian word equals this is a draw command, and its second
// word is the length of the text that follows the header.
constexpr uint32_t kDrawCommand = 72;
// Only a device whose id equals this exactly is sent kReconnected after a restart caused by zero
// blocks.
const char kReconnectedMachine[] = "Mirava_0005";

// "%.3f %.3f" of the largest finite floats is 89 characters with its NUL.
constexpr int kCutTextCapacity = 96;

// Write only sends these codes and does not read an answer, so their result is the count of bytes
// written. Every other code goes through DoWriteReadAnswer.
bool Unanswered(unsigned char code)
{
    switch (code) {
    case 5: case 6: case 11: case 14: case 17: case 24: case 29:
        return true;
    default:
        return false;
    }
}

// The search covers all `length` bytes, NULs included, and the word's own NUL is not part of the
// match.
bool Contains(const unsigned char* data, int length, const char* word)
{
    const auto* begin = reinterpret_cast<const char*>(data);
    const auto* end = begin + length;
    return std::search(begin, end, word, word + std::strlen(word)) != end;
}

// The message's text from byte 1, within the received length and up to a NUL.
std::string MessageText(const unsigned char* message, int length)
{
    // A message of one byte or none has no text.
    if (length <= 1)
        return {};
    const auto* begin = reinterpret_cast<const char*>(message + 1);
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, static_cast<std::size_t>(length - 1)));
    // Example: {X,'p','u','t',0,'z'} with length 6 gives "put". With no NUL, the text runs to the
    // last received byte.
    return std::string(begin, nul != nullptr ? nul : begin + length - 1);
}

// The least significant byte comes first: 24 becomes 18 00 00 00, and -1 becomes FF FF FF FF.
void AppendLittleEndian32(std::vector<unsigned char>& out, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i)));
}

}  // namespace

// The default runner captures copies of the services and of the crypto pointer, not `this`. Each
// run builds a new DeviceSecureHandshake with a fresh server from MakeServer. A derived class may
// replace the runner through SetHandshakeRunner.
MiravaDevice::MiravaDevice(const char* deviceId, const DriverServices& services)
    : Device(deviceId), m_services(services), m_crypto(std::make_shared<Crypto>())
{
    m_deviceType = Mirava;
    m_runHandshake = [services = m_services, crypto = m_crypto](DeviceHandshakeChannel& channel,
                                                                const std::atomic<bool>& active) {
        DeviceSecureHandshake handshake(channel, services.MakeServer(), services.credentials, crypto,
                                        DeviceSecureHandshake::Variant::PrintAndCut);
        return handshake.Run(active);
    };
}

MiravaDevice::~MiravaDevice()
{
    // The derived class closed the machine; these have ended then.
    m_keepAlive.Stop();
    m_filePutThread.Join();
}

// ---- The link ----

std::shared_ptr<MiravaLink> MiravaDevice::CurrentLink() const
{
    // The caller gets its own shared_ptr, so a link that InstallLink replaces stays alive, though
    // closed, until that caller lets it go.
    std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_link;
}

void MiravaDevice::InstallLink(std::shared_ptr<MiravaLink> link)
{
    // The old link is moved out under the lock and closed only after the lock is released, so
    // Close never blocks CurrentLink callers.
    std::shared_ptr<MiravaLink> old;
    {
        std::lock_guard<std::mutex> lock(m_linkMutex);
        old = std::move(m_link);
        m_link = std::move(link);
    }
    if (old)
        old->Close();
}

// The lock order is always the exchange lock first, then m_linkMutex inside CurrentLink. With no
// link, a null buffer or a length below 1, nothing moves and the result is 0.
int MiravaDevice::DoWrite(const unsigned char* data, int length)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const auto link = CurrentLink();
    return link && data != nullptr && length > 0 ? link->Write(data, length) : 0;
}

int MiravaDevice::DoRead(unsigned char* data, int length)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const auto link = CurrentLink();
    return link && data != nullptr && length > 0 ? link->Read(data, length) : 0;
}

// Unlike DoWrite and DoRead, this passes its buffers and lengths to the link unchecked and returns
// 0 only when there is no link.
int MiravaDevice::DoWriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const auto link = CurrentLink();
    return link ? link->WriteRead(out, outLength, in, inLength) : 0;
}

int MiravaDevice::DoWriteReadAnswer(const unsigned char* out, int outLength, unsigned char* in, int inLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const auto link = CurrentLink();
    return link ? link->WriteReadAnswer(out, outLength, in, inLength) : 0;
}

void MiravaDevice::SetReadTimeout(int milliseconds)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    if (const auto link = CurrentLink())
        link->SetReadTimeout(milliseconds);
}

// m_secure changes even when there is no link. A null crypto pointer is how the plain mode is
// asked for.
void MiravaDevice::SetSecureLink(bool secure)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    m_secure = secure;
    if (const auto link = CurrentLink())
        link->SetSecure(secure ? m_crypto : nullptr);
}

// Stale bytes are drained with a 1 ms timeout until a read returns nothing, at most
// kMostFlushReads blocks (4096 × 4096 bytes). Afterwards the timeout is kCommandReadTimeout,
// whatever it was before.
void MiravaDevice::FlushReadBuffer()
{
    // A secure read delivers a whole decrypted block, so the buffer takes the largest one.
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    SetReadTimeout(kFlushReadTimeout);
    std::vector<unsigned char> discarded(kBlockSize);
    // The loop has an empty body: the reads themselves are the work.
    for (int read = 0; read < kMostFlushReads && DoRead(discarded.data(), kBlockSize) > 0; ++read) {
    }
    SetReadTimeout(kCommandReadTimeout);
}

bool MiravaDevice::OpenSerialMachine()
{
    // An open machine is left as it is, without taking the lock.
    if (m_opened)
        return true;
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    // The old port goes before the unit is looked up again: it is the same device file.
    InstallLink(nullptr);
    auto link = OpenSerialLink();
    if (!link)
        return false;
    InstallLink(std::move(link));
    m_socketDevice = false;
    m_opened = true;
    // Set after the link is installed, because SetReadTimeout does nothing while there is no link.
    SetReadTimeout(kOpenReadTimeout);
    return true;
}

void MiravaDevice::CloseMachine()
{
    // These flags are cleared first so that CutInterrupted, the handshake's `active` flag and the
    // put's flags stop the loops that the joins below wait for.
    m_opened = false;
    m_handshakeActive = false;
    m_putInProgress = false;
    // Closing the link ends the waits of the threads inside an exchange; the link object is let go
    // only once they have ended.
    if (const auto link = CurrentLink())
        link->Close();
    StopCutThread();
    m_keepAlive.Stop();
    m_filePutThread.Join();
    {
        // The lock is taken only after the joins, because the put thread holds it for its whole
        // put.
        std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
        InstallLink(nullptr);
        m_secure = false;
        // The machine leaves its parser mode with the connection.
        m_parserOpen = false;
    }
    // Cleared directly rather than through SetInPrintCutProcess, so the keep-alive, already
    // stopped, is not woken.
    m_inPrintCutProcess = false;
}

// ---- Wi-Fi ----

bool MiravaDevice::OpenSocket(unsigned long address, int* status)
{
    if (m_opened)
        return true;
    // The status pointer may be null. The hook then writes into a local, so it always gets a
    // writable status.
    int ignored = 0;
    int* outcome = status != nullptr ? status : &ignored;
    std::string version;
    auto link = OpenWifiLink(address, outcome, &version);
    // A link that was returned but is not open counts as a failure and is released without being
    // installed.
    if (!link || !link->IsOpen())
        return false;
    SetVersion(version.data(), version.size());
    {
        std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
        InstallLink(std::move(link));
    }
    // A socket device skips Write's read flush, and SendCutCommand polls the status before and
    // during cuts.
    m_socketDevice = true;
    m_opened = true;
    return true;
}

void MiravaDevice::CloseSocket()
{
    // A machine that is not open is left alone, so CloseMachine's joins and flag clearing do not
    // run.
    if (!m_opened)
        return;
    CloseMachine();
}

// ---- Version ----

void MiravaDevice::SetVersion(const char* text, std::size_t length)
{
    // Example: "V1.2\0xx" with length 7 keeps 4 bytes. A 200-byte text with no NUL keeps 127
    // (kVersionCapacity).
    const char* nul = static_cast<const char*>(std::memchr(text, 0, length));
    const std::size_t kept = std::min<std::size_t>(nul != nullptr ? static_cast<std::size_t>(nul - text) : length,
                                                   kVersionCapacity);
    std::lock_guard<std::mutex> lock(m_versionMutex);
    m_version.assign(text, kept);
}

bool MiravaDevice::GetHasVersion() const
{
    std::lock_guard<std::mutex> lock(m_versionMutex);
    return !m_version.empty();
}

std::string MiravaDevice::GetVersion() const
{
    std::lock_guard<std::mutex> lock(m_versionMutex);
    return m_version;
}

std::string MiravaDevice::ReadVersion()
{
    // Cleared first, so a failed or plain read leaves GetHasVersion false.
    SetVersion("", 0);
    if (!m_secure)
        return {};
    std::vector<unsigned char> request = MiravaMessage::Make(MiravaMessage::kVersionRequest);
    std::vector<unsigned char> answer(kBlockSize);
    int length = kBlockSize;
    // Because `out` is given, Write puts the answer in `answer`, turns `length` from capacity into
    // result, and sends nothing to the client.
    const int result = Write(request.data(), static_cast<int>(request.size()), answer.data(), &length);
    uint32_t count = 0;
    // Example: with result 30 and count 14, the text is min(14 − 4, 30 − 12) = 10 bytes starting
    // at byte 12. A count of kBlockSize or more is refused.
    constexpr int kTextStart = 12;
    constexpr uint32_t kStatusBytes = 4;
    if (result > kTextStart && MiravaMessage::Count(answer.data(), result, count) && count >= kStatusBytes &&
        count < static_cast<uint32_t>(kBlockSize)) {
        // The machine's count, but never beyond what came.
        const std::size_t text = std::min<std::size_t>(count - kStatusBytes, static_cast<std::size_t>(result - kTextStart));
        SetVersion(reinterpret_cast<const char*>(answer.data() + kTextStart), text);
    }
    return GetVersion();
}

// ---- Client messages ----

void MiravaDevice::Initialize()
{
    if (m_services.startedFromSync)
        return;
    // The template is copied so the shared constant stays unchanged. The index is cut to one byte,
    // so index 3 and index 259 both give 0x03.
    unsigned char offer[sizeof kEnableSecureMirava];
    std::memcpy(offer, kEnableSecureMirava, sizeof offer);
    offer[kEnableSecureIndexByte] = static_cast<unsigned char>(m_deviceIndex);
    m_internalCommandSignal(SharedThis(), offer, static_cast<int>(sizeof offer));
}

void MiravaDevice::ProcessMessage(unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return;
    const std::string text = MessageText(data, length);
    // During a put, only a text containing "stop" has an effect. Every other message is dropped
    // with no reply.
    if (m_putInProgress) {
        if (text.find("stop") != std::string::npos)
            StopPut();
        return;
    }
    // The handshake runs on this thread, and the announcement that follows reports whether it made
    // the link secure.
    if (length >= 2 && data[1] == kSecureRequest) {
        DoHandshake();
        m_deviceAddedSignal(SharedThis(), m_deviceIndex, m_secure ? kSecureAnnouncement : kPlainAnnouncement);
        return;
    }
    // This check comes before the keyword search, so a draw text containing "put" or "stop" is not
    // taken for those. A length word larger than the bytes after the header drops the message
    // without a reply.
    if (length >= MiravaMessage::kHeaderSize && MiravaMessage::LittleEndian32(data) == kDrawCommand) {
        const uint32_t textLength = MiravaMessage::LittleEndian32(data + 4);
        // A text longer than what came is refused, not read beyond the message.
        if (textLength <= static_cast<uint32_t>(length - MiravaMessage::kHeaderSize))
            ProcessDrawCommand(data + MiravaMessage::kHeaderSize, static_cast<int>(textLength));
        return;
    }
    // Keywords match anywhere in the text and are tried in this order, so a text containing both
    // "put" and "stop" starts a put.
    if (text.find("put") != std::string::npos) {
        ProcessFilePut(data, length);
    } else if (text.find("stop") != std::string::npos) {
        StopPut();
    } else if (text.find("OpenParser") != std::string::npos) {
        OpenParser();
    } else if (text.find("CloseParser") != std::string::npos) {
        CloseParser();
    } else {
        // In parser mode the length check is skipped, because WriteToParser pads or cuts every
        // message to one 64-byte packet.
        if (!m_parserOpen && !WellFormedCommand(data, length)) {
            // Not the machine's fault: no reconnection would mend it.
            if (m_opened)
                SendToClientBytes({'E', 'R', 0xFF, 0xFF, 0xFF});
            return;
        }
        int result = Write(data, length, nullptr, nullptr);
        // A failed command gets up to kCommandRetries more writes, four in all. Each retry
        // reconnects first unless the parser is open. A serial reopen that fails clears m_opened
        // and ends the loop. Each Write also replies to the client, so a failing command may send
        // ER more than once.
        for (int retry = 0; result <= 0 && m_opened && retry < kCommandRetries; ++retry) {
            if (!m_parserOpen)
                Reconnect();
            result = Write(data, length, nullptr, nullptr);
        }
    }
}

bool MiravaDevice::WellFormedCommand(const unsigned char* data, int length) const
{
    // The count in the header must fit in the bytes received after the header.
    uint32_t count = 0;
    return MiravaMessage::Count(data, length, count) &&
           count <= static_cast<uint32_t>(length - MiravaMessage::kHeaderSize);
}

void MiravaDevice::SendToClientBytes(std::initializer_list<unsigned char> bytes)
{
    const std::vector<unsigned char> message(bytes);
    SendToClient(message.data(), static_cast<int>(message.size()));
}

// ---- Machine commands ----

int MiravaDevice::Write(unsigned char* data, int length, unsigned char* out, int* outLength)
{
    // A closed machine, a null buffer or an empty message returns 0 without any reply to the
    // client.
    if (!m_opened || data == nullptr || length <= 0)
        return 0;
    // Parser mode bypasses the command check and the print-and-cut tracking.
    if (m_parserOpen)
        return WriteToParser(data, length);
    if (!WellFormedCommand(data, length)) {
        // The error reply goes to the client only when the caller did not ask for the answer
        // itself.
        if (out == nullptr)
            SendToClientBytes({'E', 'R', 0xFF, 0xFF, 0xFF});
        return 0;
    }
    // Only the header and the count it declares are sent. Any bytes beyond them are not.
    const int messageLength = MiravaMessage::kHeaderSize + static_cast<int>(MiravaMessage::LittleEndian32(data + 4));
    const unsigned char code = data[0];
    const bool answered = !Unanswered(code);
    // The state changes before the send, whether or not the send succeeds.
    TrackPrintCutState(code);
    // The capacity is the caller's *outLength when positive, otherwise 512. ReadVersion, for
    // example, passes 4096.
    const int capacity = out != nullptr && outLength != nullptr && *outLength > 0 ? *outLength : kAnswerCapacity;
    std::vector<unsigned char> answer(static_cast<std::size_t>(capacity));
    int result = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
        // Only a serial link is flushed, so stale bytes there cannot be read as this command's
        // answer.
        if (!m_socketDevice)
            FlushReadBuffer();
        SetReadTimeout(kCommandReadTimeout);
        result = answered ? DoWriteReadAnswer(data, messageLength, answer.data(), capacity) : DoWrite(data, messageLength);
    }
    if (out != nullptr) {
        // The min keeps the copy inside the buffer even if the link reports more than the
        // capacity.
        if (result > 0)
            std::memcpy(out, answer.data(), static_cast<std::size_t>(std::min(result, capacity)));
        if (outLength != nullptr)
            *outLength = result;
        return result;
    }
    constexpr unsigned char kReportedCode = 24;
    // Code 24 is answered with four little-endian words, 16 bytes. For a result of 40 the last
    // word is 28 00 00 00.
    if (code == kReportedCode) {
        std::vector<unsigned char> report;
        for (const int32_t value : {3, 8, static_cast<int32_t>(kReportedCode), result})
            AppendLittleEndian32(report, value);
        SendToClient(report.data(), static_cast<int>(report.size()));
    } else if (answered && result > 0) {
        SendToClient(answer.data(), std::min(result, capacity));
    } else if (result > 0) {
        SendToClientBytes({'O', 'K', 0xFF, 0xFF, 0xFF});
    } else {
        SendToClientBytes({'E', 'R', 0xFF, 0xFF, 0xFF});
    }
    return result;
}

int MiravaDevice::WriteToParser(const unsigned char* data, int length)
{
    // Every parser packet is exactly 64 bytes: 10 bytes of data get 54 zero bytes after them, and
    // longer data is cut. The keyword searches below still look at the whole message.
    unsigned char packet[kParserPacketSize] = {};
    std::memcpy(packet, data, static_cast<std::size_t>(std::min(length, kParserPacketSize)));
    // "reset" is only written, never answered by a read, and the client is told 00 00 FF FF FF
    // whatever the write returned.
    if (Contains(data, length, "reset")) {
        const int result = DoWrite(packet, kParserPacketSize);
        // The machine has left its parser, as on CloseParser: what follows are machine messages.
        m_parserOpen = false;
        SendToClientBytes({0x00, 0x00, 0xFF, 0xFF, 0xFF});
        return result;
    }
    unsigned char answer[kParserPacketSize] = {};
    const int result = DoWriteRead(packet, kParserPacketSize, answer, kParserPacketSize);
    if (result > 0) {
        SendToClient(answer, std::min(result, kParserPacketSize));
        // Removing the device and calling Initialize offers it to the client again, unless the
        // updater started the daemon.
        if (Contains(data, length, "secure")) {
            // The machine has left its parser for the secure mode: it is offered to the client anew.
            m_deviceRemovedSignal(SharedThis(), m_deviceIndex);
            Initialize();
        }
    } else {
        SendToClientBytes({'E', 'R', 0xFF, 0xFF, 0xFF});
    }
    return result;
}

void MiravaDevice::TrackPrintCutState(unsigned char code)
{
    switch (code) {
    // Codes 4, 8, 24 and 28 start the job, codes 5 and 37 end it, and all other codes leave the
    // state as it is.
    case 4: case 8: case 24: case 28:
        SetInPrintCutProcess(true);
        break;
    case 5: case 37:
        SetInPrintCutProcess(false);
        break;
    default:
        break;
    }
}

void MiravaDevice::SetInPrintCutProcess(bool inProcess)
{
    // The flag is set before the keep-alive is woken, so a woken keep-alive sees the new state.
    m_inPrintCutProcess = inProcess;
    // A keep-alive held back by the job goes out as soon as it ends.
    m_keepAlive.Wake();
}

void MiravaDevice::Reconnect()
{
    // The handshake is still called if the reopen failed. It then returns at once because m_opened
    // is false.
    if (!m_socketDevice)
        ReopenSerialLink();
    DoHandshake();
}

void MiravaDevice::ReopenSerialLink()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    InstallLink(nullptr);
    // The secure and parser flags go with the old link, before the reopen is tried.
    m_secure = false;
    m_parserOpen = false;
    auto link = OpenSerialLink();
    if (!link) {
        // Clearing m_opened ends ProcessMessage's retries and makes CutInterrupted true.
        m_opened = false;
        return;
    }
    InstallLink(std::move(link));
    SetReadTimeout(kOpenReadTimeout);
}

// ---- Cut commands ----

bool MiravaDevice::CutInterrupted() const
{
    return !m_opened || m_stopCut;
}

MiravaDevice::Poll MiravaDevice::AwaitReady(bool zeroIsBusy)
{
    const std::vector<unsigned char> request = MiravaMessage::Make(MiravaMessage::kStatusRequest);
    std::vector<unsigned char> answer(kBlockSize);
    // Polls count from 1, so the machine is asked at most kMostBusyPolls times. An answer with no
    // readable status returns NotReady at once.
    for (int poll = 1;; ++poll) {
        if (CutInterrupted())
            return Poll::Interrupted;
        const int count = DoWriteReadAnswer(request.data(), static_cast<int>(request.size()), answer.data(), kBlockSize);
        if (count <= 0)
            return Poll::NoAnswer;
        int32_t status = 0;
        if (!MiravaMessage::Status(answer.data(), count, status))
            return Poll::NotReady;
        if (status == MiravaMessage::kReady)
            return Poll::Ready;
        // "Try again" counts as busy only when the caller asks for it, which SendCutCommand does
        // after a busy answer to the cut itself.
        const bool busy = status == MiravaMessage::kBusy || (zeroIsBusy && status == MiravaMessage::kTryAgain);
        // A pause must not wait for a machine that may stay busy for long: the command goes.
        if (!busy || m_pauseCut || poll >= kMostBusyPolls)
            return Poll::NotReady;
        ProtocolSleep(kBusyPollPause);
    }
}

int MiravaDevice::SendCutCommand(Encryptor::CutType type, float x, float y, int)
{
    const int typeValue = static_cast<int>(type);
    // A type outside 0 to 6 or a non-finite coordinate fails before anything is sent.
    if (typeValue < 0 || typeValue > 6 || !std::isfinite(x) || !std::isfinite(y))
        return kCutFailed;
    char text[kCutTextCapacity];
    // Example: x = 12.5 and y = 3 give "12.500 3.000", 12 characters, which are sent with their
    // NUL as 13 bytes under the code kFirstCutCode + type.
    const int textLength = std::snprintf(text, sizeof text, "%.3f %.3f", static_cast<double>(x), static_cast<double>(y));
    if (textLength < 0 || textLength >= kCutTextCapacity)
        return kCutFailed;
    const std::vector<unsigned char> command = MiravaMessage::Make(
        MiravaMessage::kFirstCutCode + static_cast<uint32_t>(typeValue),
        std::vector<unsigned char>(text, text + textLength + 1));

    // The 30-second timeout stays in force after the cut. Write and the put restore the command
    // timeout themselves.
    SetReadTimeout(kCutReadTimeout);
    if (m_socketDevice) {
        // Only an interruption stops the cut here. NotReady and NoAnswer still let the command go.
        const Poll ready = AwaitReady(false);
        if (ready == Poll::Interrupted)
            return kCutFailed;
    }
    std::vector<unsigned char> answer(kBlockSize);
    // Zero blocks, unreadable answers and busy answers each use up one of the kCutAttempts
    // attempts.
    for (int attempt = 0; attempt < kCutAttempts && !CutInterrupted(); ++attempt) {
        const int result = DoWriteReadAnswer(command.data(), static_cast<int>(command.size()), answer.data(), kBlockSize);
        if (result == kZeroBlock) {
            RestartAfterZeros();
            continue;
        }
        int32_t status = 0;
        // An answer too short to hold a status confirms nothing.
        if (result <= 0 || !MiravaMessage::Status(answer.data(), result, status))
            continue;
        if (status == MiravaMessage::kReady)
            return result;
        if (status == MiravaMessage::kError)
            return kCutFailed;
        // A busy serial machine is simply sent the command again on the next attempt. A Wi-Fi
        // machine is first polled until it is ready.
        if (status == MiravaMessage::kBusy && m_socketDevice) {
            const Poll ready = AwaitReady(true);
            if (ready == Poll::NoAnswer || ready == Poll::Interrupted)
                return kCutFailed;
        }
    }
    return kCutFailed;
}

void MiravaDevice::RestartAfterZeros()
{
    if (!m_opened)
        return;
    if (!m_socketDevice)
        ReopenSerialLink();
    // The signal is emitted after the serial link is reopened and before the reconnected message
    // is sent.
    m_cutRestartSignal(SharedThis(), m_deviceIndex);
    if (std::strcmp(m_deviceId, kReconnectedMachine) == 0) {
        std::vector<unsigned char> reconnected = MiravaMessage::Make(MiravaMessage::kReconnected);
        // Because `out` is null, Write's OK, ER or answer for this message goes to the client.
        Write(reconnected.data(), static_cast<int>(reconnected.size()), nullptr, nullptr);
    }
}

// ---- The handshake ----

void MiravaDevice::DoHandshake()
{
    if (!m_opened)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
        // m_handshakeActive is the `active` flag the runner watches. CloseMachine and
        // ForgetSecureSession clear it from other threads to end a run while this thread holds the
        // lock.
        m_handshakeActive = m_opened.load();
        if (m_runHandshake && m_handshakeActive) {
            // The handshake holds the exchange lock for its whole run; each operation takes it again.
            ForwardingHandshakeChannel channel({
                [this](const unsigned char* data, int length) { return DoWrite(data, length); },
                [this](unsigned char* buffer, int length) { return DoRead(buffer, length); },
                [this](const unsigned char* out, int outLength, unsigned char* in, int inLength) {
                    return DoWriteRead(out, outLength, in, inLength);
                },
                [this] { return GetOpened(); },
                [this](bool secure) { SetSecureLink(secure); },
            });
            m_runHandshake(channel, m_handshakeActive);
        }
        // The flag is cleared here after a run, and also when a run was skipped.
        m_handshakeActive = false;
    }
    // The keep-alive starts only when the handshake left a Wi-Fi link secure.
    if (m_secure && m_socketDevice && m_opened)
        m_keepAlive.Start();
}

void MiravaDevice::ForgetSecureSession()
{
    if (!m_opened)
        return;
    m_handshakeActive = false;
    // The put, the cuts and the keep-alive are ended before the exchange lock is taken, since the
    // put thread holds that lock for the whole put.
    StopPut();
    // The departed client's job ends too: its cuts would go plain to a machine still reading
    // through the secure link, and its result would reach the next client.
    StopCutThread();
    m_keepAlive.Stop();
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    // SetSecureLink(false) hands the link a null crypto pointer and clears m_secure.
    if (m_secure)
        SetSecureLink(false);
}

// ---- Keep-alive ----

void MiravaDevice::SendPing()
{
    // Built once and shared by every device, padded to one block. Its answer is read and then
    // discarded.
    static const std::vector<unsigned char> ping = MiravaMessage::Padded(MiravaMessage::kPing, kBlockSize);
    std::vector<unsigned char> answer(kBlockSize);
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    // The job may have begun while the ping waited for the link.
    if (m_opened && !m_inPrintCutProcess)
        DoWriteReadAnswer(ping.data(), kBlockSize, answer.data(), kBlockSize);
}

// ---- File put ----

void MiravaDevice::ProcessFilePut(const unsigned char* message, int length)
{
    const auto arguments = WandraTransferArguments::FromMessage(message, length, true);
    // Arguments that cannot be read are dropped without any reply.
    if (!arguments)
        return;
    const auto put = WandraPutStream::OpenFile(*arguments);
    if (!m_opened || !put) {
        SendToClientBytes({0x02, 'e', 'r'});
        return;
    }
    // Any earlier put thread is joined first. The lambda holds a copy of the put pointer, so the
    // stream lives as long as the thread.
    m_filePutThread.Join();
    // Set before the thread starts, so a "stop" that arrives straight away reaches StopPut through
    // ProcessMessage.
    m_putInProgress = true;
    m_filePutThread.Start([this, put] { FilePutThread(*put); });
}

void MiravaDevice::FilePutThread(WandraPutStream& put)
{
    // The whole put is one exchange: a keep-alive or command between its packets would land in the file.
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    // The put gets the flags that CloseMachine and StopPut clear to end it.
    PacketPut(*this, m_opened, m_putInProgress).Run(put, PacketPut::Options{});
}

int MiravaDevice::SendPutPacket(const WandraPacket& packet)
{
    // Every put packet is exactly WandraPacket::kSize bytes in each direction.
    return DoWrite(packet.Data(), WandraPacket::kSize);
}

int MiravaDevice::ReceivePutAnswer(WandraPacket& answer)
{
    return DoRead(answer.Data(), WandraPacket::kSize);
}

void MiravaDevice::SetPutAnswerReadTimeout(int milliseconds)
{
    SetReadTimeout(milliseconds);
}

void MiravaDevice::RestoreReadTimeout()
{
    SetReadTimeout(kCommandReadTimeout);
}

void MiravaDevice::ReportPut(const unsigned char* message, int length)
{
    SendToClient(message, length);
}

void MiravaDevice::StopPut()
{
    // Only the caller that turns the flag from true to false joins the thread. A second stop finds
    // it false and returns at once.
    if (m_putInProgress.exchange(false))
        m_filePutThread.Join();
}

// ---- The machine's parser ----

void MiravaDevice::OpenParser()
{
    if (!m_opened) {
        SendToClientBytes({0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00});
        return;
    }
    constexpr unsigned char kSerialRequestCount = 0x3F;
    // The serial request is one WandraPacket, and a full-size answer is what opens the parser.
    const WandraPacket request = WandraPacket::Command(kSerialRequestCount, "get \":serial\"");
    WandraPacket answer;
    int result = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
        SetReadTimeout(kParserReadTimeout);
        result = DoWriteRead(request.Data(), WandraPacket::kSize, answer.Data(), WandraPacket::kSize);
        // A zero-block answer triggers the switch sequence: two 17-byte zero blocks, then a
        // 32-byte block with "MODE0" at offset 16. Each block is followed by a 250 ms pause, and
        // stale bytes are flushed at the end.
        if (result == kZeroBlock) {
            // The machine is in another mode: it is switched back to the parser's.
            const unsigned char zeros[17] = {};
            unsigned char mode[32] = {};
            std::memcpy(mode + 16, "MODE0", 5);
            unsigned char ignored[kParserPacketSize];
            for (int i = 0; i < 2; ++i) {
                DoWriteRead(zeros, sizeof zeros, ignored, kParserPacketSize);
                ProtocolSleep(kModeSwitchPause);
            }
            DoWriteRead(mode, sizeof mode, ignored, kParserPacketSize);
            ProtocolSleep(kModeSwitchPause);
            FlushReadBuffer();
        } else if (result != WandraPacket::kSize) {
            FlushReadBuffer();
        }
    }
    if (result == WandraPacket::kSize) {
        m_parserOpen = true;
        SendToClientBytes({0x03, 'o', 'k', 0x00});
    } else if (result == kZeroBlock) {
        // After the mode switch the parser counts as open even though no serial answer came. The
        // busy reply depends on whether the device id contains "pid_0007".
        m_parserOpen = true;
        if (std::strstr(m_deviceId, "pid_0007") != nullptr)
            SendToClientBytes({0x05, 'b', 'u', 's', 'y', 0x00});
        else
            SendToClientBytes({0x08, 'b', 'u', 's', 'y', 'H', 'i', 'd', 0x00});
    } else {
        SendToClientBytes({0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00});
    }
}

void MiravaDevice::CloseParser()
{
    constexpr unsigned char kResetCount = 6;
    const WandraPacket reset = WandraPacket::Command(kResetCount, "reset");
    // The reset is sent even when the machine is not open, in which case DoWrite returns 0. The
    // flag and the "ok" reply follow either way.
    DoWrite(reset.Data(), WandraPacket::kSize);
    // "reset" ends the parser mode: later commands are machine messages again, not 64-byte packets.
    m_parserOpen = false;
    SendToClientBytes({0x03, 'o', 'k'});
}
