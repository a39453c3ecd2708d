// The simulated second-generation cutter driven by a stand-in for the bridge written here: packets
// built in the test on the pty of its serial unit, reports on its boot loader's fake HID unit, and
// the secure envelope made with OpenSSL directly.
#include "BraskBootLoader.h"
#include "BraskSimulator.h"
#include "CutSvg.h"

#include "platform/HidConnection.h"
#include "platform/fake/FakeBus.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <numeric>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 32>;
using Personality = BraskSimulator::Personality;

// Upper bound for WaitFor while the cutter changes personality during an upgrade.
constexpr std::chrono::seconds kWait{5};

// One AES-256 pass in ECB mode with padding off, so data must be whole 16-byte blocks. out
// reserves one extra block, as an update plus final call may need, and is then cut to the bytes
// actually written.
Bytes Aes(const Key& key, const Bytes& data, bool encrypt)
{
    // The deleter frees the cipher context on every return path.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                             EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt);
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    Bytes out(data.size() + 16);
    int written = 0;
    int last = 0;
    EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size()));
    EVP_CipherFinal_ex(context.get(), out.data() + written, &last);
    out.resize(static_cast<size_t>(written + last));
    return out;
}

// The bridge's envelope: zero padding to whole blocks with at least one byte added, the last byte
// the 8-bit sum of the others, then a length byte before the ciphertext.
Bytes Seal(const Key& key, const Bytes& packet)
{
    // Integer division plus one always adds at least one byte, which leaves the last byte free for
    // the sum. A 5-byte command becomes 16 bytes, and a 16-byte packet becomes 32.
    Bytes plain((packet.size() / 16 + 1) * 16, 0);
    std::copy(packet.begin(), packet.end(), plain.begin());
    // Sum of every byte but the last, kept to 8 bits by the cast. For Command(0x60), 0x04 + 0x60
    // gives 0x64.
    plain.back() = static_cast<uint8_t>(std::accumulate(plain.begin(), plain.end() - 1, 0u));
    // The length byte counts the plain bytes, which equals the ciphertext length because padding
    // is off.
    Bytes frame{static_cast<uint8_t>(plain.size())};
    const Bytes cipher = Aes(key, plain, true);
    frame.insert(frame.end(), cipher.begin(), cipher.end());
    return frame;
}

// The packet inside a sealed answer (its count byte and that many bytes).
Bytes Unseal(const Key& key, const Bytes& frame)
{
    // A frame shorter than a count byte plus one block, or whose first byte differs from the
    // number of bytes after it, gives an empty packet; a 17-byte frame must start with 16.
    if (frame.size() < 17 || frame[0] != frame.size() - 1)
        return {};
    const Bytes plain = Aes(key, Bytes(frame.begin() + 1, frame.end()), false);
    // The first decrypted byte counts the bytes after it, so plain[0] + 1 bytes are kept. kReady,
    // for example, comes back as 5 bytes starting with 4.
    return Bytes(plain.begin(), plain.begin() + plain[0] + 1);
}

