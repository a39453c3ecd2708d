/*
 * Tests the Mirava serial link against a pseudo-terminal unit that plays the machine, with the
 * platform's port lookup and line opener swapped in for each test. The base fixture lists one
 * port, opens the link on it and shortens protocol waits. The plain tests check reads,
 * header-bounded answers, write-read and port selection by machine identifier. The secure fixture
 * keys the link's cipher and keeps its own counter-mode streams for both directions, so each byte
 * it seals or expects must line up with what the link has already consumed.
 */
#include "shared/families/mirava/MiravaSerialLink.h"

#include "platform/Platform.h"
#include "platform/SerialLineOpener.h"
#include "platform/Sleeper.h"
#include "platform/linux/LinuxSerialLineOpener.h"
#include "shared/families/mirava/MacMiravaDevice.h"
#include "shared/security/Crypto.h"
#include "ListedSerialPorts.h"
#include "PlainAnswerCases.h"
#include "PtyUnit.h"
#include "ReferenceCtrStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the value little-endian, low byte first, so a count of 4 becomes 04 00 00 00 as the block
// headers below expect.
void Append32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

class MiravaSerialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scales protocol sleeps to a hundredth so silence-based reads finish quickly; TearDown
        // puts the scale back to 1.0.
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.01));
        Platform::Install<SerialPortLookup>(m_lookup);
        Platform::Install<SerialLineOpener>(std::make_shared<LinuxSerialLineOpener>());
        ASSERT_TRUE(m_unit.Valid());
    }
    void TearDown() override
    {
        // The link is released before the lookup and opener it was opened through are uninstalled.
        m_link.reset();
        Platform::Install<SerialPortLookup>(nullptr);
        Platform::Install<SerialLineOpener>(nullptr);
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }
    void OpenLink()
    {
        // Lists a single port for product 3, the same product Open is asked for.
        m_lookup->List({m_unit.Port(MiravaSerialLink::kVendorId, 3)});
        m_link = MiravaSerialLink::Open(3);
        ASSERT_TRUE(m_link);
        m_unit.LetGoOfSlave();
        m_link->SetReadTimeout(1000);
    }

    std::shared_ptr<ListedSerialPorts> m_lookup = std::make_shared<ListedSerialPorts>();
    PtyUnit m_unit;
    std::shared_ptr<MiravaSerialLink> m_link;
};

TEST_F(MiravaSerialTest, MachineOpensThePortOfTheModelItsIdentifierNames)
{
    struct ProductCase {
        const char* id;
        int product;
    };
    // Each identifier must lead the device to ask the lookup for exactly one product; both the
    // pid_0007 and pid_0009 forms expect product 7.
    for (const auto& c : std::vector<ProductCase>{{"usb\\vid_20d3&pid_0003", 3},
                                                  {"usb\\vid_20d3&pid_0005", 5},
                                                  {"usb\\vid_20d3&pid_0007", 7},
                                                  {"Mirava_0005", 5},
                                                  {"usb\\vid_20d3&pid_0009", 7}}) {
        PtyUnit unit;
        auto lookup = std::make_shared<ListedSerialPorts>();
        lookup->List({unit.Port(MiravaSerialLink::kVendorId, c.product)});
        Platform::Install<SerialPortLookup>(lookup);
        auto device = std::make_shared<MacMiravaDevice>(c.id, DriverServices{});
        EXPECT_TRUE(device->Open()) << c.id;
        EXPECT_EQ(lookup->AskedProducts(), std::vector<int>{c.product}) << c.id;
        device->Close();
    }
}

// Nothing is listed in the lookup here, so Open fails and the device reports itself closed.
TEST_F(MiravaSerialTest, MachineWithoutItsPortStaysClosed)
{
    auto device = std::make_shared<MacMiravaDevice>("usb\\vid_20d3&pid_0005", DriverServices{});
    EXPECT_FALSE(device->Open());
    EXPECT_FALSE(device->GetOpened());
}

TEST_F(MiravaSerialTest, PlainReadTakesWhatCameUntilTheLineFallsSilentAndTellsAZeroBlock)
{
    OpenLink();
    m_unit.Send({1, 2, 3, 4, 5});
    unsigned char in[64] = {};
    EXPECT_EQ(m_link->Read(in, 64), 5);
    EXPECT_EQ(Bytes(in, in + 5), (Bytes{1, 2, 3, 4, 5}));

    Bytes zeros(20, 0);
    zeros[18] = 9;
    m_unit.Send(zeros);
    // A burst that starts with zeros reports kZeroBlock even though byte 18 is nonzero, and the
    // next read returns 0, so the whole burst was taken in by that one read.
    EXPECT_EQ(m_link->Read(in, 64), MiravaLink::kZeroBlock);
    EXPECT_EQ(m_link->Read(in, 64), 0);
}

class MiravaSerialPlainAnswerTest : public MiravaSerialTest,
                                    public ::testing::WithParamInterface<PlainAnswerCase> {};

TEST_P(MiravaSerialPlainAnswerTest, AnswerReadStopsAtTheLengthItsHeaderCounts)
{
    OpenLink();
    m_unit.Send(GetParam().fromMachine);
    Bytes in(static_cast<size_t>(GetParam().capacity));
    // A null command of length 0 makes this a pure read of an answer whose header gives its
    // length; the following Read shows what was left over.
    EXPECT_EQ(m_link->WriteReadAnswer(nullptr, 0, in.data(), GetParam().capacity), GetParam().answerResult);
    EXPECT_EQ(m_link->Read(in.data(), GetParam().capacity), GetParam().nextResult);
}

