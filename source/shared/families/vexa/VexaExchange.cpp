#include "shared/families/vexa/VexaExchange.h"

#include "shared/devices/CutterCommandRule.h"
#include "shared/security/CutterPacketEnvelope.h"
#include "shared/security/Crypto.h"
#include "shared/transport/ByteTransport.h"

#include <algorithm>
#include <random>

namespace {

using namespace std::chrono_literals;

constexpr auto kSettleTimeout = 1ms;

bool AllZero(const std::vector<unsigned char>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
}

}  // namespace

VexaExchange::VexaExchange(std::shared_ptr<ByteTransport> transport, std::shared_ptr<Crypto> crypto)
    : m_transport(std::move(transport)), m_crypto(std::move(crypto)), m_wire(*m_transport)
{
}

VexaExchange::Reply VexaExchange::Transfer(const unsigned char* packet, int length)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    m_transport->Drain(kMostDrainedBytes);

    const unsigned char command = length > 1 ? packet[1] : 0;
    const CutterCommandRule rule = CutterCommandRule::For(command, m_secure);
    const bool seal = m_secure && !rule.neverEncrypted;
    Reply reply;

    std::vector<unsigned char> wire;
    if (seal) {
        // A packet too long for the envelope's length byte is refused rather than sent cut short.
        auto sealed = CutterPacketEnvelope::Seal(*m_crypto, packet, length);
        if (!sealed)
            return reply;
        wire = std::move(*sealed);
    } else {
        wire.assign(packet, packet + length);
    }

    const int wireLength = static_cast<int>(wire.size());
    if (rule.writeOnly) {
        reply.count = m_wire.WriteByteWise(wire.data(), wireLength);
        return reply;
    }
    reply.bytes.assign(VexaWire::kPrefixedReadBuffer, 0);
    reply.count = m_wire.WriteRead(wire.data(), wireLength, reply.bytes.data(), rule.replyLength, rule.readTimeout);
    reply.bytes.resize(static_cast<size_t>(std::max(reply.count, 0)));
    if (seal && reply.count > 0) {
        if (AllZero(reply.bytes)) {
            reply.count = kRestartHandshake;
            reply.bytes.clear();
        } else if (auto opened = CutterPacketEnvelope::Open(*m_crypto, reply.bytes.data(), reply.count)) {
            reply.bytes = std::move(*opened);
            reply.count = static_cast<int>(reply.bytes.size());
        }
    }
    return reply;
}

int VexaExchange::AskOnce(const unsigned char* packet, int length, unsigned char* reply, int replyLength,
                          std::chrono::milliseconds timeout)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    if (m_wire.WriteByteWise(packet, length) <= 0)
        return 0;
    return m_wire.Read(reply, replyLength, timeout);
}

int VexaExchange::Ask(const unsigned char* packet, int length, unsigned char* reply, int replyLength,
                      std::chrono::milliseconds timeout)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    return m_wire.WriteRead(packet, length, reply, replyLength, timeout);
}

int VexaExchange::SendWhole(const unsigned char* data, int length)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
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
    for (int drained = 0; drained < kMostDrainedBytes && m_wire.Read(&rest, 1, kSettleTimeout) > 0; ++drained) {
    }
}

bool VexaExchange::DeliverKeyPacket(const unsigned char* packet, int length, unsigned char* reply, int replyLength)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    if (!IsOpen())
        return false;
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 255);
    const unsigned char start[] = {0x04, 0xCF, static_cast<unsigned char>(byte(generator)),
                                   static_cast<unsigned char>(byte(generator)), static_cast<unsigned char>(byte(generator))};
    unsigned char answer[VexaWire::kPrefixedReadBuffer];
    if (m_wire.WriteRead(start, sizeof(start), answer, kHandshakeStartReply, kAnswerTimeout) == 0)
        return false;
    DrainLateInput();
    return m_wire.WriteRead(packet, length, reply, replyLength, kAnswerTimeout) > 0;
}

void VexaExchange::InstallLinkKey(const unsigned char* key)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    m_crypto->CreateECBKey(key);
    m_secure = true;
}