// The digest fills all 32 bytes, so the length written back is not needed.
Key Sha256(const Bytes& data)
{
    Key digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// Writes the 32-bit two's-complement pattern low byte first. -1 becomes FF FF FF FF, and
// 0x01020304 becomes 04 03 02 01.
void PutLittleEndian(Bytes& packet, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        packet.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

Bytes CutPacket(int32_t type, int32_t x, int32_t y)
{
    // Cut packets are 14 bytes: a first byte 0x0D that counts the 13 bytes after it, then 0x40 and
    // three little-endian 32-bit fields.
    Bytes packet{0x0D, 0x40};
    PutLittleEndian(packet, type);
    PutLittleEndian(packet, x);
    PutLittleEndian(packet, y);
    return packet;
}

// Five bytes: count 4, the command byte and three zeros. Most command replies in these tests echo
// this shape.
Bytes Command(uint8_t command) { return {0x04, command, 0x00, 0x00, 0x00}; }

const Bytes kVersionQuery = Command(0x12);
const Bytes kRestart = {0x04, 0x63, 0x0D, 0x0E, 0x0A};
const Bytes kCutAccepted = {0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kCutRefused = {0x04, 0x00, 0x01, 0x00, 0x00};
const Bytes kReady = {0x04, 0x02, 0x00, 0x00, 0x00};
const Bytes kBusy = {0x04, 0x01, 0x00, 0x00, 0x00};

// The bridge's end of the cutter's serial line.
class SerialSide {
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. A failed open leaves
    // m_fd negative, which Valid reports and the destructor skips.
    explicit SerialSide(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~SerialSide()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Valid() const { return m_fd >= 0; }
    // In pieces of at most 16 bytes, as the bridge writes; false when a piece did not go out.
    bool Send(const Bytes& bytes)
    {
        // A 65-byte key packet, for example, goes out as pieces of 16, 16, 16, 16 and 1 bytes.
        for (size_t at = 0; at < bytes.size(); at += 16) {
            const size_t n = std::min<size_t>(16, bytes.size() - at);
            if (::write(m_fd, bytes.data() + at, n) != static_cast<ssize_t>(n))
                return false;
        }
        return true;
    }
    // Exactly n bytes, or what came before the line stayed quiet for timeoutMs.
    Bytes Receive(size_t n, int timeoutMs = 2000)
    {
        Bytes got;
        while (got.size() < n) {
            pollfd in{m_fd, POLLIN, 0};
            if (::poll(&in, 1, timeoutMs) <= 0 || !(in.revents & POLLIN))
                break;
            uint8_t buffer[256];
            // Each read asks for no more than is still missing, so a later reply stays on the line
            // for the next call. A timeout, a hang-up or a failed read ends the loop with whatever
            // arrived.
            const ssize_t r = ::read(m_fd, buffer, std::min(sizeof buffer, n - got.size()));
            if (r <= 0)
                break;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }
    Bytes Exchange(const Bytes& packet, size_t replyLength)
    {
        // A failed send is only recorded as a test failure; the read still runs, and the caller
        // sees a short or empty reply.
        EXPECT_TRUE(Send(packet));
        return Receive(replyLength);
    }
    // Nothing arrives within a short while (the machine keeps quiet).
    bool Quiet() { return Receive(1, 200).empty(); }

private:
    int m_fd;
};

// The bridge's end of the boot loader's HID unit: 64-byte output reports with report id 1.
class HidSide {
public:
    // Opens the first HID unit with the boot loader's ids. When the cutter is not in its loader,
    // none is found and Valid stays false.
    explicit HidSide(FakeBus& bus)
    {
        const auto units = bus.Enumerate(BraskSimulator::kVendorId, BraskSimulator::kBootLoaderProductId);
        if (!units.empty())
            m_connection = bus.Open(units.front().devnode, nullptr);
    }
    bool Valid() const { return m_connection != nullptr; }
    bool Send(std::array<uint8_t, 64> report, unsigned char reportId = 1)
    {
        // Success means all 64 bytes were written; after Unplug the write fails, which
        // UnplugMidUpgradeKeepsNoImage relies on.
        return m_connection->WriteReport(reportId, report.data(), report.size()) == 64;
    }
    // A report with only its first byte set; the tests send kind 4 to begin an image and kind 8 to
    // end it.
    bool SendKind(uint8_t kind)
    {
        std::array<uint8_t, 64> report{};
        report[0] = kind;
        return Send(report);
    }
    // The image in 16-byte piece reports.
    bool SendImage(const Bytes& image)
    {
        // Each piece carries kind 5 in byte 0, the length 16 in byte 5 and the data from byte 6.
        // copy_n always takes 16 bytes, so images must be whole multiples of 16, as 1600, 32, 48
        // and 64 are.
        for (size_t at = 0; at < image.size(); at += 16) {
            std::array<uint8_t, 64> report{};
            report[0] = 5;
            report[5] = 16;
            std::copy_n(image.begin() + static_cast<long>(at), 16, report.begin() + 6);
            if (!Send(report))
                return false;
        }
        return true;
    }

private:
    std::shared_ptr<HidConnection> m_connection;
};

// A varying byte sequence, wrapping modulo 256 through the cast, so a lost, doubled or reordered
// piece changes the compared image.
Bytes Pattern(size_t size)
{
    Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 37 + 11);
    return image;
}

class BraskSimulatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_bus = FakeBus::Create();
        // Version {30, 2, 10} is read back in the version reply of
        // AnswersTheVersionQueryWithModelAndFirmware.
        m_cutter = BraskSimulator::Plug(m_bus, Personality::Serial, {30, 2, 10});
        ASSERT_NE(m_cutter, nullptr);
        OpenSerial();
    }
    void TearDown() override
    {
        // The serial side closes before the cutter is unplugged. m_cutter is checked because a
        // failed ASSERT in SetUp can leave it null.
        m_serial.reset();
        if (m_cutter)
            m_cutter->Unplug();
    }

    void OpenSerial()
    {
        // Exactly one port with the serial product id must exist, carrying the cutter's vendor id;
        // after an upgrade this finds the new unit.
        const auto ports = m_bus->FindSerialPorts(BraskSimulator::kSerialProductId);
        ASSERT_EQ(ports.size(), 1u);
        ASSERT_EQ(ports[0].vendorId, BraskSimulator::kVendorId);
        m_serial = std::make_unique<SerialSide>(ports[0].devnode);
        ASSERT_TRUE(m_serial->Valid());
    }

    // The three steps of the machine's side of the handshake; the key the service would hand out.
    Key Handshake()
    {
        // The start packet carries three arbitrary bytes after 0xCF and is answered by 17 bytes
        // counting 16. Then command 0xC3 must answer 5 bytes with bit 0x04 set in the first. Last,
        // a 65-byte key packet of type 2 is answered by 49 bytes counting 48.
        const Bytes start = m_serial->Exchange({0x04, 0xCF, 0x12, 0x34, 0x56}, 17);
        EXPECT_EQ(start.size(), 17u);
        EXPECT_EQ(start[0], 16);
        const Bytes ready = m_serial->Exchange(Command(0xC3), 5);
        EXPECT_EQ(ready.size(), 5u);
        EXPECT_TRUE(ready[0] & 0x04);
        Bytes keyPacket(65, 0xA5);
        keyPacket[0] = 2;
        const Bytes reply = m_serial->Exchange(keyPacket, 49);
        EXPECT_EQ(reply.size(), 49u);
        EXPECT_EQ(reply[0], 48);
        // The key is the SHA-256 of the whole 49-byte reply, count byte included; the secure tests
        // seal with it and compare it with the simulator's SessionKey.
        return Sha256(reply);
    }

    Bytes SecureExchange(const Key& key, const Bytes& packet)
    {
        // Each sealed answer to a 5-byte command is 17 bytes: the count byte and one cipher block.
        return Unseal(key, m_serial->Exchange(Seal(key, packet), 17));
    }

    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<BraskSimulator> m_cutter;
    std::unique_ptr<SerialSide> m_serial;
};

TEST_F(BraskSimulatorTest, AnswersTheVersionQueryWithModelAndFirmware)
{
    // The reply holds the count 6, the echoed 0x12, then 30, 0, 2, 0, 10 for {30, 2, 10};
    // SetVersion changes the very next reply.
    EXPECT_EQ(m_serial->Exchange(kVersionQuery, 7), (Bytes{0x06, 0x12, 30, 0x00, 2, 0x00, 10}));
    m_cutter->Machine().SetVersion({30, 3, 1});
    EXPECT_EQ(m_serial->Exchange(kVersionQuery, 7), (Bytes{0x06, 0x12, 30, 0x00, 3, 0x00, 1}));
}

TEST_F(BraskSimulatorTest, HandshakeAgreesOnTheServiceKeyAndTheEnvelopeCarriesPacketsBothWays)
{
    const Key key = Handshake();
    EXPECT_EQ(m_cutter->Record().Handshakes(), 1);
    ASSERT_TRUE(m_cutter->Machine().SessionKey());
    EXPECT_EQ(*m_cutter->Machine().SessionKey(), key);

    // Both answers are unsealed and compared with their plain forms, so the envelope must work in
    // both directions.
    EXPECT_EQ(SecureExchange(key, Command(0x60)), kReady);
    EXPECT_EQ(SecureExchange(key, CutPacket(3, 100, 200)), kCutAccepted);
    // The version query and the handshake stay plain on a secure link.
    EXPECT_EQ(m_serial->Exchange(kVersionQuery, 7).size(), 7u);
    // Unlike the plain cuts in other tests, this sealed cut is expected with true in its last
    // field.
    EXPECT_EQ(m_cutter->Record().Cuts(), (std::vector<BraskCutCommand>{{3, 100, 200, true}}));
    EXPECT_EQ(m_cutter->Record().BadEnvelopes(), 0);
}

TEST_F(BraskSimulatorTest, AFrameItCannotOpenIsAnsweredByAZeroBlock)
{
    Handshake();
    Key wrong{};
    wrong.fill(0x5A);
    // A frame sealed with the wrong key and a plain command each get 17 zero bytes and count as
    // one bad envelope each, which brings the count to 2.
    EXPECT_EQ(m_serial->Exchange(Seal(wrong, Command(0x60)), 17), Bytes(17, 0x00));
    // A plain command on a secure link is not opened either.
    EXPECT_EQ(m_serial->Exchange(Command(0x60), 17), Bytes(17, 0x00));
    EXPECT_EQ(m_cutter->Record().BadEnvelopes(), 2);
}

TEST_F(BraskSimulatorTest, KeyPacketForAnotherMachineTypeGetsNoAnswerAndTheLinkStaysPlain)
{
    // The key packet's first byte is 1, not the 2 Handshake sends. The machine stays silent and
    // keeps no session key, and plain commands still work.
    m_serial->Exchange({0x04, 0xCF, 1, 2, 3}, 17);
    m_serial->Exchange(Command(0xC3), 5);
    Bytes keyPacket(65, 0x00);
    keyPacket[0] = 1;
    EXPECT_TRUE(m_serial->Send(keyPacket));
    EXPECT_TRUE(m_serial->Quiet());
    EXPECT_FALSE(m_cutter->Machine().SessionKey());
    EXPECT_EQ(m_serial->Exchange(Command(0x60), 5), kReady);
}

TEST_F(BraskSimulatorTest, ReadsCutPacketsAsLittleEndianSignedTypeAndCoordinates)
{
    // Covers zero, negatives, values beyond 16 bits and both 32-bit limits; -2147483647 - 1 spells
    // the minimum without an out-of-range literal.
    const std::vector<BraskCutCommand> cuts = {
        {2, 0, 0, false},        {3, 1016, 2032, false},  {0, -40, 70000, false},
        {5, 123456789, -1, false}, {1, 0x01020304, 0x7FFFFFFF, false}, {6, -2147483647 - 1, 5, false},
    };
    for (const auto& cut : cuts)
        EXPECT_EQ(m_serial->Exchange(CutPacket(cut.type, cut.x, cut.y), 5), kCutAccepted);
    EXPECT_EQ(m_cutter->Record().Cuts(), cuts);
    // A cut packet of another length is refused and not recorded.
    Bytes shortCut = CutPacket(0, 1, 2);
    // Dropping the last byte and setting the count to 0x0C keeps the packet consistent at 13
    // bytes, so only its length differs from a cut packet.
    shortCut.pop_back();
    shortCut[0] = 0x0C;
    EXPECT_EQ(m_serial->Exchange(shortCut, 5), kCutRefused);
    EXPECT_EQ(m_cutter->Record().Cuts().size(), cuts.size());
}

TEST_F(BraskSimulatorTest, AnswersTheCommandTableWithTheLengthsTheBridgeReads)
{
    struct Case {
        uint8_t command;
        Bytes reply;
    };
    // Command 0x11 is answered with nine bytes: count 8, the command and seven zeros. 0x60 gets
    // kReady, and the rest echo their command packet.
    const Case cases[] = {
        {0x11, {0x08, 0x11, 0, 0, 0, 0, 0, 0, 0}},
        {0x14, Command(0x14)},
        {0x60, kReady},
        {0x66, Command(0x66)},
        {0x67, Command(0x67)},
        {0x68, Command(0x68)},
        {0x84, Command(0x84)},
        {0x82, Command(0x82)},
        {0xD1, Command(0xD1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.command));
        EXPECT_EQ(m_serial->Exchange(Command(c.command), c.reply.size()), c.reply);
    }
    // Write-only packets get no answer: the next reply on the line is the version's.
    for (const uint8_t command : {0x21, 0x22, 0xC5})
        EXPECT_TRUE(m_serial->Send(Command(command)));
    // Since 0x21, 0x22 and 0xC5 get no answer, the second byte read is the version reply's 0x12;
    // any stray answer would come first and shift it.
    EXPECT_EQ(m_serial->Exchange(kVersionQuery, 7)[1], 0x12);
    const Bytes commands = m_cutter->Record().Commands();
    // Commands keeps every command byte in arrival order, including those that get no answer.
    EXPECT_EQ(Bytes(commands.end() - 4, commands.end()), (Bytes{0x21, 0x22, 0xC5, 0x12}));
}

TEST_F(BraskSimulatorTest, FaultsAnswerBusyZeroRefuseOrNothing)
{
    // The next two status queries get kBusy, then the normal kReady.
    m_cutter->Faults().ReportBusy(2);
    EXPECT_EQ(m_serial->Exchange(Command(0x60), 5), kBusy);
    EXPECT_EQ(m_serial->Exchange(Command(0x60), 5), kBusy);
    EXPECT_EQ(m_serial->Exchange(Command(0x60), 5), kReady);

    m_cutter->Faults().SetRefuseCuts(true);
    EXPECT_EQ(m_serial->Exchange(CutPacket(0, 5, 5), 5), kCutRefused);
    m_cutter->Faults().SetRefuseCuts(false);
    EXPECT_EQ(m_serial->Exchange(CutPacket(0, 6, 6), 5), kCutAccepted);
    // The refused cut is recorded too, so one refused and one accepted cut make two.
    EXPECT_EQ(m_cutter->Record().Cuts().size(), 2u);

    // Zero blocks take command packets only, and the cut they answer is not carried out.
    m_cutter->Faults().SendZeroBlocks(2);
    // The version query does not use up a zero block. Both go to the cut at 7,7 and to command
    // 0x11, each as many zeros as its normal reply. The cut at 8,8 then becomes the third
    // recorded.
    EXPECT_EQ(m_serial->Exchange(kVersionQuery, 7).size(), 7u);
    EXPECT_EQ(m_serial->Exchange(CutPacket(0, 7, 7), 5), Bytes(5, 0x00));
    EXPECT_EQ(m_serial->Exchange(Command(0x11), 9), Bytes(9, 0x00));
    EXPECT_EQ(m_serial->Exchange(CutPacket(0, 8, 8), 5), kCutAccepted);
    EXPECT_EQ(m_cutter->Record().ZeroAnswers(), 2);
    EXPECT_EQ(m_cutter->Record().Cuts().back(), (BraskCutCommand{0, 8, 8, false}));
    EXPECT_EQ(m_cutter->Record().Cuts().size(), 3u);

    // A silent machine still records the command it got, yet sends nothing within Quiet's 200 ms.
    m_cutter->Faults().SetSilent(true);
    EXPECT_TRUE(m_serial->Send(kVersionQuery));
    EXPECT_TRUE(m_serial->Quiet());
    EXPECT_EQ(m_cutter->Record().Commands().back(), 0x12);
}

TEST_F(BraskSimulatorTest, ZeroBlocksOnASecureLinkHaveTheSealedLength)
{
    const Key key = Handshake();
    m_cutter->Faults().SendZeroBlocks(1);
    // On a secure link the zero block is the 17 bytes of a sealed answer, not the 5 of the plain
    // reply. One block was asked for, so the next sealed 0x84 echoes normally.
    EXPECT_EQ(m_serial->Exchange(Seal(key, Command(0x84)), 17), Bytes(17, 0x00));
    EXPECT_EQ(SecureExchange(key, Command(0x84)), Command(0x84));
}

TEST_F(BraskSimulatorTest, AnUpgradeTakesTheCutterThroughItsBootLoaderAndBackAsANewSerialUnit)
{
    Handshake();
    // After a handshake, kRestart moves the cutter into its boot loader: the serial port
    // disappears and the session key is dropped.
    EXPECT_TRUE(m_serial->Send(kRestart));
    ASSERT_TRUE(m_cutter->WaitFor(Personality::BootLoader, kWait));
    EXPECT_TRUE(m_bus->FindSerialPorts(BraskSimulator::kSerialProductId).empty());
    EXPECT_FALSE(m_cutter->Machine().SessionKey());

    // 1600 bytes make 100 piece reports of 16 bytes each.
    const Bytes image = Pattern(1600);
    {
        // The scope closes the HID connection before waiting for the cutter to come back as a
        // serial unit.
        HidSide hid(*m_bus);
        ASSERT_TRUE(hid.Valid());
        ASSERT_TRUE(hid.SendKind(4));
        ASSERT_TRUE(hid.SendImage(image));
        // Compared before the end report, while the loader still holds the assembled pieces.
        EXPECT_EQ(m_cutter->BootLoader().PartialImage(), image);
        ASSERT_TRUE(hid.SendKind(8));
    }
    ASSERT_TRUE(m_cutter->WaitFor(Personality::Serial, kWait));
    EXPECT_TRUE(m_bus->Enumerate(BraskSimulator::kVendorId, BraskSimulator::kBootLoaderProductId).empty());
    EXPECT_EQ(m_cutter->LastFirmwareImage(), image);
    EXPECT_EQ(m_cutter->Record().BadReports(), 0);
    // Serial, boot loader, serial again: three arrivals on the bus.
    EXPECT_EQ(m_cutter->Arrivals(), 3);

    // The old descriptor belongs to the departed unit, so the serial side is reopened on the new
    // port.
    m_serial.reset();
    OpenSerial();
    EXPECT_EQ(m_serial->Exchange(kVersionQuery, 7).size(), 7u);
}

TEST_F(BraskSimulatorTest, UnplugMidJobEndsTheLineAndKeepsTheRecord)
{
    EXPECT_EQ(m_serial->Exchange(CutPacket(3, 1, 1), 5), kCutAccepted);
    m_cutter->Unplug();
    EXPECT_EQ(m_cutter->Current(), Personality::Unplugged);
    EXPECT_TRUE(m_bus->FindSerialPorts(BraskSimulator::kSerialProductId).empty());
    // The line is dead: what the bridge writes, if the write goes out at all, gets no answer.
    m_serial->Send(CutPacket(4, 2, 2));
    EXPECT_TRUE(m_serial->Receive(5, 200).empty());
    EXPECT_EQ(m_cutter->Record().Cuts().size(), 1u);
}

TEST_F(BraskSimulatorTest, TheRecordDrawsAsAnSvgOfPathsAndDashedMoves)
{
    // The expected drawing ties to this job. The points from (-50, 0) to (100, 100) form one cut
    // path. The step from (100, 100) to (200, 0) becomes a move line. The points at 210,0, 230,20
    // and 240,40 become one cubic curve from (200, 0).
    const std::vector<BraskCutCommand> job = {
        {2, -50, 0, false}, {3, -50, 0, false},  {0, 100, 0, false},  {4, 100, 100, false},
        {2, 200, 0, false}, {5, 210, 0, false},  {1, 200, 0, false},  {1, 210, 0, false},
        {1, 230, 20, false}, {1, 240, 40, false}, {6, 240, 40, false},
    };
    for (const auto& cut : job)
        m_serial->Exchange(CutPacket(cut.type, cut.x, cut.y), 5);
    ASSERT_EQ(m_cutter->Record().Cuts(), job);

    // mkstemp creates the file from the template. Its descriptor is closed at once because
    // WriteSvg gets only the path, and the file is removed after reading.
    char path[] = "/tmp/brask-svg-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(m_cutter->WriteSvg(path));
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    std::remove(path);
    const std::string svg = text.str();
    EXPECT_NE(svg.find("<path d=\"M -50 0 L 100 0 L 100 100\" class=\"cut\"/>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("<path d=\"M 200 0 C 210 0 230 20 240 40\" class=\"cut\"/>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("<line x1=\"100\" y1=\"100\" x2=\"200\" y2=\"0\" class=\"move\"/>"), std::string::npos) << svg;
    // The view box takes in the negative coordinates.
    EXPECT_NE(svg.find("viewBox=\"-60 -10 "), std::string::npos) << svg;
}

// The boot loader on its own, as a unit found in it.
class BraskBootLoaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_bus = FakeBus::Create();
        // Plugged straight into its boot loader with no version given, so no serial unit exists at
        // the start.
        m_cutter = BraskSimulator::Plug(m_bus, Personality::BootLoader);
        ASSERT_NE(m_cutter, nullptr);
        m_hid = std::make_unique<HidSide>(*m_bus);
        ASSERT_TRUE(m_hid->Valid());
    }
    void TearDown() override
    {
        m_hid.reset();
        m_cutter->Unplug();
    }

    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<BraskSimulator> m_cutter;
    std::unique_ptr<HidSide> m_hid;
};

