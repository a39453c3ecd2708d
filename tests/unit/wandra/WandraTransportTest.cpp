/*
 * Exercises WandraTransport over its two links. One is a CDC serial line, played by a
 * pseudo-terminal unit that a listed-port lookup finds and the Linux line opener opens; the other
 * is an HID unit on a fake bus. Each fixture installs these platform services before opening and
 * removes them afterwards, together with any link framing factory a test installed.
 * ProtocolTimeScale shrinks the protocol's waits so time-out tests run fast, and Timed measures
 * those waits. XorFraming and its shared FramingRecord stand in for encryption, so a test can see
 * both the plaintext handed to the framing and the masked bytes on the line.
 */
#include "shared/families/wandra/WandraTransport.h"

#include "platform/Platform.h"
#include "platform/SerialLineOpener.h"
#include "platform/SerialPortLookup.h"
#include "platform/Sleeper.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/linux/LinuxSerialLineOpener.h"
#include "shared/families/wandra/WandraLinkFraming.h"
#include "shared/security/Crypto.h"
#include "shared/transport/ByteTransport.h"
#include "ListedSerialPorts.h"
#include "PtyUnit.h"
#include "ReferenceCtrStream.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// What ReadBuffer returns when a CDC read starts with sixteen zero bytes, as the zero-block table
// below shows; when a framing's Read returns it, the transport passes it on unchanged.
constexpr int kZeroBlock = -6;

// A listed port for the unit under the transport's CDC product id; tests pass another vendor id to
// list a port the transport must pass over.
UsbDeviceInfo CdcPort(const PtyUnit& unit, int vendorId = WandraTransport::kVendorId)
{
    return unit.Port(vendorId, WandraTransport::kCdcProductId);
}

// Stands in for the CTR framing: bytes are XORed both ways and every read's bound is recorded.
struct FramingRecord {
    // Guards every field below, since the framing runs on the transport's threads while the test
    // reads the record.
    std::mutex mutex;
    // Plaintext as handed to Write, before masking.
    Bytes written;
    // One entry per Read call, recorded even when readAnswer cuts the read short.
    std::vector<int> readCapacities;
    std::vector<std::chrono::milliseconds> readTimeouts;
    int readAnswer = 0;  // when not 0, what every read returns instead of reading
};

class XorFraming : public WandraLinkFraming {
public:
    // Masking twice with the same byte restores the data, so Masked in the fixture gives exactly
    // what the line carries.
    static constexpr unsigned char kMask = 0xA5;

    explicit XorFraming(std::shared_ptr<FramingRecord> record) : m_record(std::move(record)) {}

    int Write(ByteTransport& transport, const unsigned char* data, int length) override
    {
        Bytes masked(data, data + length);
        for (auto& byte : masked)
            byte ^= kMask;
        {
            std::lock_guard<std::mutex> lock(m_record->mutex);
            m_record->written.insert(m_record->written.end(), data, data + length);
        }
        // Returns the transport's count for the masked copy, so a short or failed write shows
        // through unchanged.
        return transport.Write(masked.data(), length);
    }
    int Read(ByteTransport& transport, unsigned char* buffer, int capacity, std::chrono::milliseconds timeout) override
    {
        int answer = 0;
        {
            std::lock_guard<std::mutex> lock(m_record->mutex);
            m_record->readCapacities.push_back(capacity);
            m_record->readTimeouts.push_back(timeout);
            answer = m_record->readAnswer;
        }
        // Lets a test hand the transport a result such as kZeroBlock without any bytes on the
        // line.
        if (answer != 0)
            return answer;
        const int count = transport.Read(buffer, capacity, timeout);
        // Only the bytes actually read are unmasked; a zero or negative count skips the loop and
        // passes through.
        for (int i = 0; i < count; ++i)
            buffer[i] ^= kMask;
        return count;
    }

private:
    std::shared_ptr<FramingRecord> m_record;
};

