#include "shared/security/CtrLinkFraming.h"

#include "shared/security/Crypto.h"
#include "shared/transport/ByteTransport.h"

#include "OpenSslReference.h"
#include "ReferenceCtrStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using reference::Bytes;

// A stream link held in memory: what the machine sent waits in `incoming` and reads take at most
// `readChunk` bytes at a time (bytes arriving in pieces); writes take at most `writeChunk` bytes a
// call and nothing once `writeBudget` is spent.
class MemoryTransport : public ByteTransport {
public:
    int Write(const unsigned char* data, int length) override
    {
        const int taken = std::min({length, writeChunk, writeBudget});
        writeBudget -= taken;
        if (taken > 0)
            writeCalls.push_back(taken);
        outgoing.insert(outgoing.end(), data, data + taken);
        return taken;
    }
    int Read(unsigned char* buffer, int length, std::chrono::milliseconds) override
    {
        const int count = std::min({length, readChunk, static_cast<int>(incoming.size())});
        std::copy(incoming.begin(), incoming.begin() + count, buffer);
        incoming.erase(incoming.begin(), incoming.begin() + count);
        return count;
    }
    int Drain(int) override { return 0; }
    void Close() override {}
    bool IsConnected() const override { return true; }

    void FromMachine(const Bytes& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

    std::deque<unsigned char> incoming;
    Bytes outgoing;
    std::vector<int> writeCalls;
    int readChunk = 1 << 20;
    int writeChunk = 1 << 20;
    int writeBudget = 1 << 30;
};

// The bridge's framing on one side, the machine's own cipher streams (through OpenSSL) on the other.
class CtrLinkFramingTest : public ::testing::Test {
protected:
    CtrLinkFramingTest()
        : m_toMachineKey(reference::RandomBytes(32)),
          m_toMachineIV(reference::RandomBytes(16)),
          m_toBridgeKey(reference::RandomBytes(32)),
          m_toBridgeIV(reference::RandomBytes(16)),
          m_crypto(std::make_shared<Crypto>()),
          m_framing(m_crypto),
          m_machineReads(m_toMachineKey, m_toMachineIV),
          m_machineWrites(m_toBridgeKey, m_toBridgeIV)
    {
        m_crypto->CreateCTRKey(m_toMachineKey.data(), m_toMachineIV.data(), m_toBridgeKey.data(), m_toBridgeIV.data());
    }

    // A frame as the machine sends it: four bytes of its own, the little-endian count, the body.
    static Bytes PlainFrame(const Bytes& body, uint32_t announced)
    {
        Bytes frame = {0x11, 0x22, 0x33, 0x44};
        for (int i = 0; i < 4; ++i)
            frame.push_back(static_cast<unsigned char>(announced >> (8 * i)));
        frame.insert(frame.end(), body.begin(), body.end());
        return frame;
    }
    void MachineSends(const Bytes& plain) { m_link.FromMachine(m_machineWrites.Apply(plain)); }

    Bytes ReadFrame(int capacity, int* result = nullptr)
    {
        Bytes buffer(static_cast<size_t>(capacity) + 16, 0xCD);
        const int read = m_framing.Read(m_link, buffer.data(), capacity, 10ms);
        if (result)
            *result = read;
        // Nothing beyond the capacity may have been touched.
        EXPECT_TRUE(std::all_of(buffer.begin() + capacity, buffer.end(), [](unsigned char b) { return b == 0xCD; }));
        buffer.resize(static_cast<size_t>(std::max(read, 0)));
        return buffer;
    }

