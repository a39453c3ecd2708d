/*
 * Drives the second-generation cutter. Open starts the link, Initialize reads the version and,
 * because every unit that answers speaks only over the secure link, asks through the internal
 * command signal for secure mode before the unit is announced. The link key is agreed in
 * AgreeOnLinkKey under the recursive I/O mutex; only DeliverKeyPacket sets the flag it checks once
 * MachineKeyExchange::Agree returns. Client messages enter ProcessMessage and go to secure-mode
 * requests, drawing, firmware upgrade, lock toggles or raw packets. Raw packets pass through
 * Write, which runs job control, then drains input, waits if asked, seals, transfers and unseals
 * under the lock. The flags m_opened, m_secure and m_renewLinkKey decide on every path whether to
 * send, seal or agree a new key.
 */
#include "shared/families/brask/BraskDevice.h"

#include "platform/Sleeper.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/brask/BraskCommandRule.h"
#include "shared/security/Crypto.h"
#include "shared/security/CutterPacketEnvelope.h"
#include "shared/security/MachineKeyExchange.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace {

using namespace std::chrono_literals;

// Status given when a usable machine is announced; AgreeOnLinkKey gives kHandshakeIncompleteStatus
// instead when a key packet came but the link stayed unsealed.
constexpr int kAnnouncedStatus = 2;
constexpr int kHandshakeIncompleteStatus = 1;
// Up to five further version reads, five seconds apart, while the hardware byte is still unknown:
// at most 25 s spent in Initialize.
constexpr int kHiddenVersionRetries = 5;
constexpr int kReconnectAttempts = 3;
// With 250 ms between queries, WaitUntilReady polls for at most about 25 s after its first query.
constexpr int kReadyQueries = 100;
// Size of every reply and drain buffer; Transfer also caps the bytes it keeps from a reply at this
// size.
constexpr int kReplyBufferSize = 256;
// A short time-out, so the drain before each packet ends soon after the input runs dry.
constexpr int kDrainTimeoutMs = 10;
// A freshly opened link waits a second for answers until a packet's own time-out is set.
constexpr int kOpenReadTimeoutMs = 1000;
// Gap between the attempts of VerifiedOpen; three attempts take at least two seconds.
constexpr auto kOpenRetryGap = 1000ms;
// The service's key packet for this cutter (machine type 2) and the machine's answer to it.
constexpr MachineKeyExchange::MachineKind kKeyAgreement = {2, 65, 49};

// Packets lead with a count of the bytes that follow and carry the command in their second byte,
// which is the byte Write and Transfer read as the command.
constexpr unsigned char kVersionQuery[] = {0x04, 0x12, 0x00, 0x00, 0x00};
constexpr int kVersionReplyLength = 7;
constexpr unsigned char kStatusQuery[] = {0x04, 0x60, 0x00, 0x00, 0x00};
constexpr int kStatusReplyLength = 16;
// Bit of the 32-bit little-endian status word (reply bytes 1 to 4) that WaitUntilReady waits for.
constexpr uint32_t kReadyBit = 0x02;
constexpr unsigned char kHandshakeStatus[] = {0x04, 0xC3, 0x00, 0x00, 0x00};
constexpr int kHandshakeStartReply = 17;
constexpr int kHandshakeStatusReply = 5;
// Bit of the handshake status reply's first byte that must be set before the key packet is sent.
constexpr unsigned char kKeyPacketAccepted = 0x04;
constexpr int kCutReplyLength = 5;

// Stops the cutting thread as 0x68 does, but is not a job command, so its reply is still reported
// to the client.
constexpr unsigned char kCommandStopJob = 0x22;
constexpr unsigned char kCommandPause = 0x66;
constexpr unsigned char kCommandResume = 0x67;
constexpr unsigned char kCommandStop = 0x68;
constexpr unsigned char kCommandWaitForMachine = 0x84;
constexpr unsigned char kCommandSecureMode = 0xAB;
constexpr unsigned char kCommandDraw = 0x40;
constexpr unsigned char kCommandFirmware = 0x55;
// Second byte of a 0x01-led client message: set or clear the firmware upgrade lock.
constexpr unsigned char kLockFirmware = 0xEE;
constexpr unsigned char kUnlockFirmware = 0xEF;