// Scales every protocol wait for the lifetime of the object; the destructor installs a factor of
// 1.0, not whatever sleeper was installed before.
class ProtocolTimeScale {
public:
    explicit ProtocolTimeScale(double factor) { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(factor)); }
    ~ProtocolTimeScale() { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0)); }
};

// Wall time of one call on the steady clock, truncated to whole milliseconds.
template <typename Operation>
std::chrono::milliseconds Timed(Operation operation)
{
    const auto start = Clock::now();
    operation();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Transfers on two threads while a third closes and reopens the link: nothing may touch a released
// port or unit (the sanitizer build sees it), and the transport works once the churn stops.
void TransferWhileClosingAndReopening(WandraTransport& transport)
{
    // At 0.01 a 1000 ms read time-out waits about 10 ms, so both loops keep cycling through the
    // churn instead of sitting in long reads.
    ProtocolTimeScale scale(0.01);
    transport.SetReadTimeout(1000);
    std::atomic<bool> done{false};
    auto transfer = [&] {
        // Reads overwrite this buffer, so later writes send whatever the last read left in its
        // first three bytes.
        unsigned char buffer[64] = {1, 2, 3};
        while (!done) {
            transport.WriteBuffer(buffer, 3);
            transport.ReadBuffer(buffer, 64);
        }
    };
    std::thread first(transfer);
    std::thread second(transfer);
    // Fifty close and reopen rounds, 1 ms apart, while both transfer threads keep writing and
    // reading.
    for (int round = 0; round < 50; ++round) {
        transport.Close();
        std::this_thread::sleep_for(1ms);
        transport.Open();
    }
    done = true;
    first.join();
    second.join();
    // The last round already reopened the transport, so this also expects Open to report true on a
    // link that is already open.
    EXPECT_TRUE(transport.Open());
    const unsigned char byte = 0x5A;
    EXPECT_EQ(transport.WriteBuffer(&byte, 1), 1);
}

class WandraCdcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lookup and opener must be in place before any transport opens; TearDown removes them
        // again.
        Platform::Install<SerialPortLookup>(m_lookup);
        Platform::Install<SerialLineOpener>(std::make_shared<LinuxSerialLineOpener>());
        ASSERT_TRUE(m_unit.Valid());
        // By default only the unit's own port is listed; tests that need other ports relist before
        // opening.
        m_lookup->List({CdcPort(m_unit)});
    }
    void TearDown() override
    {
        m_transport.reset();
        InstallWandraLinkFraming(nullptr);
        Platform::Install<SerialPortLookup>(nullptr);
        Platform::Install<SerialLineOpener>(nullptr);
    }
    void OpenTransport()
    {
        // CDC tests construct the transport with true; the HID fixture uses false.
        m_transport = std::make_unique<WandraTransport>(true);
        ASSERT_TRUE(m_transport->Open());
        // Called only once Open has succeeded.
        m_unit.LetGoOfSlave();
    }
    std::shared_ptr<FramingRecord> SecureWithXorFraming()
    {
        auto record = std::make_shared<FramingRecord>();
        // The factory ignores the Crypto it receives and gives every framing the same record,
        // which the test keeps to inspect.
        InstallWandraLinkFraming([record](std::shared_ptr<Crypto>) { return std::make_unique<XorFraming>(record); });
        m_transport->SetSecure(std::make_shared<Crypto>());
        return record;
    }
    static Bytes Masked(Bytes bytes)
    {
        for (auto& byte : bytes)
            byte ^= XorFraming::kMask;
        return bytes;
    }

    std::shared_ptr<ListedSerialPorts> m_lookup = std::make_shared<ListedSerialPorts>();
    PtyUnit m_unit;
    std::unique_ptr<WandraTransport> m_transport;
};

