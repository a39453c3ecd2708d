/*
 * Plays the cutter's application firmware. HandleFrame decides whether a frame is a key packet, a
 * plain packet or an AES envelope, opens envelopes with the session key, and passes the packet to
 * Dispatch. Dispatch handles, in this order, the set-up commands, the restart, write-only
 * commands, the zero-block fault, cuts and all other commands, and seals each answer under the key
 * its packet came under. m_handshake carries the three-step handshake from frame to frame and
 * m_sessionKey holds the secure link; every public method after the constructor takes m_mutex.
 */
#include "BraskMachine.h"

#include "KeyExchange.h"
#include "SecureEnvelope.h"

#include <openssl/rand.h>

namespace {

// A cut packet is a count byte, a command byte and three 4-byte little-endian fields at offsets 2,
// 6 and 10 (type, x, y).
constexpr size_t kCutPacketLength = 14;
constexpr size_t kSealedReplyLength = 17;
constexpr size_t kHandshakeStartReplyLength = 17;
const BraskMachine::Bytes kCutAccepted = {0x04, 0x00, 0x00, 0x00, 0x00};
const BraskMachine::Bytes kCutRefused = {0x04, 0x00, 0x01, 0x00, 0x00};
// Only a packet equal to all five bytes restarts the machine; any other kRestart packet falls
// through to the default 5-byte answer.
const BraskMachine::Bytes kRestartPacket = {0x04, BraskMachine::kRestart, 0x0D, 0x0E, 0x0A};

bool IsWriteOnly(uint8_t command)
{
    return command == 0x21 || command == 0x22 || command == 0xC5;
}

// Packets the bridge writes past the envelope, also on a secure link: the version query, the
// handshake, the restart and the write-only 0xC5. An envelope's count is a whole number of blocks,
// theirs never is.
bool IsPlainOnSecureLink(const BraskMachine::Bytes& frame)
{
    if (frame.size() < 2 || frame[0] % 16 == 0)
        return false;
    const uint8_t command = frame[1];
    return command == BraskMachine::kVersionQuery || command == BraskMachine::kHandshakeStart ||
           command == BraskMachine::kHandshakeReady || command == BraskMachine::kRestart || command == 0xC5;
}

// Reads four bytes, least significant first, as a signed number: 01 00 00 80 gives 0x80000001,
// which is -2147483647.
int32_t LittleEndian(const uint8_t* bytes)
{
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24);
}

}  // namespace

BraskMachine::BraskMachine(std::shared_ptr<BraskRecord> record, std::shared_ptr<BraskFaults> faults, Version version)
    : m_record(std::move(record)), m_faults(std::move(faults)), m_version(version)
{
    // Answer lengths the bridge waits for; other commands get a 5-byte status.
    m_rawReplies[0x11] = {0x08, 0x11, 0, 0, 0, 0, 0, 0, 0};
}

FrameReader::Framing BraskMachine::NextFraming() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handshake == HandshakeStage::KeyExpected ? FrameReader::Framing::KeyPacket
                                                       : FrameReader::Framing::CountPrefixed;
}

BraskMachine::Answer BraskMachine::HandleFrame(const Bytes& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a frame of the key packet's exact length is taken as a key packet. A frame of another
    // length goes on like any other frame, and Dispatch clears the stage for any packet of two
    // bytes or more.
    if (m_handshake == HandshakeStage::KeyExpected && frame.size() == KeyExchange::kKeyPacketLength)
        return HandleKeyPacket(frame);
    // Without a session key every frame is plain; with one, only the frames IsPlainOnSecureLink
    // picks bypass the envelope.
    if (!m_sessionKey || IsPlainOnSecureLink(frame))
        return Dispatch(frame, false);
    const auto packet = SecureEnvelope(*m_sessionKey).Open(frame);
    if (!packet) {
        // A secure machine asks for a new handshake when it cannot open what came.
        m_record->CountBadEnvelope();
        return {Bytes(kSealedReplyLength, 0x00)};
    }
    return Dispatch(*packet, true);
}

BraskMachine::Answer BraskMachine::HandleKeyPacket(const Bytes& frame)
{
    // The stage is cleared before the reply is made, so a key packet that MakeReply rejects leaves
    // no session key and a new handshake is needed.
    m_handshake = HandshakeStage::None;
    const auto reply = KeyExchange::MakeReply(frame, kKeyExchangeType);
    if (!reply)
        return {};
    // The session key is derived from the reply, and the reply itself goes out unsealed.
    m_sessionKey = KeyExchange::SessionKeyFor(*reply);
    m_record->CountHandshake();
    return {*reply};
}