// Reports for write-only commands, padded with 0xFF.
const std::vector<unsigned char> kOk = {'O', 'K', 0xFF, 0xFF, 0xFF};
const std::vector<unsigned char> kError = {'E', 'R', 0xFF, 0xFF, 0xFF};

// Example: bytes 01 02 00 00 give 0x201 = 513.
uint32_t ReadLittleEndian(const unsigned char* bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Example: -1 is written as FF FF FF FF and 513 as 01 02 00 00.
void WriteLittleEndian(int32_t value, unsigned char* out)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 4; ++shift)
        out[shift] = static_cast<unsigned char>(bits >> (8 * shift));
}

// Truncates toward zero; NaN and values beyond 32 signed bits have no machine position.
bool ToMachineUnits(float value, int32_t& out)
{
    if (!std::isfinite(value) || value <= -2147483649.0f || value >= 2147483648.0f)
        return false;
    // Example: 12.9 gives 12 and -12.9 gives -12.
    out = static_cast<int32_t>(value);
    return true;
}

bool IsJobCommand(unsigned char command)
{
    return command == kCommandPause || command == kCommandResume || command == kCommandStop;
}

// Client report of an upgrade's outcome: its second byte is 1 on success and 0 on failure.
std::vector<unsigned char> UpgradeOutcome(bool success)
{
    return {0x04, static_cast<unsigned char>(success ? 1 : 0), 0x00, 0xFF, 0xFF, 0xFF};
}

}  // namespace

// The crypto object is handed to the key exchange as well, so the key that InstallLinkKey sets is
// seen by both.
BraskDevice::BraskDevice(const char* deviceId, const DriverServices& services)
    : Device(deviceId),
      m_crypto(std::make_shared<Crypto>()),
      m_keyExchange(std::make_unique<MachineKeyExchange>(services.credentials, services.MakeServer(), m_crypto))
{
    m_deviceType = Brask;
    // Stays unknown until a version reply is read; Initialize retries while it is.
    m_hardwareVersion = kUnknownHardware;
}

BraskDevice::~BraskDevice() = default;

bool BraskDevice::Open()
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    // A second Open on an open unit does nothing and returns true.
    if (!m_opened && OpenLink()) {
        m_opened = true;
        SetReadTimeout(kOpenReadTimeoutMs);
    }
    return m_opened;
}

void BraskDevice::CloseUnit()
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    if (!m_opened)
        return;
    m_opened = false;
    ReleaseLink();
    // Outside HID mode closing drops the secure flag, so later packets go unsealed and
    // SecureModeRequest will agree a key again.
    if (!m_hidMode)
        m_secure = false;
}

void BraskDevice::Close()
{
    // The link's waits end first and without the lock, so that a transfer in progress on another
    // thread lets the lock go at once.
    InterruptLink();
    CloseUnit();
    // Stopped after the unit is closed: any Write the cutting thread still makes sees m_opened
    // false and returns 0.
    StopCutThread();
}

// Returns true only with an open, live link; otherwise it lets the link go and tries Open up to
// attempts times, one second apart.
bool BraskDevice::VerifiedOpen(int attempts)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
        // A link nobody closed may lead to a unit that restarted meanwhile: it counts only while
        // it is alive, else it is let go and the unit looked up again.
        if (m_opened && LinkAlive())
            return true;
        CloseUnit();
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            ProtocolSleep(kOpenRetryGap);
        if (Open())
            return true;
    }
    return false;
}