TEST_F(WandraCdcTest, OpensTheDesignersSerialPortOnly)
{
    PtyUnit otherMaker;
    ASSERT_TRUE(otherMaker.Valid());
    // Another vendor's port is listed first, so opening the right unit shows the vendor check; the
    // lookup must be asked for the CDC product id alone.
    m_lookup->List({CdcPort(otherMaker, 0x0403), CdcPort(m_unit)});
    OpenTransport();
    EXPECT_EQ(m_lookup->AskedProducts(), std::vector<int>{WandraTransport::kCdcProductId});
    EXPECT_TRUE(m_transport->IsOpen());
    const Bytes hello = {0x01, 0x02};
    ASSERT_EQ(m_transport->WriteBuffer(hello.data(), 2), 2);
    EXPECT_EQ(m_unit.Receive(2), hello);

    m_lookup->List({CdcPort(otherMaker, 0x0403)});
    // With only the other vendor's port listed, a new transport finds nothing to open.
    WandraTransport absent(true);
    EXPECT_FALSE(absent.Open());
    EXPECT_FALSE(absent.IsOpen());
}

TEST_F(WandraCdcTest, PlainWritesAndReadsMoveEveryByte)
{
    OpenTransport();
    // 5000 bytes of i*7+1 kept to the low byte, so a lost or misplaced byte shows in the
    // comparison.
    Bytes out(5000);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(i * 7 + 1);
    // The unit drains on its own thread, so the write is not left waiting for room on the line.
    auto received = std::async(std::launch::async, [this, &out] { return m_unit.Receive(out.size()); });
    EXPECT_EQ(m_transport->WriteBuffer(out.data(), static_cast<int>(out.size())), static_cast<int>(out.size()));
    EXPECT_EQ(received.get(), out);

    // An answer that comes in pieces is read whole.
    std::thread machine([this] {
        m_unit.Send({1, 2, 3});
        // The pause makes the two pieces arrive separately, so ReadBuffer must keep reading to
        // fill all 8 bytes.
        std::this_thread::sleep_for(50ms);
        m_unit.Send({4, 5, 6, 7, 8});
    });
    unsigned char in[8] = {};
    EXPECT_EQ(m_transport->ReadBuffer(in, 8), 8);
    machine.join();
    EXPECT_EQ(Bytes(in, in + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(WandraCdcTest, ReadOfFewerBytesThanAskedEndsAtTheTimeOutWithWhatCame)
{
    // At 0.1 the 1000 ms time-out below waits about 100 ms, hence the 90 ms lower bound.
    ProtocolTimeScale scale(0.1);
    OpenTransport();
    m_transport->SetReadTimeout(1000);
    m_unit.Send({9, 8, 7});
    unsigned char in[16] = {};
    int count = 0;
    const auto took = Timed([&] { count = m_transport->ReadBuffer(in, 16); });
    // Only 3 of the 16 bytes asked for ever come, and the read returns them after waiting out the
    // time-out rather than at once.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Bytes(in, in + 3), (Bytes{9, 8, 7}));
    EXPECT_GE(took, 90ms);
}

struct ZeroBlockCase {
    const char* name;
    Bytes fromUnit;
    int result;
};

class WandraCdcZeroBlockTest : public WandraCdcTest, public ::testing::WithParamInterface<ZeroBlockCase> {};

TEST_P(WandraCdcZeroBlockTest, SixteenZerosAtTheStartAreTheUnitsEmptyAnswer)
{
    ProtocolTimeScale scale(0.1);
    OpenTransport();
    const ZeroBlockCase& c = GetParam();
    m_unit.Send(c.fromUnit);
    Bytes in(c.fromUnit.size());
    // The read asks for exactly as many bytes as the unit sent.
    EXPECT_EQ(m_transport->ReadBuffer(in.data(), static_cast<int>(in.size())), c.result);
}

Bytes Joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Sixteen zeros at the very start make the result -6 whatever follows. Fifteen zeros, or zeros
// after a data byte, are plain data counted in full, so 1 followed by sixteen zeros reads 17.
INSTANTIATE_TEST_SUITE_P(
    Table, WandraCdcZeroBlockTest,
    ::testing::Values(ZeroBlockCase{"Sixteen", Bytes(16, 0), kZeroBlock},
                      ZeroBlockCase{"SixteenThenData", Joined(Bytes(16, 0), {1, 2, 3}), kZeroBlock},
                      ZeroBlockCase{"SixtyFour", Bytes(64, 0), kZeroBlock},
                      ZeroBlockCase{"Fifteen", Bytes(15, 0), 15},
                      ZeroBlockCase{"FifteenThenData", Joined(Bytes(15, 0), {1}), 16},
                      ZeroBlockCase{"DataThenSixteen", Joined({1}, Bytes(16, 0)), 17}),
    [](const ::testing::TestParamInfo<ZeroBlockCase>& info) { return std::string(info.param.name); });

// The read time-out as the unit's serial line holds it, seen in how long a read without an
// answer waits (protocol time scaled down).
struct WaitCase {
    // The time-out handed to SetReadTimeout.
    int milliseconds;
    // The wait the line gives that time-out, before scaling.
    std::chrono::milliseconds nominalWait;
};

class WandraCdcReadTimeoutTest : public WandraCdcTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WandraCdcReadTimeoutTest, ReadWithoutAnswerWaitsTheMappedTime)
{
    constexpr double kScale = 0.02;
    ProtocolTimeScale scale(kScale);
    OpenTransport();
    m_transport->SetReadTimeout(GetParam().milliseconds);
    unsigned char in[4] = {};
    const auto took = Timed([&] { EXPECT_EQ(m_transport->ReadBuffer(in, 4), 0); });
    // For 3000 ms at 0.02 the read should wait 60 ms, and it passes anywhere from 54 ms to just
    // under 140 ms.
    const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(GetParam().nominalWait * kScale);
    EXPECT_GE(took, expected * 9 / 10);
    EXPECT_LT(took, expected + 80ms);
}

// The expected waits follow whole tenths of a second held in one byte: 99 ms truncates to 0, and
// 30000 ms is held at 255 tenths, 25.5 s.
INSTANTIATE_TEST_SUITE_P(Table, WandraCdcReadTimeoutTest,
                         ::testing::Values(WaitCase{99, 0ms}, WaitCase{3000, 3000ms}, WaitCase{10000, 10000ms},
                                           // Wrapped in the byte it would be 4.4 s.
                                           WaitCase{30000, 25500ms}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) {
                             return std::to_string(info.param.milliseconds) + "ms";
                         });

TEST_F(WandraCdcTest, OpeningSetsTheReadTimeOutToThreeSeconds)
{
    constexpr double kScale = 0.05;
    ProtocolTimeScale scale(kScale);
    OpenTransport();
    unsigned char in[4] = {};
    const auto took = Timed([&] { EXPECT_EQ(m_transport->ReadBuffer(in, 4), 0); });
    // Three seconds at 0.05 is 150 ms; the window runs from 135 ms to just under 230 ms.
    EXPECT_GE(took, 135ms);
    EXPECT_LT(took, 230ms);
}

TEST_F(WandraCdcTest, CloseClosesThePortAndEndsAWaitingRead)
{
    OpenTransport();
    // With a 20 s time-out, only Close can end the read inside the 2 s allowed.
    m_transport->SetReadTimeout(20000);
    auto reader = CallOnWaitingThread([this] {
        unsigned char in[4] = {};
        return m_transport->ReadBuffer(in, 4);
    });
    EXPECT_TRUE(reader.waiting) << "the read never waited";
    const auto took = Timed([&] { m_transport->Close(); });
    ASSERT_EQ(reader.result.wait_for(2s), std::future_status::ready);
    // The ended read reports 0 bytes, and afterwards both directions report 0 until the link is
    // opened again.
    EXPECT_EQ(reader.result.get(), 0);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(m_unit.SeesHangUp());
    EXPECT_FALSE(m_transport->IsOpen());
    unsigned char byte = 1;
    EXPECT_EQ(m_transport->WriteBuffer(&byte, 1), 0);
    EXPECT_EQ(m_transport->ReadBuffer(&byte, 1), 0);
}

TEST_F(WandraCdcTest, UnplugMidReadEndsTheReadAndTheReplugedUnitOpensAgain)
{
    OpenTransport();
    m_transport->SetReadTimeout(20000);
    // Two bytes arrive, so the read of 8 is still waiting for the other six when the unit goes
    // away.
    m_unit.Send({5, 6});
    auto reader = CallOnWaitingThread([this] {
        unsigned char in[8] = {};
        return m_transport->ReadBuffer(in, 8);
    });
    EXPECT_TRUE(reader.waiting) << "the read never waited for the rest";
    m_unit.Unplug();
    ASSERT_EQ(reader.result.wait_for(2s), std::future_status::ready);
    // The read keeps the two bytes it already had, and the transport marks itself closed.
    EXPECT_EQ(reader.result.get(), 2);
    EXPECT_FALSE(m_transport->IsOpen());

    // The unit comes back under another device file.
    PtyUnit replugged;
    ASSERT_TRUE(replugged.Valid());
    m_lookup->List({CdcPort(replugged)});
    // Open goes through the lookup again, so it finds the unit at its new device file.
    ASSERT_TRUE(m_transport->Open());
    const Bytes hello = {0x11};
    EXPECT_EQ(m_transport->WriteBuffer(hello.data(), 1), 1);
    EXPECT_EQ(replugged.Receive(1), hello);
}

TEST_F(WandraCdcTest, TransfersAreSafeAgainstCloseOnAnotherThread)
{
    OpenTransport();
    // The unit takes whatever comes, so that writes never wait for room on the line.
    std::atomic<bool> unplugged{false};
    std::thread unit([&] {
        while (!unplugged)
            m_unit.Receive(4096);
    });
    TransferWhileClosingAndReopening(*m_transport);
    unplugged = true;
    unit.join();
}

TEST_F(WandraCdcTest, WriteReadBufferReadsOnlyWhenTheWriteWent)
{
    OpenTransport();
    std::thread unit([this] {
        // The unit answers only after receiving exactly the two bytes sent, so getting 3 bytes
        // back proves the write went first.
        if (m_unit.Receive(2) == Bytes{0x30, 0x31})
            m_unit.Send({0x40, 0x41, 0x42});
    });
    const Bytes out = {0x30, 0x31};
    unsigned char in[3] = {};
    EXPECT_EQ(m_transport->WriteReadBuffer(out.data(), 2, in, 3), 3);
    unit.join();
    EXPECT_EQ(Bytes(in, in + 3), (Bytes{0x40, 0x41, 0x42}));

    // A failed write does not wait for an answer that cannot come.
    m_unit.Unplug();
    unsigned char byte = 0;
    EXPECT_EQ(m_transport->ReadBuffer(&byte, 1), 0);
    const auto took = Timed([&] { EXPECT_EQ(m_transport->WriteReadBuffer(out.data(), 2, in, 3), 0); });
    // Opening left a 3 s read time-out, unscaled in this test, so finishing under 500 ms shows no
    // read was attempted after the failed write.
    EXPECT_LT(took, 500ms);
}

TEST_F(WandraCdcTest, SecureTransfersGoThroughTheFraming)
{
    OpenTransport();
    auto record = SecureWithXorFraming();
    const Bytes out = {0x10, 0x20, 0x30};
    EXPECT_EQ(m_transport->WriteBuffer(out.data(), 3), 3);
    // The line carries only masked bytes.
    EXPECT_EQ(m_unit.Receive(3), Masked(out));

    m_transport->SetReadTimeout(3000);
    m_unit.Send(Masked({7, 7, 7, 7}));
    unsigned char in[4] = {};
    EXPECT_EQ(m_transport->ReadBuffer(in, 4), 4);
    EXPECT_EQ(Bytes(in, in + 4), (Bytes{7, 7, 7, 7}));
    std::lock_guard<std::mutex> lock(record->mutex);
    // The framing was handed the plaintext.
    EXPECT_EQ(record->written, out);
    // The framing is bound to the caller's buffer and waits as a plain read would.
    EXPECT_EQ(record->readCapacities, std::vector<int>{4});
    EXPECT_EQ(record->readTimeouts, std::vector<std::chrono::milliseconds>{3000ms});
}

TEST_F(WandraCdcTest, SecureReadPassesTheZeroHeaderAnswerOn)
{
    OpenTransport();
    auto record = SecureWithXorFraming();
    {
        std::lock_guard<std::mutex> lock(record->mutex);
        // From here every framing read returns kZeroBlock without touching the line.
        record->readAnswer = kZeroBlock;
    }
    unsigned char in[64] = {};
    EXPECT_EQ(m_transport->ReadBuffer(in, 64), kZeroBlock);
}

TEST_F(WandraCdcTest, UnsecuringMakesTheLinkPlainAgain)
{
    OpenTransport();
    auto record = SecureWithXorFraming();
    // Clearing the crypto after securing drops the framing: the bytes go out as given, and the
    // record sees none of them.
    m_transport->SetSecure(nullptr);
    const Bytes out = {0x10, 0x20};
    EXPECT_EQ(m_transport->WriteBuffer(out.data(), 2), 2);
    EXPECT_EQ(m_unit.Receive(2), out);
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_TRUE(record->written.empty());
}

TEST_F(WandraCdcTest, SecureLinkWithoutAFramingSendsNoPlaintext)
{
    // At 0.01 the read below gives up quickly.
    ProtocolTimeScale scale(0.01);
    OpenTransport();
    // A factory that yields no framing.
    InstallWandraLinkFraming([](std::shared_ptr<Crypto>) { return std::unique_ptr<WandraLinkFraming>(); });
    m_transport->SetSecure(std::make_shared<Crypto>());
    const Bytes secret = {0x53, 0x45, 0x43};
    // With no framing, the secured link writes nothing and reports 0, and the read reports 0 even
    // though the unit has sent bytes.
    EXPECT_EQ(m_transport->WriteBuffer(secret.data(), 3), 0);
    m_unit.Send({1, 2, 3});
    unsigned char in[3] = {};
    EXPECT_EQ(m_transport->ReadBuffer(in, 3), 0);
    // Nothing reached the unit, plaintext included.
    EXPECT_TRUE(m_unit.Receive(1).empty());
}

TEST_F(WandraCdcTest, SecureLinkIsFramedWithTheCtrCipherByDefault)
{
    OpenTransport();
    const reference::Bytes key(32, 0x11), iv(16, 0x22), otherKey(32, 0x33), otherIv(16, 0x44);
    auto crypto = std::make_shared<Crypto>();
    // CreateCTRKey must return 0 before the link is secured with this Crypto.
    ASSERT_EQ(crypto->CreateCTRKey(key.data(), iv.data(), otherKey.data(), otherIv.data()), 0);
    m_transport->SetSecure(crypto);
    const Bytes plain = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(m_transport->WriteBuffer(plain.data(), 5), 5);
    ReferenceCtrStream toMachine(key, iv);
    // The bytes on the line match a reference CTR stream built from the first key and IV, so that
    // pair is the one applied toward the machine.
    EXPECT_EQ(m_unit.Receive(5), toMachine.Apply(plain));
}

class WandraHidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake bus becomes the platform before the unit is plugged in and the transport
        // opened.
        m_bus->InstallAsPlatform();
        m_unit = m_bus->PlugHid(WandraTransport::kVendorId, WandraTransport::kHidProductId);
        ASSERT_TRUE(m_transport.Open());
    }
    void TearDown() override
    {
        m_transport.Close();
        InstallWandraLinkFraming(nullptr);
    }

    std::shared_ptr<FakeBus> m_bus = FakeBus::Create();
    std::shared_ptr<FakeHidUnit> m_unit;
    // Constructed with false for the HID link.
    WandraTransport m_transport{false};
};