BraskMachine::Answer BraskMachine::Dispatch(const Bytes& packet, bool secure)
{
    // Every dispatched packet is recorded, including packets too short to carry a command and cuts
    // that are later refused.
    m_record->AddPacket(packet);
    // An answer to an enveloped packet goes back in the envelope of the key it came under.
    const std::optional<AesEcb::Key> sealKey = secure ? m_sessionKey : std::nullopt;
    const auto out = [&sealKey](const Bytes& plain) -> Answer {
        if (!sealKey || plain.empty())
            return {plain};
        return {SecureEnvelope(*sealKey).Seal(plain).value_or(Bytes{})};
    };
    if (packet.size() < 2)
        return {};
    const uint8_t command = packet[1];
    // The stage lasts for one packet only: a handshake ready moves Started to KeyExpected, and any
    // other packet in between resets the handshake to None.
    const HandshakeStage stage = m_handshake;
    m_handshake = HandshakeStage::None;

    switch (command) {
    case kVersionQuery:
        return out({0x06, kVersionQuery, m_version.model, 0x00, m_version.major, 0x00, m_version.minor});
    case kHandshakeStart: {
        m_sessionKey.reset();
        m_handshake = HandshakeStage::Started;
        // The reply is 17 bytes: count 0x10, the command, then 15 random bytes.
        Bytes reply(kHandshakeStartReplyLength);
        reply[0] = 0x10;
        reply[1] = kHandshakeStart;
        RAND_bytes(reply.data() + 2, 15);
        return out(reply);
    }
    case kHandshakeReady:
        // Byte 0 carries bit 2: the machine takes the key packet next.
        if (stage == HandshakeStage::Started)
            m_handshake = HandshakeStage::KeyExpected;
        return out({0x04, kHandshakeReady, 0x00, 0x00, 0x00});
    default:
        break;
    }
    if (packet == kRestartPacket)
        return {{}, true};
    // Write-only commands get no answer, not even under a zero-block fault.
    if (IsWriteOnly(command))
        return {};
    if (m_faults->TakeZeroBlock()) {
        m_record->CountZeroAnswer();
        const size_t plainLength = ReplyLength(command);
        // The zeros have the length of the real answer: the plain length, or on a secure link the
        // whole blocks past it plus one. For example, a 5-byte answer gives (5/16+1)*16+1 = 17 and
        // a 16-byte answer gives 33.
        return {Bytes(sealKey ? (plainLength / 16 + 1) * 16 + 1 : plainLength, 0x00)};
    }
    if (command == kCut)
        return out(HandleCut(packet, secure));
    return out(CommandReply(command));
}

BraskMachine::Bytes BraskMachine::HandleCut(const Bytes& packet, bool secure)
{
    // A cut of any other length is refused without being recorded.
    if (packet.size() != kCutPacketLength)
        return kCutRefused;
    BraskCutCommand cut;
    cut.type = LittleEndian(&packet[2]);
    cut.x = LittleEndian(&packet[6]);
    cut.y = LittleEndian(&packet[10]);
    cut.secure = secure;
    // The cut is recorded before the refusal fault is checked, so a refused cut still appears in
    // the record.
    m_record->AddCut(cut);
    return m_faults->RefusesCuts() ? kCutRefused : kCutAccepted;
}

size_t BraskMachine::ReplyLength(uint8_t command) const
{
    const auto raw = m_rawReplies.find(command);
    // Commands without a raw reply, status queries and cuts among them, get the default length of
    // 5, the size of kCutAccepted.
    return raw != m_rawReplies.end() ? raw->second.size() : kCutAccepted.size();
}

BraskMachine::Bytes BraskMachine::CommandReply(uint8_t command) const
{
    // This check comes before the raw replies, so SetRawReply cannot replace the status answer. A
    // ready machine answers 04 02 00 00 00, with no command byte.
    if (command == kStatusQuery) {
        // The status is a 32-bit little-endian number after the count byte.
        const uint32_t status = m_faults->TakeBusyStatus() ? kBusyStatus : kReadyStatus;
        return {0x04, static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24)};
    }
    const auto raw = m_rawReplies.find(command);
    if (raw != m_rawReplies.end())
        return raw->second;
    // The default answer is count 4, the command echoed back, then three zero bytes.
    return {0x04, command, 0x00, 0x00, 0x00};
}

void BraskMachine::SetVersion(Version version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
}

BraskMachine::Version BraskMachine::GetVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

void BraskMachine::SetRawReply(uint8_t command, Bytes reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rawReplies[command] = std::move(reply);
}

void BraskMachine::InstallSessionKey(const AesEcb::Key& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionKey = key;
    m_handshake = HandshakeStage::None;
}

std::optional<AesEcb::Key> BraskMachine::SessionKey() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionKey;
}

// The version and the raw replies are kept; only the link state is cleared.
void BraskMachine::PowerCycle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionKey.reset();
    m_handshake = HandshakeStage::None;
}
