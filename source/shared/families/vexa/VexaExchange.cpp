/*
 * Carries every packet between the serial cutter's driver and its byte transport under one
 * recursive link mutex, which callers may also hold across several calls. Transfer drains stale
 * input, seals the packet when a link key is in force and the command's rule allows it, and opens
 * the sealed answer. AskOnce, Ask, SendWhole and Receive are plain exchanges that never seal.
 * DeliverKeyPacket and then InstallLinkKey carry the key handshake; once a key is installed,
 * m_secure makes Transfer seal.
 */
#include "shared/families/vexa/VexaExchange.h"

#include "shared/devices/CutterCommandRule.h"
#include "shared/security/CutterPacketEnvelope.h"
#include "shared/security/Crypto.h"
#include "shared/transport/ByteTransport.h"

#include <algorithm>
#include <random>

namespace {

using namespace std::chrono_literals;

// This is the per-byte wait in DrainLateInput: a byte that does not arrive within 1 ms ends the
// drain.
constexpr auto kSettleTimeout = 1ms;

bool AllZero(const unsigned char* bytes, int length)
{
    return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

}  // namespace

VexaExchange::VexaExchange(std::shared_ptr<ByteTransport> transport, std::shared_ptr<Crypto> crypto)
    : m_transport(std::move(transport)), m_crypto(std::move(crypto)), m_wire(*m_transport)
{
}

// Reads into a buffer of the full prefixed-read size, then trims it to the answer's length. The
// count keeps Transfer's result, negative codes included.
VexaExchange::Reply VexaExchange::Transfer(const unsigned char* packet, int length)
{
    Reply reply;
    reply.bytes.assign(VexaWire::kPrefixedReadBuffer, 0);
    int answerLength = 0;
    reply.count = Transfer(packet, length, reply.bytes.data(), answerLength);
    reply.bytes.resize(static_cast<size_t>(answerLength));
    return reply;
}

int VexaExchange::Transfer(const unsigned char* packet, int length, unsigned char* answer, int& answerLength)
{
    answerLength = 0;
    // The lock is recursive because the driver already holds it through LinkLock; taking it again
    // here does not block.
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    // Leftover input is drained first so a late answer to an earlier packet is not read as this
    // packet's answer.
    m_transport->Drain(kMostDrainedBytes);

    // A one-byte packet has no command byte, so the rule for command 0 is looked up instead.
    const unsigned char command = length > 1 ? packet[1] : 0;
    const CutterCommandRule rule = CutterCommandRule::For(command, m_secure);
    // Commands whose rule says neverEncrypted go out plain even on a secure link.
    const bool seal = m_secure && !rule.neverEncrypted;

    unsigned char sealed[CutterPacketEnvelope::kLongestFrame];
    const unsigned char* wire = packet;
    int wireLength = length;
    if (seal) {
        // A packet too long for the envelope's length byte is refused rather than sent cut short.
        wireLength = CutterPacketEnvelope::SealInto(*m_crypto, packet, length, sealed);
        if (wireLength == 0)
            return 0;
        wire = sealed;
    }

    // Write-only commands wait for no answer. The bytes written are returned and answerLength
    // stays 0.
    if (rule.writeOnly)
        return m_wire.WriteByteWise(wire, wireLength);
    const int count = m_wire.WriteRead(wire, wireLength, answer, rule.replyLength, rule.readTimeout);
    // A result of 0 or below passes through unchanged, with answerLength left at 0.
    if (count <= 0)
        return count;
    answerLength = count;
    if (!seal)
        return count;
    // A sealed exchange answered with zeros only returns kRestartHandshake, which the driver takes
    // as the sign to agree on the link key again.
    if (AllZero(answer, count)) {
        answerLength = 0;
        return kRestartHandshake;
    }
    unsigned char opened[VexaWire::kPrefixedReadBuffer];
    const int openedLength = CutterPacketEnvelope::OpenInto(*m_crypto, answer, count, opened, sizeof(opened));
    // When the envelope does not open, the raw answer is handed back unchanged with its count.
    if (openedLength == 0)
        return count;
    // The opened text replaces the sealed answer in the caller's buffer, and its length becomes
    // the result.
    std::copy(opened, opened + openedLength, answer);
    answerLength = openedLength;
    return openedLength;
}

int VexaExchange::AskOnce(const unsigned char* packet, int length, unsigned char* reply, int replyLength,
                          std::chrono::milliseconds timeout)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    // No drain and no sealing happen here. A write that sends nothing returns 0 without reading.
    if (m_wire.WriteByteWise(packet, length) <= 0)
        return 0;
    return m_wire.Read(reply, replyLength, timeout);
}

int VexaExchange::Ask(const unsigned char* packet, int length, unsigned char* reply, int replyLength,
                      std::chrono::milliseconds timeout)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    // This is a plain write and read, never sealed even while a link key is in force.
    return m_wire.WriteRead(packet, length, reply, replyLength, timeout);
}

int VexaExchange::SendWhole(const unsigned char* data, int length)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    // The whole buffer goes straight to the transport in one call, not byte-wise through the wire.
    return m_transport->Write(data, length);
}

int VexaExchange::Receive(unsigned char* buffer, int length, std::chrono::milliseconds timeout)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    return m_wire.Read(buffer, length, timeout);
}

bool VexaExchange::IsOpen() const
{
    return m_transport->IsConnected();
}

void VexaExchange::DrainLateInput()
{
    unsigned char rest = 0;
    // Single bytes are discarded until one fails to arrive within 1 ms or kMostDrainedBytes are
    // gone, which bounds the wait on a machine that keeps sending.
    for (int drained = 0; drained < kMostDrainedBytes && m_wire.Read(&rest, 1, kSettleTimeout) > 0; ++drained) {
    }
}

bool VexaExchange::DeliverKeyPacket(const unsigned char* packet, int length, unsigned char* reply, int replyLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    if (!IsOpen())
        return false;
    // The start packet is a length byte of 4, command 0xCF and three random bytes. The generator
    // is seeded once per thread.
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 255);
    const unsigned char start[] = {0x04, 0xCF, static_cast<unsigned char>(byte(generator)),
                                   static_cast<unsigned char>(byte(generator)), static_cast<unsigned char>(byte(generator))};
    unsigned char answer[VexaWire::kPrefixedReadBuffer];
    // Only a result of exactly 0 stops the handshake here; the start reply's bytes are not
    // examined.
    if (m_wire.WriteRead(start, sizeof(start), answer, kHandshakeStartReply, kAnswerTimeout) == 0)
        return false;
    // Late bytes of the start reply are discarded so they do not mix into the key packet's reply.
    DrainLateInput();
    // The key packet is written as given, with no sealing, whatever m_secure holds.
    return m_wire.WriteRead(packet, length, reply, replyLength, kAnswerTimeout) > 0;
}

void VexaExchange::InstallLinkKey(const unsigned char* key)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    // The key and m_secure change together under the link mutex, so no Transfer can run between
    // the two.
    m_crypto->CreateECBKey(key);
    m_secure = true;
}
