/*
 * Exercises the simulated cutter from the host side of a fake FTDI converter, driving it as the
 * bridge does: one byte per write, the line rate set as the chip's raw divisor, and replies read
 * within a one-second time-out. The fixture loads the development cut keys, fixes the firmware
 * version before and after an upgrade, attaches the simulator and opens its port. The simulator's
 * Machine, Faults, BootLoader and Record members are set up or inspected between exchanges. The
 * envelope, handshake and enciphered cut packets are rebuilt here rather than taken from the
 * bridge, so the machine's deciphering is checked against independent code. VexaBootLoaderTest
 * adds firmware records sent whole, one write per record.
 */
#include "AesEcb.h"
#include "TestPaths.h"
#include "VexaSimulator.h"

#include "shared/common/Settings.h"
#include "platform/Sleeper.h"
#include "shared/cutting/Encryptor.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <numeric>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const Bytes kVersionQuery = {0x04, 0x12, 0x00, 0x00, 0x00};
const Bytes kCutAccepted = {0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kCutRefused = {0x04, 0x00, 0x01, 0x00, 0x00};
// The converter's divisors of 200,000 baud (the application) and about 14,400 (the boot loader).
constexpr uint32_t kMachineRate = 0x000F;
constexpr uint32_t kBootLoaderRate = 0x80D0;

// Drives a simulated cutter from the host's side of the fake converter, one byte per write as
// the bridge does, with the development key material.
class VexaSimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Protocol waits run at a thousandth of their length during the test; TearDown restores
        // the factor 1.0 so later tests see real timing.
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.001));
        Settings settings;
        std::string error;
        ASSERT_TRUE(settings.LoadFile(testpaths::DevSettingsFile(), error)) << error;
        // The simulator is attached with this same config, so the cut keys EncipheredCut uses
        // later are the ones the machine deciphers with.
        ASSERT_TRUE(m_config.LoadKeys(settings.GetPath(CutCipherKeys::kSetting), error)) << error;
        // The version query expects 20.3.0 from now on, and 20.3.7 once the machine restarts after
        // taking new firmware.
        m_config.version = {20, 3, 0};
        m_config.versionAfterUpgrade = VexaMachine::Version{20, 3, 7};
        // The simulator must be attached before Reopen, which finds the device by its serial
        // number.
        m_cutter = VexaSimulator::AttachTo(m_ftdi, m_config);
        Reopen();
    }
    void TearDown() override { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0)); }

    void Reopen()
    {
        // The old handle goes first, so the port is closed before it is opened again; a reopen
        // also drops a handshake left half done.
        m_port.reset();
        m_port = m_ftdi.OpenBySerial(m_config.serialNumber);
        ASSERT_TRUE(m_port);
        // Every Receive that expects nothing waits out this read time-out.
        m_port->SetTimeouts(1000ms, 1000ms);
        // Each open starts at the application's rate, which is what the machine understands
        // outside its boot loader.
        SetLineRate(kMachineRate);
    }
    // The rate as the bridge sets it: the chip's raw divisor.
    void SetLineRate(uint32_t divisor) { ASSERT_TRUE(m_port->SetDivisor(divisor)); }
    // Into the boot loader, and the line to its rate.
    void EnterBootLoader()
    {
        // The machine switches first and the line follows; bytes sent at a rate the current state
        // does not listen at are counted as garbled.
        m_cutter->EnterBootLoader();
        SetLineRate(kBootLoaderRate);
    }

    void Send(const Bytes& bytes)
    {
        for (uint8_t byte : bytes)
            ASSERT_EQ(m_port->Write(&byte, 1), 1);
    }
    // What arrived within one read time-out, up to `length` bytes (empty when nothing came).
    Bytes Receive(int length = 256)
    {
        Bytes reply(static_cast<size_t>(length));
        // Read returns a negative count on failure (as after an unplug), so the count is clamped
        // to zero and the reply comes back empty.
        const int count = m_port->Read(reply.data(), length);
        reply.resize(static_cast<size_t>(std::max(count, 0)));
        return reply;
    }
    Bytes Exchange(const Bytes& packet, int replyLength = 256)
    {
        Send(packet);
        return Receive(replyLength);
    }

    // The bridge's envelope, built here step by step: zero padding to whole blocks with at least one
    // byte added, the 8-bit sum as last byte, AES-256-ECB, a length byte in front.
    static Bytes Seal(const AesEcb::Key& key, const Bytes& packet)
    {
        // Always at least one byte of padding, which holds the checksum: a 14-byte packet gives 16
        // bytes, a 16-byte packet gives 32.
        Bytes block((packet.size() / 16 + 1) * 16, 0);
        std::copy(packet.begin(), packet.end(), block.begin());
        // The sum of every byte but the last, truncated to 8 bits by the cast.
        block.back() = static_cast<uint8_t>(std::accumulate(block.begin(), block.end() - 1, 0u));
        // The length byte counts only the cipher bytes, so one block goes out as 17 bytes on the
        // wire.
        Bytes frame{static_cast<uint8_t>(block.size())};
        const auto cipher = AesEcb::Encrypt(key, block);
        frame.insert(frame.end(), cipher->begin(), cipher->end());
        return frame;
    }
    // The packet inside a machine's sealed answer, as the bridge reads it: count byte L, L bytes.
    static Bytes Unseal(const AesEcb::Key& key, const Bytes& frame)
    {
        // A frame needs its count byte plus at least one block, and the count must match what
        // follows; the five zero bytes of a resync answer fail this and give an empty packet.
        if (frame.size() < 17 || frame[0] != frame.size() - 1)
            return {};
        const auto plain = AesEcb::Decrypt(key, Bytes(frame.begin() + 1, frame.end()));
        EXPECT_EQ(plain->back(), static_cast<uint8_t>(std::accumulate(plain->begin(), plain->end() - 1, 0u)))
            << "checksum byte";
        // The first plain byte L is the packet's own count, so the packet is L + 1 bytes;
        // kCutAccepted, with L = 4, comes out as 5 bytes.
        return Bytes(plain->begin(), plain->begin() + (*plain)[0] + 1);
    }

    // The handshake as the bridge carries it, with a key packet like the service's (machine type,
    // 64 random bytes); returns the key the service derives from the machine's reply.
    AesEcb::Key Handshake()
    {
        const Bytes start = Exchange({0x04, 0xCF, 0x11, 0x22, 0x33}, 17);
        EXPECT_EQ(start.size(), 17u);
        // The first byte names the machine type, 1 for this cutter; a packet naming type 2 gets no
        // answer in a later test.
        Bytes keyPacket(65, 0x5A);
        keyPacket[0] = 1;
        const Bytes reply = Exchange(keyPacket, 49);
        EXPECT_EQ(reply.size(), 49u);
        AesEcb::Key key{};
        unsigned int length = 0;
        // The session key is the SHA-256 of the machine's whole 49-byte reply; the test then
        // requires the machine to hold the same key.
        EVP_Digest(reply.data(), reply.size(), key.data(), &length, EVP_sha256(), nullptr);
        return key;
    }

    static Bytes CutPacket(const unsigned int words[3])
    {
        // The count byte 0x0D makes 14 bytes in all: two header bytes and three 32-bit words.
        Bytes packet = {0x0D, 0x40};
        for (int word = 0; word < 3; ++word)
            for (int shift = 0; shift < 32; shift += 8)
                packet.push_back(static_cast<uint8_t>(words[word] >> shift));
        return packet;
    }
    Bytes EncipheredCut(int type, unsigned int x, unsigned int y)
    {
        // Only the first word depends on the cut type (type 0 uses the constant itself); the other
        // two carry x and y.
        unsigned int words[3] = {0x9E3779B9u * static_cast<unsigned>(type + 1), x, y};
        // Each type has its own four-word key at offset 4 * type, so type 7 uses words 28 to 31 of
        // cutKeys.
        Encryptor::btea(words, 3, m_config.cutKeys.data() + 4 * type);
        return CutPacket(words);
    }

    FakeFtdiLibrary m_ftdi;
    VexaSimConfig m_config;
    std::shared_ptr<VexaSimulator> m_cutter;
    std::unique_ptr<FtdiHandle> m_port;
};