// The write and the read share one lock hold, so no other packet's reply can be read in between. A
// zero length skips the write and only reads; a failed write's result is returned unchanged.
int BraskDevice::WriteReadBuffer(unsigned char* data, int length, unsigned char* reply, int replyLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    if (length > 0) {
        const int written = WriteBuffer(data, length);
        if (written <= 0)
            return written;
    }
    return ReadBuffer(reply, replyLength);
}

// Only marks the key stale; the next SecureModeRequest sees the mark and reconnects to agree a new
// one.
void BraskDevice::ForgetSecureSession()
{
    m_renewLinkKey = true;
}

// Reads the version reply (byte 2 hardware, byte 4 major, byte 6 minor). Returns false when the
// unit is closed, locked for upgrade, in HID mode or silent.
bool BraskDevice::NeedsSecurityHandshake()
{
    if (!m_opened || m_firmwareUpgradeLock)
        return false;
    if (m_hidMode) {
        // The boot loader does not tell a version and knows no secure mode.
        m_majorVersion = 0;
        m_minorVersion = 1;
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    // The constant query is copied into a writable buffer for WriteBuffer.
    unsigned char query[sizeof(kVersionQuery)];
    std::memcpy(query, kVersionQuery, sizeof(query));
    if (WriteBuffer(query, sizeof(query)) <= 0)
        return false;
    unsigned char reply[kReplyBufferSize] = {};
    if (ReadBuffer(reply, kVersionReplyLength) <= 0)
        return false;
    m_majorVersion = reply[4];
    m_minorVersion = reply[6];
    m_hardwareVersion = reply[2];
    // Every machine of this kind that answers speaks only over the secure link.
    return true;
}

// A locked unit is announced at once. Otherwise version reads are retried while the hardware is
// unknown, and then secure mode is requested or the unit is announced.
void BraskDevice::Initialize()
{
    if (!m_opened)
        return;
    if (m_firmwareUpgradeLock) {
        Announce(kAnnouncedStatus);
        return;
    }
    bool secure = NeedsSecurityHandshake();
    // A silent unit leaves m_hardwareVersion at kUnknownHardware and the last read decides, so a
    // unit silent for all six reads is announced without a secure link.
    for (int retry = 0; retry < kHiddenVersionRetries && m_hardwareVersion == kUnknownHardware; ++retry) {
        ProtocolSleep(5000ms);
        secure = NeedsSecurityHandshake();
    }
    if (secure)
        SendEnableSecure();
    else
        Announce(kAnnouncedStatus);
}

void BraskDevice::SendEnableSecure()
{
    // A copy per use: several machines may ask at once.
    std::array<unsigned char, 8> message = kEnableSecureBrask;
    // Byte 4 names this machine by its index.
    message[4] = static_cast<unsigned char>(m_deviceIndex);
    m_internalCommandSignal(SharedThis(), message.data(), static_cast<int>(message.size()));
}

void BraskDevice::Announce(int status)
{
    m_deviceAddedSignal(SharedThis(), m_deviceIndex, status);
}

void BraskDevice::Report(const std::vector<unsigned char>& bytes)
{
    SendToClient(bytes.data(), static_cast<int>(bytes.size()));
}

// The machine's side of the handshake under the I/O lock: a start packet with three random bytes,
// then a status query whose first reply byte must have the accepted bit, then the service's key
// packet, whose answer goes into reply.
bool BraskDevice::StartHandshake(const unsigned char* keyPacket, unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    if (!m_opened)
        return false;
    // One generator per thread, seeded once, so handshakes running at the same time never share
    // its state.
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 255);
    unsigned char start[] = {0x04, 0xCF, static_cast<unsigned char>(byte(generator)),
                             static_cast<unsigned char>(byte(generator)), static_cast<unsigned char>(byte(generator))};
    unsigned char answer[kReplyBufferSize] = {};
    if (WriteReadBuffer(start, sizeof(start), answer, kHandshakeStartReply) <= 0)
        return false;
    unsigned char status[sizeof(kHandshakeStatus)];
    std::memcpy(status, kHandshakeStatus, sizeof(status));
    // Clears the start reply so that the accepted-bit test reads only the status reply.
    std::fill(std::begin(answer), std::end(answer), 0);
    if (WriteReadBuffer(status, sizeof(status), answer, kHandshakeStatusReply) <= 0 ||
        !(answer[0] & kKeyPacketAccepted) || keyPacket == nullptr)
        return false;
    // Copied into a writable buffer for WriteReadBuffer; DeliverKeyPacket checks the length before
    // calling here.
    std::vector<unsigned char> packet(keyPacket, keyPacket + kKeyAgreement.keyPacketLength);
    return WriteReadBuffer(packet.data(), kKeyAgreement.keyPacketLength, reply, kKeyAgreement.replyLength) > 0;
}