INSTANTIATE_TEST_SUITE_P(Answers, MiravaSerialPlainAnswerTest, ::testing::ValuesIn(PlainAnswerCases()),
                         [](const ::testing::TestParamInfo<PlainAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaSerialTest, WriteReadOfAFailedWriteReadsNothing)
{
    OpenLink();
    const Bytes command = {7, 0, 0, 0, 0, 0, 0, 0};
    m_unit.Send({1, 2});
    unsigned char in[8] = {};
    // The two bytes queued before the write come back as the answer, and the unit sees the eight
    // command bytes unchanged.
    EXPECT_EQ(m_link->WriteRead(command.data(), 8, in, 8), 2);
    EXPECT_EQ(m_unit.Receive(8), command);
    m_link->Close();
    // After Close, write-read returns 0 and the link stays closed.
    EXPECT_EQ(m_link->WriteRead(command.data(), 8, in, 8), 0);
    EXPECT_FALSE(m_link->IsOpen());
}

// The bridge's cipher and the machine's side of both streams, made independently.
class MiravaSecureSerialTest : public MiravaSerialTest {
protected:
    void SetUp() override
    {
        MiravaSerialTest::SetUp();
        OpenLink();
        // The link's cipher is keyed from the same fixed keys and vectors that the reference
        // streams below are built from, and key creation must return 0.
        auto crypto = std::make_shared<Crypto>();
        ASSERT_EQ(crypto->CreateCTRKey(m_toMachineKey.data(), m_toMachineIv.data(), m_toBridgeKey.data(),
                                       m_toBridgeIv.data()),
                  0);
        m_link->SetSecure(crypto);
    }
    // The machine sends a block: its header with the count, then the body, through its cipher.
    void MachineSends(uint32_t code, const Bytes& body, uint32_t count)
    {
        Bytes block;
        Append32(block, code);
        Append32(block, count);
        block.insert(block.end(), body.begin(), body.end());
        // Each Apply advances this stream, so blocks must be sealed in the order the link will
        // read them.
        const auto sealed = m_toBridge.Apply(reference::Bytes(block.begin(), block.end()));
        m_unit.Send(Bytes(sealed.begin(), sealed.end()));
    }

    // These are declared before the streams so they are initialised before the streams that are
    // built from them.
    const reference::Bytes m_toMachineKey = reference::Bytes(32, 0x11), m_toMachineIv = reference::Bytes(16, 0x22);
    const reference::Bytes m_toBridgeKey = reference::Bytes(32, 0x33), m_toBridgeIv = reference::Bytes(16, 0x44);
    ReferenceCtrStream m_toMachine{m_toMachineKey, m_toMachineIv};
    ReferenceCtrStream m_toBridge{m_toBridgeKey, m_toBridgeIv};
};

TEST_F(MiravaSecureSerialTest, WritesGoThroughTheMachinesStream)
{
    const Bytes command = {15, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(m_link->Write(command.data(), 8), 8);
    const auto expected = m_toMachine.Apply(reference::Bytes(command.begin(), command.end()));
    EXPECT_EQ(m_unit.Receive(8), Bytes(expected.begin(), expected.end()));
}

TEST_F(MiravaSecureSerialTest, BlocksAnnouncingMoreThanTheMachineSendsOrTheBufferHoldsAreRefusedInStep)
{
    struct BoundCase {
        const char* name;
        int buffer;
        uint32_t count;
        int result;
    };
    // The result counts the 8-byte header plus the body, so 20 bytes of body give 28. A count of
    // 4100 is refused even into 8192 bytes, which would hold 4108, so a limit apart from the
    // buffer applies.
    const std::vector<BoundCase> cases = {
        {"fits", 512, 20, 28},
        {"fills the buffer exactly", 28, 20, 28},
        {"a whole machine block", 512, 4096, 0},
        {"more than the buffer less the header", 64, 100, 0},
        {"more than a one-byte buffer", 1, 4, 0},
        {"more than the largest block, into a large buffer", 8192, 4100, 0},
    };
    for (const auto& c : cases) {
        Bytes body(c.count);
        for (std::size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<unsigned char>(i * 7 + 1);
        MachineSends(1, body, c.count);
        std::vector<unsigned char> in(static_cast<std::size_t>(c.buffer));
        EXPECT_EQ(m_link->Read(in.data(), c.buffer), c.result) << c.name;
        if (c.result > 0) {
            EXPECT_EQ(Bytes(in.begin() + 8, in.begin() + c.result), body) << c.name;
        }
        // The next block is read whole: the refused one was consumed through the cipher.
        MachineSends(2, {'n', 'e', 'x', 't'}, 4);
        unsigned char next[64] = {};
        // Twelve bytes are expected: code 2 and count 4, little-endian, then the four letters.
        ASSERT_EQ(m_link->Read(next, 64), 12) << c.name;
        EXPECT_EQ(Bytes(next, next + 12), (Bytes{2, 0, 0, 0, 4, 0, 0, 0, 'n', 'e', 'x', 't'})) << c.name;
    }
}

TEST_F(MiravaSecureSerialTest, HeaderOfZerosIsTheZeroBlock)
{
    // The zeros are sent unsealed and still give kZeroBlock, so the zero header is recognised on
    // the bytes as they arrive.
    m_unit.Send(Bytes(8, 0));
    unsigned char in[64] = {};
    EXPECT_EQ(m_link->Read(in, 64), MiravaLink::kZeroBlock);
}

}  // namespace