TEST_F(VexaSimulatorTest, AnswersTheVersionQueryWithModelAndFirmware)
{
    // The configured version 20.3.0 sits at bytes 2, 4 and 6 of the 7-byte reply, and SetVersion
    // changes it at once.
    EXPECT_EQ(Exchange(kVersionQuery, 7), (Bytes{0x06, 0x12, 20, 0x00, 3, 0x00, 0}));
    m_cutter->Machine().SetVersion({10, 1, 40});
    EXPECT_EQ(Exchange(kVersionQuery, 7), (Bytes{0x06, 0x12, 10, 0x00, 1, 0x00, 40}));
    // Receive with its default length waits a full time-out to show no stray bytes follow.
    EXPECT_EQ(Receive(), Bytes{}) << "nothing more than the 7 bytes";
}

TEST_F(VexaSimulatorTest, HandshakeSharesTheServiceKeyAndTheEnvelopeCarriesPacketsBothWays)
{
    const AesEcb::Key bridgeKey = Handshake();
    // Both sides derive the key independently, so equality shows the handshake reply hashes to the
    // machine's session key.
    EXPECT_EQ(m_cutter->Machine().SessionKey(), bridgeKey);
    EXPECT_EQ(m_cutter->Record().Handshakes(), 1);

    // A cut packet of 14 bytes travels as one block, 17 bytes on the wire, and so does the answer.
    const Bytes cut = EncipheredCut(0, 120, 340);
    const Bytes sealed = Seal(bridgeKey, cut);
    ASSERT_EQ(sealed.size(), 17u);
    const Bytes answer = Exchange(sealed, 17);
    ASSERT_EQ(answer.size(), 17u);
    EXPECT_EQ(Unseal(bridgeKey, answer), kCutAccepted);
    ASSERT_EQ(m_cutter->Record().Cuts().size(), 1u);
    // The last field is true for this sealed cut and false for the plain cuts in later tests, so
    // the record notes whether a cut arrived in an envelope.
    EXPECT_EQ(m_cutter->Record().Cuts()[0], (VexaCutCommand{0, 120, 340, true}));

    // A 16-byte packet needs two blocks; the machine's default status answer comes back sealed.
    Bytes raw(16, 0x00);
    // A count of 15 makes a 16-byte packet, which leaves no room for the checksum in one block, so
    // it is sealed as 32 bytes and 33 on the wire.
    raw[0] = 15;
    raw[1] = 0x14;
    EXPECT_EQ(Unseal(bridgeKey, Exchange(Seal(bridgeKey, raw), 17)), (Bytes{0x04, 0x14, 0x00, 0x00, 0x00}));
    // The record keeps the packet as it was before sealing.
    EXPECT_EQ(m_cutter->Record().Packets().back(), raw);

    // The version query stays plain on a secure link.
    EXPECT_EQ(Exchange(kVersionQuery, 7).size(), 7u);

    // A frame that does not open under the key asks for a new handshake with a zero block.
    Bytes tampered = Seal(bridgeKey, cut);
    // Flipping a single cipher bit corrupts the whole block once deciphered, so the checksum
    // fails.
    tampered[5] ^= 0x01;
    // The answer is five plain zero bytes, which the bridge takes as a request for a new
    // handshake.
    EXPECT_EQ(Exchange(tampered, 17), Bytes(5, 0x00));
    EXPECT_EQ(m_cutter->Record().BadEnvelopes(), 1);
}