TEST_F(BraskBootLoaderTest, EndingWithoutAWholeImageRestartsTheLoaderItself)
{
    EXPECT_TRUE(m_bus->FindSerialPorts(BraskSimulator::kSerialProductId).empty());
    // An end report before any image (as the bridge sends first to a unit found in its loader),
    // and one after a begin with no pieces.
    ASSERT_TRUE(m_hid->SendKind(8));
    ASSERT_TRUE(m_hid->SendKind(4));
    ASSERT_TRUE(m_hid->SendKind(8));
    // Neither end report left the loader, and no firmware image was kept.
    EXPECT_EQ(m_cutter->Current(), Personality::BootLoader);
    EXPECT_FALSE(m_cutter->LastFirmwareImage());
    // The loader takes the next image from its beginning.
    ASSERT_TRUE(m_hid->SendImage(Pattern(32)));
    ASSERT_TRUE(m_hid->SendKind(4));
    ASSERT_TRUE(m_hid->SendImage(Pattern(48)));
    ASSERT_TRUE(m_hid->SendKind(8));
    ASSERT_TRUE(m_cutter->WaitFor(Personality::Serial, kWait));
    EXPECT_EQ(m_cutter->LastFirmwareImage(), Pattern(48));
}

TEST_F(BraskBootLoaderTest, CountsReportsItCannotTakeAndLeavesThemOutOfTheImage)
{
    ASSERT_TRUE(m_hid->SendKind(4));
    struct Case {
        const char* what;
        unsigned char reportId;
        uint8_t kind;
        uint8_t length;
    };
    // Each case breaks one rule of a piece report: a report id other than 1, a length other than
    // 16, or an unknown kind. Byte 6 is set, so a piece that was taken would show in PartialImage.
    const Case cases[] = {
        {"report id 0", 0, 5, 16},
        {"piece length 15", 1, 5, 15},
        {"unknown kind", 1, 7, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<uint8_t, 64> report{};
        report[0] = c.kind;
        report[5] = c.length;
        report[6] = 0xEE;
        // Reading the count before each send checks that every bad report adds exactly one.
        const int before = m_cutter->Record().BadReports();
        ASSERT_TRUE(m_hid->Send(report, c.reportId));
        EXPECT_EQ(m_cutter->Record().BadReports(), before + 1);
    }
    EXPECT_TRUE(m_cutter->BootLoader().PartialImage().empty());
}

TEST_F(BraskBootLoaderTest, UnplugMidUpgradeKeepsNoImage)
{
    ASSERT_TRUE(m_hid->SendKind(4));
    ASSERT_TRUE(m_hid->SendImage(Pattern(64)));
    m_cutter->Unplug();
    // After Unplug the end report cannot be written. The cutter is Unplugged, with no image kept
    // and no unit of either kind on the bus.
    EXPECT_FALSE(m_hid->SendKind(8));
    EXPECT_EQ(m_cutter->Current(), Personality::Unplugged);
    EXPECT_TRUE(m_bus->Enumerate(BraskSimulator::kVendorId, BraskSimulator::kBootLoaderProductId).empty());
    EXPECT_TRUE(m_bus->FindSerialPorts(BraskSimulator::kSerialProductId).empty());
    EXPECT_FALSE(m_cutter->LastFirmwareImage());
}

}  // namespace