    Bytes m_toMachineKey, m_toMachineIV, m_toBridgeKey, m_toBridgeIV;
    std::shared_ptr<Crypto> m_crypto;
    CtrLinkFraming m_framing;
    MemoryTransport m_link;
    ReferenceCtrStream m_machineReads;
    ReferenceCtrStream m_machineWrites;
};

TEST_F(CtrLinkFramingTest, WritesGoOutInEncryptedPiecesOfAtMost256Bytes)
{
    struct Case {
        size_t length;
        std::vector<int> pieces;
    };
    for (const Case& c : std::vector<Case>{{1, {1}}, {256, {256}}, {257, {256, 1}}, {1000, {256, 256, 256, 232}}}) {
        SCOPED_TRACE(c.length);
        m_link.writeCalls.clear();
        m_link.outgoing.clear();
        const Bytes data = reference::RandomBytes(c.length);
        EXPECT_EQ(m_framing.Write(m_link, data.data(), static_cast<int>(data.size())), static_cast<int>(c.length));
        EXPECT_EQ(m_link.writeCalls, c.pieces);
        // The stream runs on across writes: the machine's one decryption stream reads every write.
        EXPECT_EQ(m_machineReads.Apply(m_link.outgoing), data);
    }
}

TEST_F(CtrLinkFramingTest, APieceTheLinkTakesInPartsIsCompleted)
{
    m_link.writeChunk = 100;
    const Bytes data = reference::RandomBytes(600);
    EXPECT_EQ(m_framing.Write(m_link, data.data(), 600), 600);
    EXPECT_EQ(m_machineReads.Apply(m_link.outgoing), data);
}

TEST_F(CtrLinkFramingTest, AWriteEndsWhenAPieceCannotBeCompleted)
{
    m_link.writeBudget = 300;
    const Bytes data = reference::RandomBytes(1000);
    EXPECT_EQ(m_framing.Write(m_link, data.data(), 1000), 300);
    EXPECT_EQ(m_link.outgoing.size(), 300u);
    EXPECT_EQ(m_machineReads.Apply(m_link.outgoing), Bytes(data.begin(), data.begin() + 300));
}

// Frames of various sizes, arriving whole or in pieces, into buffers that fit or are too small:
// the caller gets the header and as much of the body as fits, and the next frame still decrypts
// (what did not fit was decrypted and dropped).
TEST_F(CtrLinkFramingTest, ReadsDeliverWhatFitsAndStayInStep)
{
    struct Case {
        const char* name;
        size_t body;
        int capacity;
        int readChunk;
    };
    const std::vector<Case> cases = {
        {"header only", 0, 64, 1 << 20},
        {"fits exactly", 100, 108, 1 << 20},
        {"arrives in 7-byte pieces", 700, 1024, 7},
        {"larger than the buffer", 500, 64, 1 << 20},
        {"larger than the buffer, in pieces", 500, 64, 13},
        {"buffer smaller than the header", 20, 5, 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_link.readChunk = c.readChunk;
        const Bytes first = PlainFrame(reference::RandomBytes(c.body), static_cast<uint32_t>(c.body));
        const Bytes second = PlainFrame(reference::RandomBytes(30), 30);
        MachineSends(first);
        MachineSends(second);

        const size_t expected = std::min(first.size(), static_cast<size_t>(c.capacity));
        int result = 0;
        EXPECT_EQ(ReadFrame(c.capacity, &result), Bytes(first.begin(), first.begin() + static_cast<long>(expected)));
        EXPECT_EQ(result, static_cast<int>(expected));
        EXPECT_EQ(ReadFrame(64), second);
        EXPECT_TRUE(m_link.incoming.empty());
    }
}

TEST_F(CtrLinkFramingTest, AHeaderOfZerosIsAZeroBlockAndLeavesTheStreamAlone)
{
    m_link.FromMachine(Bytes(8, 0));
    const Bytes frame = PlainFrame({1, 2, 3}, 3);
    MachineSends(frame);
    int result = 0;
    ReadFrame(64, &result);
    EXPECT_EQ(result, CtrLinkFraming::kZeroBlock);
    EXPECT_EQ(ReadFrame(64), frame);
}

TEST_F(CtrLinkFramingTest, NoWholeHeaderReadsNothingButKeepsTheStreamInStep)
{
    int result = -1;
    ReadFrame(64, &result);
    EXPECT_EQ(result, 0);

    // Five bytes of a header, then nothing: the read fails, and the five bytes were decrypted, so
    // once the rest is flushed the next frame reads right.
    const Bytes lost = PlainFrame({9, 9, 9, 9}, 4);
    const Bytes encrypted = m_machineWrites.Apply(lost);
    m_link.FromMachine(Bytes(encrypted.begin(), encrypted.begin() + 5));
    ReadFrame(64, &result);
    EXPECT_EQ(result, 0);
    m_link.FromMachine(Bytes(encrypted.begin() + 5, encrypted.end()));
    EXPECT_EQ(m_framing.Discard(m_link, 1000, 10ms), static_cast<int>(lost.size()) - 5);
    const Bytes next = PlainFrame({7, 7}, 2);
    MachineSends(next);
    EXPECT_EQ(ReadFrame(64), next);
}

TEST_F(CtrLinkFramingTest, DiscardDropsAtMostTheBoundAndKeepsTheStreamInStep)
{
    struct Case {
        size_t waiting;
        int most;
        int dropped;
    };
    for (const Case& c : std::vector<Case>{{100, 1000, 100}, {1000, 300, 300}, {0, 50, 0}, {40, 0, 0}}) {
        SCOPED_TRACE(c.waiting);
        MachineSends(reference::RandomBytes(c.waiting));
        EXPECT_EQ(m_framing.Discard(m_link, c.most, 10ms), c.dropped);
        EXPECT_EQ(m_link.incoming.size(), c.waiting - static_cast<size_t>(c.dropped));
        // Flush the rest as well; the frame after it reads right only if every byte was decrypted.
        m_framing.Discard(m_link, 1 << 20, 10ms);
        const Bytes frame = PlainFrame(reference::RandomBytes(20), 20);
        MachineSends(frame);
        EXPECT_EQ(ReadFrame(64), frame);
    }
}

}  // namespace