bool BraskDevice::DeliverKeyPacket(const unsigned char* packet, int length, unsigned char* reply, int replyLength)
{
    // Set before any check, so AgreeOnLinkKey announces a status even when the length check
    // refuses the packet.
    m_keyPacketCame = true;
    if (length != kKeyAgreement.keyPacketLength || replyLength < kKeyAgreement.replyLength)
        return false;
    return StartHandshake(packet, reply);
}

void BraskDevice::InstallLinkKey(const unsigned char* key)
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    // The key and m_secure change under the lock, so each packet is either sealed whole with the
    // new key or sent before it.
    m_crypto->CreateECBKey(key);
    m_secure = true;
}

bool BraskDevice::FinishHandshake(const unsigned char* sessionData, int length)
{
    // Passes the session data and this device to MachineKeyExchange::InstallSessionKey; the method
    // returns false whatever that call does.
    MachineKeyExchange::InstallSessionKey(*this, sessionData, length);
    return false;
}

// Returns 0 when nothing should be announced, kHandshakeIncompleteStatus when a key packet came
// but no link key was installed, and kAnnouncedStatus when the link is secure.
int BraskDevice::AgreeOnLinkKey()
{
    // Held throughout: from the key packet on, the machine seals with the new key, so no other
    // packet may pass until the bridge has it too.
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    if (!m_opened || !m_keyExchange->CanAskTheService())
        return 0;
    // Cleared before the credentials are read: a session that begins from here on asks again.
    m_renewLinkKey = false;
    m_keyPacketCame = false;
    m_keyExchange->Agree(*this, kKeyAgreement);
    // Without a key packet from the service the machine was not asked: nothing to tell.
    if (!m_keyPacketCame || !m_opened)
        return 0;
    return m_secure ? kAnnouncedStatus : kHandshakeIncompleteStatus;
}

void BraskDevice::RequestKey()
{
    if (const int status = AgreeOnLinkKey())
        Announce(status);
}

// Closes, reopens and agrees a key under one lock hold, so no packet slips in between; the
// announcement is made only after the lock is let go.
void BraskDevice::ReconnectSecurely()
{
    int status = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
        CloseUnit();
        Open();
        status = AgreeOnLinkKey();
    }
    if (status != 0)
        Announce(status);
}

void BraskDevice::SecureModeRequest()
{
    // A link key that no longer counts is agreed again although the handshake was completed.
    for (int attempt = 0; attempt < kReconnectAttempts && m_opened && (!m_secure || m_renewLinkKey); ++attempt)
        ReconnectSecurely();
}

// Returns whether the command was job control; Write ignores the result and still sends the packet
// to the machine.
bool BraskDevice::RunJobCommand(unsigned char command)
{
    // Before the I/O lock: the job control waits for the cutting thread's segment, which needs it.
    switch (command) {
    case kCommandPause:
        PauseCutThread();
        return true;
    case kCommandResume:
        ResumeCutThread();
        return true;
    case kCommandStop:
    case kCommandStopJob:
        StopCutThread();
        return true;
    default:
        return false;
    }
}

