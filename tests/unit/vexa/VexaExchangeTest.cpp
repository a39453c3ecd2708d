/*
 * Unit tests for VexaExchange, run against ScriptedTransport, an in-memory ByteTransport. Each
 * Write call is appended to writes and to received. Once answerWhen accepts what has been
 * received, the transport queues answer into input for later Read calls and clears received. Each
 * test calls Transfer or DeliverKeyPacket and then inspects the recorded writes, the reads with
 * their lengths and time-outs, the drained byte count and the connection flag. SetUp installs a
 * protocol sleeper scaled to 0.0 so waits inside the exchange take no time, and TearDown restores
 * scale 1.0.
 */
#include "shared/families/vexa/VexaExchange.h"

#include "platform/Sleeper.h"
#include "shared/security/CutterPacketEnvelope.h"
#include "shared/security/Crypto.h"
#include "shared/transport/ByteTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// An in-memory link: records every write call and every read with its time-out; input is what the
// test queued, plus what the machine answers once a whole packet has come.
class ScriptedTransport : public ByteTransport {
public:
    // One Read call as the exchange made it: the byte count asked for and the time-out passed, so
    // a test can check the read rule each command gets.
    struct ReadCall {
        int length;
        std::chrono::milliseconds timeout;
    };

    // Always returns the full length, so the exchange never sees a short write. The answer is
    // queued only after the check on the accumulated bytes, so a byte-by-byte sender triggers it
    // on the write that completes the packet; with AfterBytes(5) that is the fifth single-byte
    // write.
    int Write(const unsigned char* data, int length) override
    {
        writes.emplace_back(data, data + length);
        received.insert(received.end(), data, data + length);
        if (answerWhen && answerWhen(received)) {
            input.insert(input.end(), answer.begin(), answer.end());
            // Clearing lets answerWhen count the next packet from zero; the secure test relies on
            // this being empty once the sealed packet has been answered.
            received.clear();
        }
        return length;
    }
    int Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout) override
    {
        reads.push_back({length, timeout});
        // Never waits: it hands over at most what is queued and returns 0 when input is empty,
        // which is how a silent machine looks to the exchange.
        const int count = std::min(length, static_cast<int>(input.size()));
        std::copy(input.begin(), input.begin() + count, buffer);
        input.erase(input.begin(), input.begin() + count);
        return count;
    }
    int Drain(int mostBytes) override
    {
        // The count of discarded bytes goes into drained, so a test can check that stale input was
        // cleared before the packet went out.
        const int count = std::min(mostBytes, static_cast<int>(input.size()));
        input.erase(input.begin(), input.begin() + count);
        drained += count;
        return count;
    }
    void Close() override { connected = false; }
    bool IsConnected() const override { return connected; }

    // The machine answers `answer` when what it received since its last answer satisfies this.
    std::function<bool(const Bytes&)> answerWhen;
    // Appended to input each time answerWhen fires; a predicate may replace it from inside
    // answerWhen so that a later packet gets a different answer.
    Bytes answer;
    std::deque<unsigned char> input;
    Bytes received;
    std::vector<Bytes> writes;
    std::vector<ReadCall> reads;
    int drained = 0;
    bool connected = true;
};

// Builds an answerWhen predicate that fires once at least count bytes have arrived since the last
// answer.
std::function<bool(const Bytes&)> AfterBytes(size_t count)
{
    return [count](const Bytes& received) { return received.size() >= count; };
}

class VexaExchangeTest : public ::testing::Test {
protected:
    void SetUp() override { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0)); }
    void TearDown() override { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0)); }

    std::shared_ptr<ScriptedTransport> m_transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<Crypto> m_crypto = std::make_shared<Crypto>();
    // Declared after m_transport and m_crypto, so both are built before they are handed to the
    // exchange's constructor.
    VexaExchange m_exchange{m_transport, m_crypto};
};

// Six queued bytes stand for leftover input. The expected drain of 6 shows all of it was removed
// before the answer was queued, and the answer only arrives after the fifth written byte.
TEST_F(VexaExchangeTest, StaleInputIsDrainedBeforeThePacketGoesOutByteByByte)
{
    m_transport->input = {0x04, 0x99, 0x99, 0x99, 0x99, 0x77};
    m_transport->answerWhen = AfterBytes(5);
    m_transport->answer = {0x04, 0x14, 0x01, 0x02, 0x03};
    const Bytes packet = {0x04, 0x14, 0x00, 0x00, 0x00};
    const auto reply = m_exchange.Transfer(packet.data(), 5);
    EXPECT_EQ(m_transport->drained, 6);
    EXPECT_EQ(reply.count, 5);
    EXPECT_EQ(reply.bytes, m_transport->answer);
    // Five one-byte writes: the packet goes out a byte at a time, not in one call.
    EXPECT_EQ(m_transport->writes, (std::vector<Bytes>{{0x04}, {0x14}, {0x00}, {0x00}, {0x00}}));
}

// The read rule expected for one command byte, which sits at offset 1 of the packet: the length
// asked of the first read and the time-out of every read.
struct RuleCase {
    unsigned char command;
    int replyLength;  // asked of the first read
    std::chrono::milliseconds timeout;
};