TEST_F(VexaSimulatorTest, KeyPacketForAnotherMachineTypeGetsNoAnswerAndTheLinkStaysPlain)
{
    EXPECT_EQ(Exchange({0x04, 0xCF, 0x01, 0x02, 0x03}, 17).size(), 17u);
    Bytes keyPacket(65, 0x00);
    keyPacket[0] = 2;
    // A key packet for type 2 gets no answer at all, so no session key is set.
    EXPECT_EQ(Exchange(keyPacket, 49), Bytes{});
    EXPECT_FALSE(m_cutter->Machine().SessionKey());
    // With no session key the link is still plain, so an unsealed cut is taken and answered with
    // five plain bytes.
    EXPECT_EQ(Exchange(EncipheredCut(3, 5, 6), 5), kCutAccepted);
}

TEST_F(VexaSimulatorTest, AHandshakeLeftHalfDoneIsGivenUpWhenThePortIsReopened)
{
    EXPECT_EQ(Exchange({0x04, 0xCF, 0x01, 0x02, 0x03}, 17).size(), 17u);
    // Reopening abandons the started handshake, and the version query is answered plainly again.
    Reopen();
    EXPECT_EQ(Exchange(kVersionQuery, 7).size(), 7u);
}

TEST_F(VexaSimulatorTest, DeciphersEachCutTypeByTheOneKeyThatFits)
{
    struct Case {
        int type;
        unsigned int x;
        unsigned int y;
    };
    // One case per cut type 0 to 7; the record keeps cuts in the order they were sent, so index i
    // matches case i.
    const Case cases[] = {{0, 0, 0}, {1, 9999, 9999}, {2, 1234, 5678}, {3, 1, 9998},
                          {4, 500, 0}, {5, 42, 4200}, {6, 7777, 1}, {7, 10, 20}};
    for (const auto& c : cases)
        EXPECT_EQ(Exchange(EncipheredCut(c.type, c.x, c.y), 5), kCutAccepted) << "type " << c.type;

    const auto cuts = m_cutter->Record().Cuts();
    ASSERT_EQ(cuts.size(), std::size(cases));
    for (size_t i = 0; i < cuts.size(); ++i)
        EXPECT_EQ(cuts[i], (VexaCutCommand{cases[i].type, cases[i].x, cases[i].y, false})) << "cut " << i;
}