// Returns the transfer's count: 0 when closed or given nothing, and kRestartHandshake when the
// machine asks for a new handshake. With reply and replyLen the answer is copied out; without them
// it is reported to the client.
int BraskDevice::Write(unsigned char* data, int len, unsigned char* reply, int* replyLen)
{
    if (data == nullptr || len < 1 || !m_opened)
        return 0;
    // A one-byte packet has no command byte and counts as command 0.
    const unsigned char command = len > 1 ? data[1] : 0;
    RunJobCommand(command);

    Reply answer;
    {
        std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
        // Checked again under the lock: a close may have come while this thread waited for it.
        if (!m_opened)
            return 0;
        // Leftover bytes are dropped, so the read below sees only this packet's answer.
        DrainInput();
        if (command == kCommandWaitForMachine)
            WaitUntilReady();
        answer = Transfer(data, len);
        if (answer.count == kRestartHandshake)
            m_renewLinkKey = true;
    }
    DeliverReply(command, answer, reply, replyLen);
    return answer.count;
}

// Reads single bytes with a 10 ms time-out until a read returns 0 or kMostDrainedReads reads are
// done.
void BraskDevice::DrainInput()
{
    SetReadTimeout(kDrainTimeoutMs);
    unsigned char discard[kReplyBufferSize];
    for (int read = 0; read < kMostDrainedReads && ReadBuffer(discard, 1) != 0; ++read) {
    }
}

// Polls the status query every 250 ms until the ready bit is set, the unit closes or 100 more
// queries pass; no time-out is reported.
void BraskDevice::WaitUntilReady()
{
    unsigned char status[kStatusReplyLength] = {};
    auto ask = [this, &status] {
        unsigned char query[sizeof(kStatusQuery)];
        std::memcpy(query, kStatusQuery, sizeof(query));
        std::fill(std::begin(status), std::end(status), 0);
        int capacity = kStatusReplyLength;
        return Write(query, sizeof(query), status, &capacity);
    };
    int result = ask();
    // A failed query counts as not ready.
    uint32_t machineStatus = result > 0 ? ReadLittleEndian(status + 1) : 0;
    for (int query = 0; query < kReadyQueries && m_opened && (result <= 0 || !(machineStatus & kReadyBit)); ++query) {
        ProtocolSleep(250ms);
        result = ask();
        if (result > 0)
            machineStatus = ReadLittleEndian(status + 1);
    }
}

// Takes the command's rule for the current secure state, sets its read time-out, seals the packet
// unless the rule forbids it and, unless the command is write-only, reads rule.replyLength bytes.
// A packet that cannot be sealed gives an empty Reply; a failed transfer keeps its failure count
// and no bytes.
BraskDevice::Reply BraskDevice::Transfer(const unsigned char* packet, int length)
{
    const unsigned char command = length > 1 ? packet[1] : 0;
    const CutterCommandRule rule = BraskCommandRule::For(command, m_secure);
    const bool seal = m_secure && !rule.neverEncrypted;
    SetReadTimeout(static_cast<int>(rule.readTimeout.count()));

    std::vector<unsigned char> wire;
    if (seal) {
        // A packet too long for the envelope's length byte is refused rather than sent cut short.
        auto sealed = CutterPacketEnvelope::Seal(*m_crypto, packet, length);
        if (!sealed)
            return {};
        wire = std::move(*sealed);
    } else {
        wire.assign(packet, packet + length);
    }

    Reply reply;
    const int wireLength = static_cast<int>(wire.size());
    // Write-only commands return the write's count with no reply bytes.
    if (rule.writeOnly) {
        reply.count = WriteBuffer(wire.data(), wireLength);
        return reply;
    }
    reply.bytes.assign(kReplyBufferSize, 0);
    reply.count = WriteReadBuffer(wire.data(), wireLength, reply.bytes.data(), rule.replyLength);
    if (reply.count <= 0) {
        reply.bytes.clear();
        return reply;
    }
    // Keeps only as many bytes as were read, capped at the buffer size.
    reply.bytes.resize(static_cast<size_t>(std::min(reply.count, kReplyBufferSize)));
    if (seal) {
        // When decryption fails, the sealed bytes and count are kept as they were read.
        if (auto block = CutterPacketEnvelope::Decrypt(*m_crypto, reply.bytes.data(), reply.count)) {
            // The count byte names at most 255 bytes; only what was decrypted is there.
            const size_t count = std::min(static_cast<size_t>((*block)[0]) + 1, block->size());
            // Example: a 16-byte block whose first byte is 4 is cut to 5 bytes with count 5.
            block->resize(count);
            reply.bytes = std::move(*block);
            reply.count = static_cast<int>(count);
        }
    }
    return reply;
}