class VexaExchangeRuleTest : public VexaExchangeTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(VexaExchangeRuleTest, EachReadCarriesTheCommandsOwnTimeOut)
{
    const RuleCase& c = GetParam();
    const Bytes packet = {0x04, c.command, 0x00, 0x00, 0x00};
    // No answerWhen is set, so every read returns 0 and the exchange keeps retrying; exactly five
    // reads are expected.
    m_exchange.Transfer(packet.data(), 5);
    // A silent machine: five attempts, each read with the rule's length and time-out.
    ASSERT_EQ(m_transport->reads.size(), 5u);
    for (const auto& read : m_transport->reads) {
        EXPECT_EQ(read.length, c.replyLength);
        EXPECT_EQ(read.timeout, c.timeout);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, VexaExchangeRuleTest,
                         ::testing::Values(RuleCase{0x12, 7, 500ms}, RuleCase{0x14, 5, 5000ms},
                                           RuleCase{0x40, 5, 30000ms}, RuleCase{0x84, 5, 10000ms},
                                           RuleCase{0x30, 256, 5000ms}));

// Command 0x21 is expected to go out without any read: Transfer reports the five bytes written and
// the transport records no Read.
TEST_F(VexaExchangeTest, WriteOnlyPacketWaitsForNoAnswer)
{
    const Bytes packet = {0x04, 0x21, 0x01, 0x02, 0x03};
    const auto reply = m_exchange.Transfer(packet.data(), 5);
    EXPECT_EQ(reply.count, 5);
    EXPECT_TRUE(m_transport->reads.empty());
}

TEST_F(VexaExchangeTest, SecureLinkSealsThePacketAndReadsZerosAsARestartRequest)
{
    // With a link key installed the packet is sealed. The machine answers 17 zero bytes once 17
    // bytes have arrived, and that answer must come back as kRestartHandshake with no reply bytes.
    const Bytes key(32, 0x5C);
    m_exchange.InstallLinkKey(key.data());
    ASSERT_TRUE(m_exchange.IsSecure());
    m_transport->answerWhen = AfterBytes(17);
    m_transport->answer = Bytes(17, 0x00);
    const Bytes packet = {0x04, 0x14, 0x00, 0x00, 0x00};
    const auto reply = m_exchange.Transfer(packet.data(), 5);
    EXPECT_EQ(reply.count, VexaExchange::kRestartHandshake);
    EXPECT_TRUE(reply.bytes.empty());

    // A separate Crypto keyed the same way rebuilds the envelope, so the bytes of all write calls,
    // joined together, can be compared with the sealed packet.
    Crypto machine;
    machine.CreateECBKey(key.data());
    const auto sealed = CutterPacketEnvelope::Seal(machine, packet.data(), 5);
    ASSERT_TRUE(sealed);
    // Empty only if the 17-byte trigger fired on the last byte written; any byte written after it
    // would still be here.
    EXPECT_EQ(m_transport->received, Bytes()) << "the machine answered the whole sealed packet";
    Bytes sent;
    for (const auto& write : m_transport->writes)
        sent.insert(sent.end(), write.begin(), write.end());
    EXPECT_EQ(sent, *sealed);

    m_exchange.EndSecureLink();
    EXPECT_FALSE(m_exchange.IsSecure());
}

// The challenge is expected to start with 0x04, 0xCF and be answered by a 17-byte read with a 1000
// ms time-out. Leftover input is then read away one byte at a time with a 1 ms time-out until a
// read returns nothing. Only then do the 65-byte key packet and its 49-byte read follow.
TEST_F(VexaExchangeTest, KeyPacketFollowsTheChallengeAndTheSettledInput)
{
    // The challenge's answer (17 bytes) with 3 bytes more, then the key packet's answer.
    int packets = 0;
    // Twenty bytes: seventeen for the challenge's answer and three stray ones that must be cleared
    // before the key packet is sent.
    m_transport->answer = Bytes(20, 0x31);
    const Bytes keyPacket(65, 0x6B);
    Bytes reply(49, 0);
    // The machine answers the challenge, then the key packet.
    m_transport->answerWhen = [this, &packets](const Bytes& received) {
        // received is cleared after each answer, so size 5 means the whole challenge has arrived
        // and size 65 the whole key packet.
        if (packets == 0 && received.size() == 5) {
            ++packets;
            return true;
        }
        if (packets == 1 && received.size() == 65) {
            ++packets;
            // Swapped before returning true, so the key packet is answered with 49 bytes of 0x42
            // while the challenge got 20 bytes of 0x31.
            m_transport->answer = Bytes(49, 0x42);
            return true;
        }
        return false;
    };
    ASSERT_TRUE(m_exchange.DeliverKeyPacket(keyPacket.data(), 65, reply.data(), 49));
    EXPECT_EQ(reply, Bytes(49, 0x42));
    // At least 5 challenge writes plus 65 key-packet writes, one per byte.
    ASSERT_GE(m_transport->writes.size(), 70u);
    EXPECT_EQ(m_transport->writes[0], Bytes{0x04});
    EXPECT_EQ(m_transport->writes[1], Bytes{0xCF});
    // The three bytes beyond the challenge's answer were read away one by one with a 1 ms wait.
    const auto& reads = m_transport->reads;
    // Six reads: the 17-byte read, three 1-byte reads that each return a stray byte, a fourth that
    // returns 0 and ends the clearing, and the 49-byte read.
    ASSERT_EQ(reads.size(), 6u);
    EXPECT_EQ(reads[0].length, 17);
    EXPECT_EQ(reads[0].timeout, 1000ms);
    for (size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(reads[i].length, 1);
        EXPECT_EQ(reads[i].timeout, 1ms);
    }
    EXPECT_EQ(reads[5].length, 49);
}

TEST_F(VexaExchangeTest, ClosedLinkTakesNoKeyPacket)
{
    // A disconnected transport must make DeliverKeyPacket fail before anything is written.
    m_transport->connected = false;
    const Bytes keyPacket(65, 0x6B);
    Bytes reply(49, 0);
    EXPECT_FALSE(m_exchange.DeliverKeyPacket(keyPacket.data(), 65, reply.data(), 49));
    EXPECT_TRUE(m_transport->writes.empty());
}

}  // namespace
