/*
 * Plays the cutter's application firmware behind one mutex. NextFraming tells the line how to cut
 * the next frame. HandleFrame passes a frame to the key exchange while a key packet is awaited, to
 * Dispatch in plain while no session key exists, and otherwise through the SecureEnvelope, sealing
 * the answer the same way. A handshake start clears the key and waits for a key packet, whose
 * reply sets the new key. Cut packets are decoded with the cut keys, recorded and answered as the
 * faults say; PowerCycle, FirmwareInstalled and AbandonHandshake reset the session state.
 */
#include "VexaMachine.h"

#include "KeyExchange.h"
#include "SecureEnvelope.h"

#include <openssl/rand.h>

namespace {

constexpr size_t kCutPacketLength = 14;
constexpr size_t kShortestPacket = 5;
const std::vector<uint8_t> kCutAccepted = {0x04, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kCutRefused = {0x04, 0x00, 0x01, 0x00, 0x00};
// What a secure machine answers to a frame it cannot open: the request to redo the handshake.
const std::vector<uint8_t> kZeroAnswer(5, 0x00);

bool IsWriteOnly(uint8_t command)
{
    // These commands are recorded but never answered.
    return command == 0x21 || command == 0x22 || command == 0xC5;
}

// The version query and the handshake start are always plain, also on a secure link.
bool IsPlainSessionPacket(const std::vector<uint8_t>& frame)
{
    return frame.size() == 5 && frame[0] == 4 &&
           (frame[1] == VexaMachine::kVersionQuery || frame[1] == VexaMachine::kHandshakeStart);
}

}  // namespace

VexaMachine::VexaMachine(std::shared_ptr<VexaRecord> record, std::shared_ptr<VexaFaults> faults,
                         const VexaCutKeys::Words& cutKeys, Version version)
    : m_record(std::move(record)), m_faults(std::move(faults)), m_decoder(cutKeys),
      m_version(version)
{
    // Answer lengths the bridge waits for; other commands get a 5-byte status.
    m_rawReplies[0x11] = {0x08, 0x11, 0, 0, 0, 0, 0, 0, 0};
}

FrameReader::Framing VexaMachine::NextFraming() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_awaitingKeyPacket ? FrameReader::Framing::KeyPacket : FrameReader::Framing::CountPrefixed;
}

VexaMachine::Answer VexaMachine::HandleFrame(const std::vector<uint8_t>& frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_awaitingKeyPacket)
        return HandleKeyPacket(frame);
    // The version query and the handshake start pass in plain even when a key exists, so a bridge
    // can always start a new handshake.
    if (!m_sessionKey || IsPlainSessionPacket(frame))
        return Dispatch(frame, false);

    const SecureEnvelope envelope(*m_sessionKey);
    const auto packet = envelope.Open(frame);
    // A frame that cannot be opened is counted and answered, in plain, with the five zero bytes.
    if (!packet) {
        m_record->CountBadEnvelope();
        return {kZeroAnswer};
    }
    Answer answer = Dispatch(*packet, true);
    if (!answer.bytes.empty())
        answer.bytes = envelope.Seal(answer.bytes).value_or(std::vector<uint8_t>{});
    return answer;
}

VexaMachine::Answer VexaMachine::HandleKeyPacket(const std::vector<uint8_t>& frame)
{
    // The flag is cleared before the reply is checked; after a malformed key packet the machine
    // therefore reads count-prefixed frames again, still with no key.
    m_awaitingKeyPacket = false;
    const auto reply = KeyExchange::MakeReply(frame, kKeyExchangeType);
    if (!reply)
        return {};
    m_sessionKey = KeyExchange::SessionKeyFor(*reply);
    m_record->CountHandshake();
    return {*reply};
}

VexaMachine::Answer VexaMachine::Dispatch(const std::vector<uint8_t>& packet, bool secure)
{
    // Every packet is recorded before the length check, short ones included.
    m_record->AddPacket(packet);
    // Every command packet has a command byte and at least three argument bytes; shorter ones (the
    // boot loader's probe, for instance) are not for the application and get no answer.
    if (packet.size() < kShortestPacket)
        return {};
    const uint8_t command = packet[1];
    if (command == kVersionQuery)
        return {{0x06, kVersionQuery, m_version.model, 0x00, m_version.major, 0x00, m_version.minor}};
    if (command == kHandshakeStart) {
        m_sessionKey.reset();
        m_awaitingKeyPacket = true;
        std::vector<uint8_t> reply(17);
        reply[0] = 0x10;
        reply[1] = kHandshakeStart;
        // After the count and command bytes, the remaining 15 bytes are random.
        RAND_bytes(reply.data() + 2, 15);
        return {reply};
    }
    if (command == kCut)
        return HandleCut(packet, secure);
    if (IsWriteOnly(command))
        return {};
    const auto raw = m_rawReplies.find(command);
    if (raw != m_rawReplies.end())
        return {raw->second};
    return {{0x04, command, 0x00, 0x00, 0x00}};
}

VexaMachine::Answer VexaMachine::HandleCut(const std::vector<uint8_t>& packet, bool secure)
{
    // A cut packet is a count byte, the command and 12 cipher bytes, which are decoded from offset
    // 2.
    if (packet.size() != kCutPacketLength)
        return {kCutRefused};
    auto cut = m_decoder.Decode(packet.data() + 2);
    if (!cut) {
        m_record->CountUndecipherableCut();
        return {kCutRefused};
    }
    cut->secure = secure;
    m_record->AddCut(*cut);
    // The cut is recorded before the unplug decision, so the cut that ends in the unplug appears
    // in the record with no answer sent.
    if (m_faults->CutEndsInUnplug())
        return {{}, true};
    return {m_faults->RefusesCuts() ? kCutRefused : kCutAccepted};
}

void VexaMachine::SetVersion(Version version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
}

VexaMachine::Version VexaMachine::GetVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version;
}

void VexaMachine::SetVersionAfterUpgrade(Version version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_versionAfterUpgrade = version;
}

void VexaMachine::FirmwareInstalled()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // If no upgrade version was set, the version stays as it was.
    if (m_versionAfterUpgrade)
        m_version = *m_versionAfterUpgrade;
    m_sessionKey.reset();
    m_awaitingKeyPacket = false;
}

void VexaMachine::SetRawReply(uint8_t command, std::vector<uint8_t> reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rawReplies[command] = std::move(reply);
}

void VexaMachine::InstallSessionKey(const AesEcb::Key& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Setting the key directly skips the handshake, so the following frames must be sealed at
    // once.
    m_sessionKey = key;
    m_awaitingKeyPacket = false;
}

std::optional<AesEcb::Key> VexaMachine::SessionKey() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sessionKey;
}

void VexaMachine::PowerCycle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessionKey.reset();
    m_awaitingKeyPacket = false;
}

void VexaMachine::AbandonHandshake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_awaitingKeyPacket = false;
}