// With a caller buffer, copies up to *replyLen bytes and sets *replyLen to the number copied (0 on
// failure), and the client hears nothing. Without one, the answer is reported to the client.
void BraskDevice::DeliverReply(unsigned char command, const Reply& answer, unsigned char* reply, int* replyLen)
{
    if (reply != nullptr && replyLen != nullptr) {
        // A negative capacity is treated as zero.
        const size_t capacity = static_cast<size_t>(std::max(*replyLen, 0));
        const size_t copied = answer.count > 0 ? std::min(answer.bytes.size(), capacity) : 0;
        if (copied > 0)
            std::memcpy(reply, answer.bytes.data(), copied);
        *replyLen = static_cast<int>(copied);
        return;
    }
    // The cutting thread's job control reports pause, resume and stop.
    if (IsJobCommand(command))
        return;
    if (BraskCommandRule::For(command, false).writeOnly) {
        // Write-only commands report OK or ER instead of reply bytes.
        Report(answer.count > 0 ? kOk : kError);
    } else if (answer.count > 0 && !answer.bytes.empty()) {
        // Shows the count byte and that many bytes after it, at most what is held: reply 03 a b c
        // d shows 4 bytes.
        const size_t shown = std::min(static_cast<size_t>(answer.bytes[0]) + 1, answer.bytes.size());
        Report(std::vector<unsigned char>(answer.bytes.begin(), answer.bytes.begin() + static_cast<std::ptrdiff_t>(shown)));
    } else {
        Report(kError);
    }
}

// Builds a 14-byte draw packet: count 13, command 0x40, then type, x and y as little-endian 32-bit
// values. Returns -1 for a coordinate with no machine position or for a refused or short answer,
// kRestartHandshake unchanged, and 5 otherwise.
int BraskDevice::SendCutCommand(Encryptor::CutType type, float x, float y, int)
{
    int32_t machineX = 0;
    int32_t machineY = 0;
    if (!ToMachineUnits(x, machineX) || !ToMachineUnits(y, machineY))
        return -1;
    unsigned char packet[14] = {0x0D, 0x40};
    WriteLittleEndian(static_cast<int32_t>(type), packet + 2);
    WriteLittleEndian(machineX, packet + 6);
    WriteLittleEndian(machineY, packet + 10);

    unsigned char reply[kCutReplyLength] = {};
    int replyLength = kCutReplyLength;
    // Passes a caller buffer to Write, so this answer is not reported to the client.
    const int result = Write(packet, sizeof(packet), reply, &replyLength);
    if (result == kRestartHandshake)
        return kRestartHandshake;
    // Only a whole answer that accepts the move confirms it; silence is a failed move.
    if (result == kCutReplyLength && reply[1] == 0 && reply[2] == 0)
        return result;
    return -1;
}