TEST_F(WandraHidTest, EachWriteIsOneOutputReportWithIdZero)
{
    const Bytes first = {0x04, 0x12, 0x00};
    const Bytes second(64, 0x33);
    EXPECT_EQ(m_transport.WriteBuffer(first.data(), 3), 3);
    EXPECT_EQ(m_transport.WriteBuffer(second.data(), 64), 64);
    // Each write becomes one report led by id 0, so the 64-byte write becomes a 65-byte report.
    EXPECT_EQ(m_unit->OutputReports(), (std::vector<Bytes>{Joined({0}, first), Joined({0}, second)}));
}

TEST_F(WandraHidTest, WaitForReportWaitsAndTakesReportsInOrder)
{
    // WaitForReport blocks until a report comes; the count is clamped at 0 so a negative result
    // yields an empty byte string.
    auto reader = CallOnWaitingThread([this] {
        unsigned char in[64] = {};
        const int count = m_transport.WaitForReport(in, 64);
        return Bytes(in, in + std::max(count, 0));
    });
    EXPECT_TRUE(reader.waiting) << "the reader never waited";
    m_unit->SendInputReport({1, 1});
    EXPECT_EQ(reader.result.get(), (Bytes{1, 1}));

    // Reports queued before any wait are handed out one per call, first in, first out.
    m_unit->SendInputReport({2});
    m_unit->SendInputReport({3, 3, 3});
    unsigned char in[64] = {};
    ASSERT_EQ(m_transport.WaitForReport(in, 64), 1);
    EXPECT_EQ(in[0], 2);
    ASSERT_EQ(m_transport.WaitForReport(in, 64), 3);
    EXPECT_EQ(Bytes(in, in + 3), (Bytes{3, 3, 3}));
}

