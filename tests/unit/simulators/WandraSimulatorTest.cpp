// The simulated handheld designer driven over its two links by a stand-in for the bridge written
// here: raw packets on the pty of its CDC unit and reports on its fake HID unit.
#include "CtrStream.h"
#include "OpenSslReference.h"
#include "PacketPeer.h"
#include "WandraSimulator.h"

#include "platform/HidConnection.h"
#include "platform/fake/FakeBus.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace packetpeer;

// The bridge's side of one link: packets out, packets (or raw bytes) in.
class Side {
public:
    // Both links share this interface, so the one parameterised fixture drives the CDC and the HID
    // unit alike.
    virtual ~Side() = default;
    virtual void Send(const Packet& p) = 0;
    // Receive fills a whole packet and returns false on time-out.
    virtual bool Receive(Packet& p, int timeoutMs = 2000) = 0;
};

class CdcSide : public Side {
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
    explicit CdcSide(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~CdcSide() override { ::close(m_fd); }
    bool Valid() const { return m_fd >= 0; }
    // A write must take the whole buffer in one call.
    void Write(const uint8_t* data, size_t n) { ASSERT_EQ(::write(m_fd, data, n), static_cast<ssize_t>(n)); }
    void Send(const Packet& p) override { Write(p.data(), p.size()); }
    // Reads exactly n bytes over as many reads as needed, since the pty may deliver a packet in
    // pieces; the time-out applies to each wait, not to the whole read, and a failed or empty read
    // gives false.
    bool Read(uint8_t* data, size_t n, int timeoutMs = 2000)
    {
        size_t got = 0;
        while (got < n) {
            pollfd in{m_fd, POLLIN, 0};
            if (::poll(&in, 1, timeoutMs) <= 0)
                return false;
            const ssize_t r = ::read(m_fd, data + got, n - got);
            if (r <= 0)
                return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    bool Receive(Packet& p, int timeoutMs = 2000) override { return Read(p.data(), p.size(), timeoutMs); }

private:
    int m_fd;
};

class HidSide : public Side {
public:
    explicit HidSide(FakeBus& bus) : m_peer(bus, WandraSimulator::kVendorId, WandraSimulator::kHidProductId, 0) {}
    bool Valid() const { return m_peer.Valid(); }
    void Send(const Packet& p) override { ASSERT_TRUE(m_peer.Send(p)); }
    bool Receive(Packet& p, int timeoutMs = 2000) override { return m_peer.Receive(p, timeoutMs); }

private:
    HidReportPeer m_peer;
};

class WandraSimulatorTest : public ::testing::TestWithParam<WandraSimulator::Mode> {
protected:
    void SetUp() override
    {
        m_bus = FakeBus::Create();
        // In CDC mode the designer must show up as exactly one serial port carrying the serial
        // number "W1".
        m_designer = WandraSimulator::Plug(m_bus, GetParam(), "W1");
        ASSERT_NE(m_designer, nullptr);
        if (GetParam() == WandraSimulator::Mode::Cdc) {
            const auto ports = m_bus->FindSerialPorts(WandraSimulator::kCdcProductId);
            ASSERT_EQ(ports.size(), 1u);
            EXPECT_EQ(ports[0].serialNumber, "W1");
            auto cdc = std::make_unique<CdcSide>(ports[0].devnode);
            ASSERT_TRUE(cdc->Valid());
            m_side = std::move(cdc);
        } else {
            auto hid = std::make_unique<HidSide>(*m_bus);
            ASSERT_TRUE(hid->Valid());
            m_side = std::move(hid);
        }
    }
    void TearDown() override
    {
        // SetUp may stop at a failed ASSERT before the designer exists.
        if (m_designer)
            m_designer->Unplug();
    }

    std::string Ask(const Packet& command)
    {
        m_side->Send(command);
        Packet reply{};
        // A silent device turns into "(no answer)", which fails the comparison with a readable
        // value.
        return m_side->Receive(reply) ? TextOf(reply) : "(no answer)";
    }

    // Takes a get's packets until the last, resuming once at a gap; returns the transfer.
    Bytes TakeGet(int& gaps, int& duplicates)
    {
        Bytes transfer;
        Packet p{};
        // UINT32_MAX matches no real offset, so the first packet is never taken for a duplicate.
        uint32_t lastOffset = UINT32_MAX;
        while (m_side->Receive(p)) {
            EXPECT_EQ(p[0] & 0x40, 0x40);
            const uint32_t offset = OffsetOf(p);
            // A packet with the same offset as the one before is a repeat and is skipped.
            if (offset == lastOffset) {
                ++duplicates;
                continue;
            }
            // An offset other than the bytes collected so far means a packet was lost, so a resume
            // asks for the transfer from that count.
            if (offset != transfer.size()) {
                ++gaps;
                m_side->Send(Command("resume " + std::to_string(transfer.size()), 0));
                // Packets already on their way before the resume are dropped until the asked one.
                while (m_side->Receive(p) && OffsetOf(p) != transfer.size()) {
                }
            }
            lastOffset = OffsetOf(p);
            AppendPayload(p, transfer);
            // The packet without the continuation bit ends the transfer.
            if (!(p[0] & 0x80))
                break;
        }
        return transfer;
    }

    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<WandraSimulator> m_designer;
    std::unique_ptr<Side> m_side;
};

TEST_P(WandraSimulatorTest, AnswersVersionAndParserWords)
{
    EXPECT_EQ(Ask(Command("get \":version\"", 15)), "191");
    m_designer->Faults().SetVersion(190);
    EXPECT_EQ(Ask(Command("get \":version\"", 14)), "190");
    // pwd answers "not open" until an open succeeds.
    EXPECT_EQ(Ask(Command("pwd")), "not open");
    // Only the next answer is "busy"; the open sent after it succeeds.
    m_designer->Faults().BusyAnswers(1);
    EXPECT_EQ(Ask(Command("open", 5)), "busy");
    EXPECT_EQ(Ask(Command("open", 4)), "ok");
    EXPECT_EQ(Ask(Command("pwd")), "/");
    // Close gets no answer, so it is sent rather than asked, and Ask does not wait out a time-out.
    m_side->Send(Command("close", 6));  // not answered
    EXPECT_EQ(Ask(Command("pwd")), "not open");
    EXPECT_EQ(Ask(Command("nonsense")), "error");
}

TEST_P(WandraSimulatorTest, StoresPutsAndSendsThemBackWithTheirHeader)
{
    struct Case {
        const char* name;
        size_t size;
    };
    const Case cases[] = {{"empty.bin", 0}, {"small.bin", 10}, {"large.bin", 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Pattern(c.size);
        const auto packets = PutPackets(c.name, file);
        // Every packet but the last goes out unanswered; only the last one is answered "ok".
        for (size_t i = 0; i + 1 < packets.size(); ++i)
            m_side->Send(packets[i]);
        EXPECT_EQ(Ask(packets.back()), "ok");
        ASSERT_TRUE(m_designer->Files().Load(c.name).has_value());
        EXPECT_EQ(*m_designer->Files().Load(c.name), file);

        m_side->Send(Command(std::string("get \"") + c.name + "\""));
        int gaps = 0, duplicates = 0;
        const Bytes transfer = TakeGet(gaps, duplicates);
        const std::string header = std::string("\"") + c.name + "\"," + std::to_string(c.size) + ",";
        Bytes expected(header.begin(), header.end());
        expected.insert(expected.end(), file.begin(), file.end());
        // A get sends back the header with the quoted name and size, then the content, with no gap
        // or repeat while no fault is set.
        EXPECT_EQ(transfer, expected);
        EXPECT_EQ(gaps, 0);
        EXPECT_EQ(duplicates, 0);
    }
    EXPECT_EQ(m_designer->Files().List().size(), 3u);
    EXPECT_EQ(Ask(Command("get \"missing\"")), "error");
}

TEST_P(WandraSimulatorTest, FaultSwitchesDropOrRepeatOnePacketOnce)
{
    const Bytes file = Pattern(2000);
    const auto packets = PutPackets("f", file);
    for (size_t i = 0; i + 1 < packets.size(); ++i)
        m_side->Send(packets[i]);
    ASSERT_EQ(Ask(packets.back()), "ok");

    // Packets carry 59 payload bytes, so the single resume at 118 shows the first two arrived and
    // the third was dropped, while one earlier packet came twice.
    m_designer->Faults().DropPacket(3);
    m_designer->Faults().RepeatPacket(2);
    m_side->Send(Command("get \"f\""));
    int gaps = 0, duplicates = 0;
    const Bytes transfer = TakeGet(gaps, duplicates);
    EXPECT_EQ(gaps, 1);
    EXPECT_EQ(duplicates, 1);
    // The transfer begins with its header, so the file is its last 2000 bytes.
    EXPECT_EQ(Bytes(transfer.end() - 2000, transfer.end()), file);
    ASSERT_EQ(m_designer->Machine().Resumes().size(), 1u);
    EXPECT_EQ(m_designer->Machine().Resumes()[0], 2 * 59);
}

TEST_P(WandraSimulatorTest, StoppedPutIsNotStoredAndCancelEndsAGet)
{
    const auto packets = PutPackets("half", Pattern(500));
    m_side->Send(packets[0]);
    m_side->Send(packets[1]);
    // An all-zero packet stops the put half way; it is answered "stopped" and the partial file is
    // not stored.
    EXPECT_EQ(Ask(Packet{}), "stopped");
    EXPECT_FALSE(m_designer->Files().Load("half").has_value());

    // 200,000 bytes make about 3,389 packets, far more than arrive before the cancel takes effect.
    m_designer->Files().Store("big", Pattern(200000));
    m_side->Send(Command("get \"big\""));
    Packet p{};
    ASSERT_TRUE(m_side->Receive(p));
    // Resume -1 cancels the get; the loop drains what was already sent with short waits.
    m_side->Send(Command("resume -1", 9));
    size_t after = 0;
    bool sawLast = false;
    while (m_side->Receive(p, 300)) {
        ++after;
        sawLast = sawLast || !(p[0] & 0x80);
    }
    EXPECT_FALSE(sawLast) << "the cancelled transfer ran to its end";
    EXPECT_LT(after, 200000u / 59);
    // After the cancel the link has still not been opened.
    EXPECT_EQ(Ask(Command("pwd")), "not open");
}

// The test names end in "Cdc" or "Hid" for the link used.
INSTANTIATE_TEST_SUITE_P(BothLinks, WandraSimulatorTest,
                         ::testing::Values(WandraSimulator::Mode::Cdc, WandraSimulator::Mode::Hid),
                         [](const auto& info) { return info.param == WandraSimulator::Mode::Cdc ? "Cdc" : "Hid"; });

Bytes Sha256(const Bytes& data) { return reference::Sha256(data); }

// Copies the first N bytes; the source must hold at least N.
template <size_t N>
std::array<uint8_t, N> Array(const Bytes& bytes)
{
    std::array<uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

TEST(WandraSimulatorSecure, HandshakeThenEncryptedFramesThenPlainAgain)
{
    auto bus = FakeBus::Create();
    auto designer = WandraSimulator::Plug(bus, WandraSimulator::Mode::Cdc);
    ASSERT_NE(designer, nullptr);
    CdcSide line(bus->FindSerialPorts(WandraSimulator::kCdcProductId).at(0).devnode);
    ASSERT_TRUE(line.Valid());

    // The secure request is answered in plain text before the raw exchange that follows.
    line.Send(Command("secure", 6));
    Packet reply{};
    ASSERT_TRUE(line.Receive(reply));
    ASSERT_EQ(TextOf(reply), "ok");

    // Synchronising: two zero blocks, answered with zero blocks.
    const Bytes zeros(16, 0);
    // Two zero blocks synchronise the link and come back as 32 zero bytes.
    line.Write(zeros.data(), 16);
    line.Write(zeros.data(), 16);
    Bytes answer(32);
    ASSERT_TRUE(line.Read(answer.data(), 32));
    EXPECT_EQ(answer, Bytes(32, 0));

    Bytes bridgeIv(16);
    for (size_t i = 0; i < 16; ++i)
        bridgeIv[i] = static_cast<uint8_t>(0xA0 + i);
    // The bridge's IV is answered with the device's own, which the test requires to hold no zero
    // byte.
    line.Write(bridgeIv.data(), 16);
    Bytes deviceIv(16);
    ASSERT_TRUE(line.Read(deviceIv.data(), 16));
    EXPECT_EQ(std::count(deviceIv.begin(), deviceIv.end(), 0), 0);

    // A public-key packet that does not check is not answered.
    Bytes publicKey(64, 0x11);
    line.Write(publicKey.data(), 64);
    Bytes devicePublicKey(64);
    EXPECT_FALSE(line.Read(devicePublicKey.data(), 64, 300));
    // The bridge starts again.
    line.Write(zeros.data(), 16);
    ASSERT_TRUE(line.Read(answer.data(), 16));
    line.Write(bridgeIv.data(), 16);
    ASSERT_TRUE(line.Read(deviceIv.data(), 16));

    const Bytes half(32, 0x22);
    publicKey = half;
    const Bytes digest = Sha256(half);
    // A key that checks is 32 bytes followed by their SHA-256, and the device's answer must have
    // the same form.
    publicKey.insert(publicKey.end(), digest.begin(), digest.end());
    line.Write(publicKey.data(), 64);
    ASSERT_TRUE(line.Read(devicePublicKey.data(), 64));
    EXPECT_EQ(Bytes(devicePublicKey.begin() + 32, devicePublicKey.end()),
              Sha256(Bytes(devicePublicKey.begin(), devicePublicKey.begin() + 32)));

    // The four secrets come from ServiceKey over both IVs and are sent as 96 bytes: device key,
    // device IV, bridge key, bridge IV.
    const Bytes deviceKey = ServiceKey("machine key", bridgeIv, deviceIv, 32);
    const Bytes deviceKeyIv = ServiceKey("machine iv", bridgeIv, deviceIv, 16);
    const Bytes bridgeKey = ServiceKey("bridge key", bridgeIv, deviceIv, 32);
    const Bytes bridgeKeyIv = ServiceKey("bridge iv", bridgeIv, deviceIv, 16);
    Bytes aesKeyPacket = deviceKey;
    for (const Bytes* part : {&deviceKeyIv, &bridgeKey, &bridgeKeyIv})
        aesKeyPacket.insert(aesKeyPacket.end(), part->begin(), part->end());
    line.Write(aesKeyPacket.data(), aesKeyPacket.size());
    Bytes deviceAesKeyPacket(96);
    ASSERT_TRUE(line.Read(deviceAesKeyPacket.data(), 96));
    // The device's 96-byte answer is checked only to be non-zero at its start and its end.
    EXPECT_NE(deviceAesKeyPacket.front(), 0);
    EXPECT_NE(Bytes(deviceAesKeyPacket.end() - 6, deviceAesKeyPacket.end()), Bytes(6, 0));
    EXPECT_TRUE(designer->Secure());

    // The bridge writes with the device's key and reads with its own.
    CtrStream out(Array<32>(deviceKey), Array<16>(deviceKeyIv));
    CtrStream in(Array<32>(bridgeKey), Array<16>(bridgeKeyIv));
    for (const char* word : {"pwd", "pwd"}) {
        Packet command = Command(word);
        out.Apply(command.data(), command.size());
        line.Send(command);
        Packet frame{};
        ASSERT_TRUE(line.Receive(frame));
        in.Apply(frame.data(), frame.size());
        EXPECT_EQ(frame[0], 8);
        EXPECT_EQ(std::string(frame.begin() + 1, frame.begin() + 4), "not");
        EXPECT_EQ(frame[4] | frame[5] << 8 | frame[6] << 16 | frame[7] << 24, 56) << "the header counts what follows";
    }

    // A packet whose first byte is 5, sent enciphered, leaves secure mode; the version query right
    // after it goes plain and is answered plainly.
    Packet unsecure{};
    unsecure[0] = 5;
    out.Apply(unsecure.data(), unsecure.size());
    line.Send(unsecure);
    line.Send(Command("get \":version\"", 14));
    ASSERT_TRUE(line.Receive(reply));
    EXPECT_EQ(TextOf(reply), "191");
    EXPECT_FALSE(designer->Secure());
}

TEST(WandraSimulatorSecure, HidUnitRefusesSecure)
{
    auto bus = FakeBus::Create();
    auto designer = WandraSimulator::Plug(bus, WandraSimulator::Mode::Hid);
    HidSide side(*bus);
    ASSERT_TRUE(side.Valid());
    // The HID unit answers secure with "error".
    side.Send(Command("secure", 6));
    Packet reply{};
    ASSERT_TRUE(side.Receive(reply));
    EXPECT_EQ(TextOf(reply), "error");
}

TEST(WandraSimulatorPlug, UnplugRemovesTheUnitAndAnotherPlugKeepsTheFiles)
{
    auto bus = FakeBus::Create();
    auto first = WandraSimulator::Plug(bus, WandraSimulator::Mode::Cdc);
    first->Files().Store("kept", Pattern(3));
    first->Unplug();
    EXPECT_TRUE(bus->FindSerialPorts(WandraSimulator::kCdcProductId).empty());
    // The second plug takes the first one's shared files and faults, so a file stored before the
    // unplug is still there on the new HID unit.
    auto second = WandraSimulator::Plug(bus, WandraSimulator::Mode::Hid, "", first->SharedFiles(), first->SharedFaults());
    EXPECT_EQ(bus->Enumerate(WandraSimulator::kVendorId, WandraSimulator::kHidProductId).size(), 1u);
    EXPECT_TRUE(second->Files().Load("kept").has_value());
}

}  // namespace