// Routes on the second byte (0xAB secure mode, 0x40 draw, 0x55 firmware); a 0x01 first byte
// toggles the firmware lock, and anything else goes to the machine as a raw packet.
void BraskDevice::ProcessMessage(unsigned char* data, int len)
{
    if (data == nullptr || len < 1)
        return;
    // Checked in this order, so a 0x01-led message whose second byte is 0xAB, 0x40 or 0x55 is
    // handled as that command, not as a lock toggle.
    if (len >= 2 && data[1] == kCommandSecureMode) {
        SecureModeRequest();
        return;
    }
    if (len >= 2 && data[1] == kCommandDraw) {
        if (len < 6) {
            Report(kError);
            return;
        }
        // The declared drawing length is capped at what the message holds: length 1000 in a
        // 20-byte message passes 14 bytes.
        const uint32_t declared = ReadLittleEndian(data + 2);
        ProcessDrawCommand(data + 6, static_cast<int>(std::min(declared, static_cast<uint32_t>(len - 6))));
        return;
    }
    if (len >= 2 && data[1] == kCommandFirmware) {
        ReceiveFirmwareImage(data, len);
        return;
    }
    if (data[0] == 0x01) {
        if (len < 2)
            return;
        if (data[1] == kLockFirmware) {
            // Locking only sets the flag: Initialize then announces without touching the unit, and
            // NeedsSecurityHandshake returns false.
            m_firmwareUpgradeLock = true;
        } else if (data[1] == kUnlockFirmware) {
            // Unlocking reopens the unit and, when a third byte is non-zero and the version can be
            // read, requests secure mode.
            m_firmwareUpgradeLock = false;
            Open();
            if (len >= 3 && data[2] != 0 && NeedsSecurityHandshake())
                SendEnableSecure();
        }
        return;
    }
    SendRawPacket(data, len);
}

void BraskDevice::SendRawPacket(unsigned char* data, int len)
{
    // The first byte counts the bytes that follow, so 04 means a 5-byte packet; any further
    // message bytes are ignored.
    const int packetLength = data[0] + 1;
    // A packet longer than the message would be read past its end.
    if (packetLength > len) {
        Report(kError);
        return;
    }
    // With no caller buffer Write reports the answer to the client; a restart answer leads to up
    // to three rounds of reconnecting and resending.
    int result = Write(data, packetLength, nullptr, nullptr);
    for (int attempt = 0; attempt < kReconnectAttempts && result == kRestartHandshake; ++attempt) {
        ReconnectSecurely();
        result = Write(data, packetLength, nullptr, nullptr);
    }
}

void BraskDevice::ReceiveFirmwareImage(const unsigned char* data, int len)
{
    // A message shorter than six bytes has no length field and counts as an empty image.
    const uint32_t declared = len >= 6 ? ReadLittleEndian(data + 2) : 0;
    // An image longer than the message would be read past its end; the machine is not touched.
    if (declared == 0 || declared > static_cast<uint32_t>(len - 6)) {
        Report(UpgradeOutcome(false));
        return;
    }
    UpdateFirmware(data + 6, static_cast<int>(declared));
}

void BraskDevice::UpdateFirmware(const unsigned char* image, int length)
{
    BraskFirmwareUpgrade upgrade(*this);
    const bool success = upgrade.Run(image, length);
    // The unit is closed whatever the outcome.
    CloseUnit();
    if (success) {
        // The machine comes back as a new serial unit and is announced afresh.
        SetSent(false);
    }
    FinishUpgrade(success);
}

void BraskDevice::FinishUpgrade(bool success)
{
    // Returns at once when UpdateFirmware has already closed the unit.
    CloseUnit();
    // Cleared after the close, so the close still sees the HID state the upgrade ran in.
    m_hidMode = false;
    Report(UpgradeOutcome(success));
}

// Writes raw bytes to the open unit under the lock, with no sealing and no read; returns 0 when
// the unit is closed.
int BraskDevice::SendToUnit(const unsigned char* data, int length)
{
    std::lock_guard<std::recursive_mutex> lock(m_ioMutex);
    std::vector<unsigned char> bytes(data, data + length);
    return m_opened ? WriteBuffer(bytes.data(), length) : 0;
}

void BraskDevice::ReportProgress(int points)
{
    // The point count is cut to its low byte, so 300 is reported as 44.
    Report({0x04, 0x00, 0x01, static_cast<unsigned char>(points), 0x00});
}