TEST_F(VexaSimulatorTest, DeciphersWhatTheBridgesEncryptorProduces)
{
    const auto keys = std::make_shared<const CutCipherKeys::Words>(m_config.cutKeys);
    for (int type = Encryptor::CutLine; type <= Encryptor::CurveEnd; ++type) {
        unsigned int words[3];
        // The bridge's own Encryptor, given x = 3000 + type and y = 20, must produce packets the
        // simulator accepts under the same keys.
        ASSERT_TRUE(Encryptor(static_cast<Encryptor::CutType>(type), 3000 + type, 20, keys).EncryptIt(words));
        EXPECT_EQ(Exchange(CutPacket(words), 5), kCutAccepted);
        ASSERT_FALSE(m_cutter->Record().Cuts().empty());
        EXPECT_EQ(m_cutter->Record().Cuts().back(), (VexaCutCommand{type, 3000u + type, 20, false}));
    }
}

TEST_F(VexaSimulatorTest, RefusesACutPacketNoKeyDeciphers)
{
    // Under its own key the coordinates are out of range; under the others they are noise.
    EXPECT_EQ(Exchange(EncipheredCut(0, 50000, 60000), 5), kCutRefused);
    EXPECT_EQ(Exchange({0x05, 0x40, 1, 2, 3, 4}, 5), kCutRefused) << "a cut packet of the wrong size";
    EXPECT_TRUE(m_cutter->Record().Cuts().empty());
    // Only the out-of-range cut is counted as undecipherable; the packet of the wrong size is
    // refused without being counted.
    EXPECT_EQ(m_cutter->Record().UndecipherableCuts(), 1);
}