struct ReportCase {
    const char* name;
    Bytes report;
    int requested;
    int delivered;
};

class WandraHidReportLengthTest : public WandraHidTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(WandraHidReportLengthTest, CopiesTheSmallerOfReportAndBuffer)
{
    const ReportCase& c = GetParam();
    m_unit->SendInputReport(c.report);
    // One byte past the caller's length shows a copy that overruns it.
    Bytes in(static_cast<size_t>(c.requested) + 1, 0xEE);
    // For example, a 64-byte report read into a 10-byte buffer delivers 10 bytes and leaves in[10]
    // at 0xEE.
    ASSERT_EQ(m_transport.WaitForReport(in.data(), c.requested), c.delivered);
    EXPECT_EQ(Bytes(in.begin(), in.begin() + c.delivered), Bytes(c.report.begin(), c.report.begin() + c.delivered));
    EXPECT_EQ(in[static_cast<size_t>(c.requested)], 0xEE);
    if (c.delivered < c.requested) {
        // When the report is shorter than the buffer, the byte just past it is also untouched.
        EXPECT_EQ(in[static_cast<size_t>(c.delivered)], 0xEE);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WandraHidReportLengthTest,
                         ::testing::Values(ReportCase{"WholeReport", Bytes(64, 0x21), 64, 64},
                                           ReportCase{"ShortBuffer", Bytes(64, 0x22), 10, 10},
                                           ReportCase{"ShortReport", Bytes(5, 0x23), 64, 5},
                                           // Zeros are data here: HID reads never answer -6.
                                           ReportCase{"Zeros", Bytes(64, 0), 64, 64}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// The unit's read thread is its one waiting reader; every other read takes what came already,
// whatever time-out the protocol set, and leaves later reports to the read thread.
TEST_F(WandraHidTest, ReadBufferTakesOnlyAReportThatCameAlready)
{
    m_transport.SetReadTimeout(20000);
    unsigned char in[64] = {};
    // Nothing has come yet, so this returns 0 at once despite the 20 s time-out.
    EXPECT_EQ(m_transport.ReadBuffer(in, 64), 0);
    m_unit->SendInputReport({7, 7});
    ASSERT_EQ(m_transport.WaitForReport(in, 64), 2);
    m_unit->SendInputReport({8});
    // ReadBuffer does not wait, so the test yields until the report has come.
    while (m_transport.ReadBuffer(in, 64) == 0)
        std::this_thread::yield();
    EXPECT_EQ(in[0], 8);
}

TEST_F(WandraHidTest, CloseReleasesTheUnitAndEndsAWaitingRead)
{
    auto reader = CallOnWaitingThread([this] {
        unsigned char in[64] = {};
        return m_transport.WaitForReport(in, 64);
    });
    EXPECT_TRUE(reader.waiting) << "the reader never waited";
    m_transport.Close();
    ASSERT_EQ(reader.result.wait_for(2s), std::future_status::ready);
    // Close ends the blocked WaitForReport with 0 and releases the unit; writes then report 0
    // until the next Open.
    EXPECT_EQ(reader.result.get(), 0);
    EXPECT_FALSE(m_transport.IsOpen());
    EXPECT_FALSE(m_unit->IsOpen());
    const Bytes out = {1};
    EXPECT_EQ(m_transport.WriteBuffer(out.data(), 1), 0);
    // Released: the unit opens again.
    EXPECT_TRUE(m_transport.Open());
    EXPECT_EQ(m_transport.WriteBuffer(out.data(), 1), 1);
}

TEST_F(WandraHidTest, TransfersAreSafeAgainstCloseOnAnotherThread)
{
    TransferWhileClosingAndReopening(m_transport);
}

TEST_F(WandraHidTest, OpensOnlyTheDesignersHidUnit)
{
    m_transport.Close();
    m_bus->UnplugHid(m_unit);
    // The only unit now on the bus has a product id other than kHidProductId.
    m_bus->PlugHid(WandraTransport::kVendorId, 0x0011);
    EXPECT_FALSE(m_transport.Open());
    EXPECT_FALSE(m_transport.IsOpen());
}

TEST_F(WandraHidTest, HidTransfersAreNeverEncrypted)
{
    auto record = std::make_shared<FramingRecord>();
    InstallWandraLinkFraming([record](std::shared_ptr<Crypto>) { return std::make_unique<XorFraming>(record); });
    // Securing an HID link leaves it plain: the report carries the bytes as given, and the framing
    // is never called in either direction.
    m_transport.SetSecure(std::make_shared<Crypto>());
    const Bytes out = {0x0A, 0x0B};
    EXPECT_EQ(m_transport.WriteBuffer(out.data(), 2), 2);
    m_unit->SendInputReport({0x0C});
    unsigned char in[64] = {};
    EXPECT_EQ(m_transport.WaitForReport(in, 64), 1);
    EXPECT_EQ(in[0], 0x0C);
    EXPECT_EQ(m_unit->OutputReports(), std::vector<Bytes>{Joined({0}, out)});
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_TRUE(record->written.empty());
    EXPECT_TRUE(record->readCapacities.empty());
}

TEST_F(WandraHidTest, UnpluggedUnitEndsAWriteReadAtOnce)
{
    m_transport.SetReadTimeout(20000);
    m_bus->UnplugHid(m_unit);
    const Bytes out = {1};
    unsigned char in[64] = {};
    // With a 20 s time-out, returning 0 in under a second shows the unplug ended the exchange at
    // once, and the transport is left closed.
    const auto took = Timed([&] { EXPECT_EQ(m_transport.WriteReadBuffer(out.data(), 1, in, 64), 0); });
    EXPECT_LT(took, 1s);
    EXPECT_FALSE(m_transport.IsOpen());
}

}  // namespace