TEST_F(VexaSimulatorTest, AnswersRawPacketsAndKeepsQuietOnWriteOnlyCommands)
{
    // In these cases a command with no configured answer gets a 5-byte status that repeats the
    // command byte.
    EXPECT_EQ(Exchange({0x04, 0x82, 0x01, 0x00, 0x00}, 5), (Bytes{0x04, 0x82, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Exchange({0x04, 0x11, 0x00, 0x00, 0x00}, 9).size(), 9u);
    // SetRawReply fixes the whole answer for one command byte; Exchange's default length takes
    // whatever arrives.
    m_cutter->Machine().SetRawReply(0x18, {0x02, 0x18, 0x07});
    EXPECT_EQ(Exchange({0x04, 0x18, 0x00, 0x00, 0x00}), (Bytes{0x02, 0x18, 0x07}));
    // These three commands get no answer, so each Receive waits out its time-out.
    for (uint8_t command : {0x21, 0x22, 0xC5})
        EXPECT_EQ(Exchange({0x04, command, 0x00, 0x00, 0x00}), Bytes{}) << int{command};
    // All six packets are recorded, whether answered or not.
    EXPECT_EQ(m_cutter->Record().Packets().size(), 6u);
}

TEST_F(VexaSimulatorTest, FaultsSilenceZeroAndRefuse)
{
    m_cutter->Faults().SetSilent(true);
    EXPECT_EQ(Exchange(kVersionQuery, 7), Bytes{});
    m_cutter->Faults().SetSilent(false);

    // The next answer is sent as seven zero bytes instead of the real one; after that the count is
    // used up.
    m_cutter->Faults().SendZeroBlocks(1);
    EXPECT_EQ(Exchange(kVersionQuery, 7), Bytes(7, 0x00));
    EXPECT_EQ(Exchange(kVersionQuery, 7)[2], 20) << "only the next answer is zeroed";

    m_cutter->Faults().SetRefuseCuts(true);
    EXPECT_EQ(Exchange(EncipheredCut(0, 1, 2), 5), kCutRefused);
    // Refusing a cut still records it, unlike an undecipherable packet.
    EXPECT_EQ(m_cutter->Record().Cuts().size(), 1u) << "a refused cut is still recorded";
}

TEST_F(VexaSimulatorTest, UnplugsMidJobAfterTheChosenCut)
{
    EXPECT_EQ(Exchange(EncipheredCut(2, 10, 10), 5), kCutAccepted);
    // The cut at the next exchange is the first counted, so the one sent after it triggers the
    // unplug once it has been recorded, giving three cuts in all.
    m_cutter->Faults().UnplugAfterCuts(2);  // counted from now on
    EXPECT_EQ(Exchange(EncipheredCut(0, 20, 10), 5), kCutAccepted);
    Send(EncipheredCut(3, 10, 10));
    // A zero-length read still returns 0, while any real read or write fails with -1 and the
    // converter disappears from the device count.
    EXPECT_EQ(m_port->Read(nullptr, 0), 0);
    unsigned char byte = 0;
    EXPECT_EQ(m_port->Read(&byte, 1), -1);
    EXPECT_EQ(m_port->Write(&byte, 1), -1);
    EXPECT_TRUE(m_cutter->IsUnplugged());
    EXPECT_EQ(m_cutter->Record().Cuts().size(), 3u);
    EXPECT_EQ(m_ftdi.CountDevices(), 0);
}

TEST_F(VexaSimulatorTest, UnderstandsBytesOnlyAtTheRateItsStateListensAt)
{
    struct Case {
        bool bootLoader;
        uint32_t divisor;
        bool understood;
    };
    const Bytes probe = {0x00, 0x01, 0x09};
    // The application's cases first: the machine leaves its loader only with new firmware.
    const Case cases[] = {
        {false, kMachineRate, true}, {false, kBootLoaderRate, false}, {false, 0x804E /* 38,400 */, false},
        {true, kBootLoaderRate, true}, {true, kMachineRate, false},
    };
    for (const Case& c : cases) {
        Reopen();
        if (c.bootLoader)
            m_cutter->EnterBootLoader();
        SetLineRate(c.divisor);
        // Cleared for each case, so GarbledBytes counts only the bytes of this request.
        m_cutter->Record().Clear();
        const Bytes& request = c.bootLoader ? probe : kVersionQuery;
        const Bytes answer = c.bootLoader ? Bytes{0x01, 0x00} : Bytes{0x06, 0x12, 20, 0x00, 3, 0x00, 0};
        EXPECT_EQ(Exchange(request, static_cast<int>(answer.size())), c.understood ? answer : Bytes{})
            << "divisor " << c.divisor << (c.bootLoader ? " in the boot loader" : "");
        // Every byte sent at a rate the state does not listen at is counted as garbled, and
        // nothing is answered.
        EXPECT_EQ(m_cutter->Record().GarbledBytes(), c.understood ? 0u : request.size());
    }
}

class VexaBootLoaderTest : public VexaSimulatorTest {
protected:
    static Bytes Record(size_t payloadLength, uint8_t fill)
    {
        // Each record is a two-byte big-endian length and its payload; 300 bytes give 0x01 0x2C
        // and then 300 fill bytes.
        Bytes record = {static_cast<uint8_t>(payloadLength >> 8), static_cast<uint8_t>(payloadLength)};
        record.insert(record.end(), payloadLength, fill);
        return record;
    }
    // Records go out in one write each, as the bridge sends them.
    Bytes SendRecord(const Bytes& record, int replyLength = 1)
    {
        // The whole record goes out in one write, unlike Send in the base fixture.
        EXPECT_EQ(m_port->Write(record.data(), static_cast<int>(record.size())), static_cast<int>(record.size()));
        return Receive(replyLength);
    }
    const Bytes kProbe = {0x00, 0x01, 0x09};
};

TEST_F(VexaBootLoaderTest, TakesRecordsAndRestartsWithTheNewFirmware)
{
    EXPECT_EQ(SendRecord(kProbe, 2), Bytes{}) << "the application does not answer the probe";

    EnterBootLoader();
    EXPECT_EQ(SendRecord(kProbe, 2), (Bytes{0x01, 0x00}));
    // The record at index 1, which is the second one, is refused three times with 0xEE and then
    // taken with 0x11; only records that are taken are stored.
    m_cutter->BootLoader().RefuseRecord(1, 3);
    EXPECT_EQ(SendRecord(Record(10, 0xA1)), Bytes{0x11});
    for (int refusal = 0; refusal < 3; ++refusal)
        EXPECT_EQ(SendRecord(Record(300, 0xB2)), Bytes{0xEE});
    EXPECT_EQ(SendRecord(Record(300, 0xB2)), Bytes{0x11});
    EXPECT_EQ(m_cutter->Record().FirmwareRecords(), (std::vector<Bytes>{Bytes(10, 0xA1), Bytes(300, 0xB2)}));

    // After taking firmware, a reopen leaves the loader, and byte 6 of the version reply shows the
    // upgraded firmware 7.
    Reopen();
    EXPECT_FALSE(m_cutter->InBootLoader());
    EXPECT_EQ(Exchange(kVersionQuery, 7), (Bytes{0x06, 0x12, 20, 0x00, 3, 0x00, 7}));
}

TEST_F(VexaBootLoaderTest, ProbeAnswersAsConfigured)
{
    // A configured byte comes back followed by zero; with no answer set the probe is met with
    // silence.
    const std::pair<std::optional<uint8_t>, Bytes> cases[] = {
        {0x22, {0x22, 0x00}}, {0x33, {0x33, 0x00}}, {std::nullopt, {}}};
    for (const auto& [answer, expected] : cases) {
        // Each case enters the loader and sets its answer again before probing.
        EnterBootLoader();
        m_cutter->BootLoader().SetProbeAnswer(answer);
        EXPECT_EQ(SendRecord(kProbe, 2), expected);
    }
}

TEST_F(VexaBootLoaderTest, GoesSilentAtTheChosenRecordAndStaysInTheLoader)
{
    EnterBootLoader();
    // The record at index 0 is still answered; the one at index 1 gets no answer and is not
    // stored, and the machine stays in the loader.
    m_cutter->BootLoader().SilentAtRecord(1);
    EXPECT_EQ(SendRecord(Record(4, 1)), Bytes{0x11});
    EXPECT_EQ(SendRecord(Record(4, 2)), Bytes{});
    EXPECT_EQ(m_cutter->Record().FirmwareRecords().size(), 1u);
}

}  // namespace
