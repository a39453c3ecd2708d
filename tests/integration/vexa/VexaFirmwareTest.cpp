/*
 * Integration tests for the firmware upgrade path through the bench. Each test builds the client's
 * firmware message from a kind letter and length-prefixed records, and hands it to the device's
 * ProcessMessage. It then waits until the reports show an end. Finally it checks the reports, what
 * the simulated cutter's boot loader received, converter and sleeper calls, and announcements. The
 * fixture enters the boot loader and sends the lock message before every test, the parameterised
 * probe cases included, so each upgrade starts from a locked device.
 */
#include "VexaBench.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Bytes = VexaBench::Bytes;

const Bytes kUpgradeFailed = {0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kNoBootLoader = {0x04, 0x01, 0x00, 0x00, 0x00};

// Builds one record as a two-byte big-endian payload length followed by payloadLength copies of
// fill; Record(10, 0xA1) gives 0x00, 0x0A and ten 0xA1 bytes, and a length above 0xFFFF keeps only
// its low 16 bits.
Bytes Record(size_t payloadLength, uint8_t fill)
{
    Bytes record = {static_cast<uint8_t>(payloadLength >> 8), static_cast<uint8_t>(payloadLength)};
    record.insert(record.end(), payloadLength, fill);
    return record;
}

// The client's firmware message: any byte, 0x55, the image length, the kind letter and the records.
Bytes FirmwareMessage(char kind, const std::vector<Bytes>& records)
{
    Bytes image = {static_cast<uint8_t>(kind)};
    for (const Bytes& record : records)
        image.insert(image.end(), record.begin(), record.end());
    // The image length follows as four little-endian bytes: for kind 'B' and Record(10, 0xA1) the
    // image is 1 + 2 + 10 = 13 bytes, so the message is 0x00, 0x55, 0x0D, 0, 0, 0 and then those
    // 13 bytes.
    Bytes message = {0x00, 0x55};
    const auto length = static_cast<uint32_t>(image.size());
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<uint8_t>(length >> (8 * i)));
    message.insert(message.end(), image.begin(), image.end());
    return message;
}

// Predicate for WaitForReports: the upgrade counts as over when the latest report is six bytes
// long, equals kUpgradeFailed or kNoBootLoader, or starts with 'E'; with no reports yet it keeps
// waiting.
bool UpgradeEnded(const std::vector<Bytes>& reports)
{
    if (reports.empty())
        return false;
    const Bytes& last = reports.back();
    return last.size() == 6 || last == kUpgradeFailed || last == kNoBootLoader || last[0] == 'E';
}

// A machine restarted into its boot loader, with the device locked for the upgrade as the client
// does it.
class VexaFirmwareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bench.Cutter().EnterBootLoader();
        Bytes lock = {0x01, 0xEE};
        m_bench.Device().ProcessMessage(lock.data(), 2);
    }

    // Blocks until UpgradeEnded holds; a time-out records a test failure but still returns, and
    // the result is every report so far, in order of arrival.
    std::vector<Bytes> Upgrade(char kind, const std::vector<Bytes>& records)
    {
        Bytes message = FirmwareMessage(kind, records);
        m_bench.Device().ProcessMessage(message.data(), static_cast<int>(message.size()));
        EXPECT_TRUE(m_bench.WaitForReports(UpgradeEnded));
        return m_bench.Reports();
    }

    VexaBench m_bench{0.02, {20, 3, 0}};
};

TEST_F(VexaFirmwareTest, RecordsAreFedAtTheLoaderRateWithProgressAndTheMachineIsAnnouncedAfresh)
{
    // Two records of 10 and 20 bytes give two progress reports and one six-byte end report, whose
    // 3 and 7 reappear below as the device's major and minor version.
    const auto reports = Upgrade('C', {Record(10, 0xA1), Record(20, 0xB2)});
    EXPECT_EQ(reports, (std::vector<Bytes>{{0x04, 0x00, 0x01, 0, 0x00}, {0x04, 0x00, 0x01, 35, 0x00},
                                           {0x04, 0x01, 0x00, 3, 7, 20}}));
    // The loader got each payload without its two-byte length prefix, in image order.
    EXPECT_EQ(m_bench.Cutter().Record().FirmwareRecords(), (std::vector<Bytes>{Bytes(10, 0xA1), Bytes(20, 0xB2)}));
    // Only the first divisor the converter was given is compared; later divisor calls are not
    // examined.
    EXPECT_EQ(m_bench.Ftdi().CallsOf(FtdiCall::Divisor).at(0).value, 0x80D0);
    EXPECT_EQ(m_bench.Device().GetMajorVersion(), 3);
    EXPECT_EQ(m_bench.Device().GetMinorVersion(), 7);
    // Exactly one 10-second sleep was asked of the sleeper during the whole run.
    EXPECT_EQ(m_bench.Sleeper().CountOf(10000ms), 1);
    // The announcement follows the end report after the machine's settle time.
    ASSERT_TRUE(m_bench.WaitForInternalCommands(1));
    EXPECT_EQ(m_bench.Announcements(), (std::vector<std::pair<int, int>>{{3, 2}}));
    EXPECT_EQ(m_bench.InternalCommands(), (std::vector<Bytes>{{0x08, 0x00, 0x00, 0x00, 0x03, 0x01, 0xAB, 0xFF}}));
    // A successful upgrade leaves the lock set; UnlockReopensAndAsksForSecureMode shows the unlock
    // message clearing it.
    EXPECT_TRUE(m_bench.Device().GetFirmwareUpgradeLock());
}

// The machine was open for cutting when the upgrade began: the converter runs at the
// application's rate, which the boot loader does not understand.
TEST_F(VexaFirmwareTest, AnOpenMachineIsSwitchedToTheLoaderRateForItsRecords)
{
    // Opening first leaves the converter at the application's rate, so identical reports and
    // records here show the upgrade switched rate before feeding records.
    ASSERT_TRUE(m_bench.Device().Open());
    const auto reports = Upgrade('C', {Record(10, 0xA1), Record(20, 0xB2)});
    EXPECT_EQ(reports, (std::vector<Bytes>{{0x04, 0x00, 0x01, 0, 0x00}, {0x04, 0x00, 0x01, 35, 0x00},
                                           {0x04, 0x01, 0x00, 3, 7, 20}}));
    EXPECT_EQ(m_bench.Cutter().Record().FirmwareRecords(), (std::vector<Bytes>{Bytes(10, 0xA1), Bytes(20, 0xB2)}));
    // Zero garbled bytes is what shows the records were sent at the loader rate rather than the
    // application's.
    EXPECT_EQ(m_bench.Cutter().Record().GarbledBytes(), 0u);
}

TEST_F(VexaFirmwareTest, CloseEndsTheUpgradeThreadBeforeItReturns)
{
    Bytes message = FirmwareMessage('B', {Record(10, 0xA1)});
    m_bench.Device().ProcessMessage(message.data(), static_cast<int>(message.size()));
    // The record is in; the machine is restarting into its new firmware.
    ASSERT_TRUE(m_bench.WaitForReports([](const std::vector<Bytes>& reports) { return !reports.empty(); }));
    // Close runs while the upgrade thread may still be working, right after its first report has
    // arrived.
    m_bench.Device().Close();
    const auto reportsAtClose = m_bench.Reports();
    const size_t opensAtClose = m_bench.Ftdi().CallsOf(FtdiCall::Open).size();

    // After the thread is waited for, neither the reports nor the converter's open count have
    // grown, so nothing reported or reopened after Close returned.
    m_bench.Device().WaitForFirmwareUpgrade();
    EXPECT_EQ(m_bench.Reports(), reportsAtClose);
    EXPECT_EQ(m_bench.Ftdi().CallsOf(FtdiCall::Open).size(), opensAtClose);
    // The upgrade ended with a machine that was not asked again, and stays closed.
    EXPECT_EQ(reportsAtClose.back(), (Bytes{0x04, 0x00, 0x00, 0x00, 0x00, 99}));
    EXPECT_FALSE(m_bench.Device().GetOpened());
    EXPECT_FALSE(m_bench.Cutter().IsOpenByHost());
    EXPECT_TRUE(m_bench.Announcements().empty());
}

TEST_F(VexaFirmwareTest, SecondImageWhileAnUpgradeRunsIsRefused)
{
    // A loader silent at record 0 keeps the first upgrade running, so the second identical message
    // arrives while it is still in progress.
    m_bench.Cutter().BootLoader().SilentAtRecord(0);
    Bytes message = FirmwareMessage('B', {Record(10, 0xA1)});
    m_bench.Device().ProcessMessage(message.data(), static_cast<int>(message.size()));
    m_bench.Device().ProcessMessage(message.data(), static_cast<int>(message.size()));
    ASSERT_TRUE(m_bench.WaitForReports([](const std::vector<Bytes>& reports) { return reports.size() == 2; }));
    // The refusal of the second image arrives first, then the held first upgrade ends with
    // kUpgradeFailed.
    EXPECT_EQ(m_bench.Reports(), (std::vector<Bytes>{{'E', 'R', 0xFF, 0xFF, 0xFF}, kUpgradeFailed}));
}

// One probe case: its test name, the kind letter, the loader's answer to the probe (nullopt when
// it stays silent), and whether the upgrade goes on to send records.
struct ProbeCase {
    const char* name;
    char kind;
    std::optional<uint8_t> probeAnswer;
    bool proceeds;
};

class VexaProbeTest : public VexaFirmwareTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(VexaProbeTest, ProbeDecidesWhetherTheLoaderIsThere)
{
    m_bench.Cutter().BootLoader().SetProbeAnswer(GetParam().probeAnswer);
    const auto reports = Upgrade(GetParam().kind, {Record(4, 0x01)});
    // Going on means the usual first progress report and a six-byte end report; stopping means
    // kNoBootLoader alone, no records delivered and a closed device.
    if (GetParam().proceeds) {
        EXPECT_EQ(reports.front(), (Bytes{0x04, 0x00, 0x01, 0, 0x00}));
        EXPECT_EQ(reports.back().size(), 6u);
    } else {
        EXPECT_EQ(reports, (std::vector<Bytes>{kNoBootLoader}));
        EXPECT_TRUE(m_bench.Cutter().Record().FirmwareRecords().empty());
        EXPECT_FALSE(m_bench.Device().GetOpened());
    }
}

// Kinds 'B' and 'a' proceed even with 0x33 or no answer at all, so no probe answer stops them;
// kind 'C' proceeds in these cases only with 0x01.
const ProbeCase kProbeCases[] = {
    {"LetterBSkipsTheProbe", 'B', uint8_t{0x33}, true},
    {"LetterASkipsTheProbe", 'a', std::nullopt, true},
    {"LetterCIsProbed", 'C', uint8_t{0x01}, true},
    {"ProbeRefusedWith33", 'C', uint8_t{0x33}, false},
    {"ProbeRefusedWith22", 'C', uint8_t{0x22}, false},
    {"ProbeUnanswered", 'C', std::nullopt, false},
};

// Each instance takes its case's name field as its test name suffix, so the names must stay unique
// and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Probes, VexaProbeTest, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST_F(VexaFirmwareTest, ThreeRefusalsThenAnAcknowledgementContinue)
{
    // Record 0 is refused three times, yet the run ends with the same three reports and the same
    // end report as an undisturbed one.
    m_bench.Cutter().BootLoader().RefuseRecord(0, 3);
    const auto reports = Upgrade('B', {Record(10, 0xA1), Record(20, 0xB2)});
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports.back(), (Bytes{0x04, 0x01, 0x00, 3, 7, 20}));
}

TEST_F(VexaFirmwareTest, FourthRefusalEndsTheUpgrade)
{
    // Four refusals of record 1 come after record 0 was accepted, so one progress report precedes
    // kUpgradeFailed, and the device is left closed with nothing announced.
    m_bench.Cutter().BootLoader().RefuseRecord(1, 4);
    const auto reports = Upgrade('B', {Record(10, 0xA1), Record(20, 0xB2)});
    EXPECT_EQ(reports, (std::vector<Bytes>{{0x04, 0x00, 0x01, 0, 0x00}, kUpgradeFailed}));
    EXPECT_FALSE(m_bench.Device().GetOpened());
    EXPECT_TRUE(m_bench.Announcements().empty());
}

TEST_F(VexaFirmwareTest, UnansweredRecordEndsTheUpgrade)
{
    m_bench.Cutter().BootLoader().SilentAtRecord(0);
    EXPECT_EQ(Upgrade('B', {Record(10, 0xA1)}), (std::vector<Bytes>{kUpgradeFailed}));
}

TEST_F(VexaFirmwareTest, RecordRunningPastTheImageEndIsNotSent)
{
    // The header still claims 30 payload bytes but resize(12) keeps only 10 of them, so this
    // record runs past the image end while the 4-byte record before it is still delivered.
    Bytes truncated = Record(30, 0xA1);
    truncated.resize(12);
    EXPECT_EQ(Upgrade('B', {Record(4, 0x01), truncated}), (std::vector<Bytes>{{0x04, 0x00, 0x01, 0, 0x00}, kUpgradeFailed}));
    EXPECT_EQ(m_bench.Cutter().Record().FirmwareRecords().size(), 1u);
}

TEST_F(VexaFirmwareTest, ImageLengthBeyondTheMessageIsRefused)
{
    Bytes message = FirmwareMessage('B', {Record(10, 0xA1)});
    // Byte 2 is the lowest image-length byte, so 0xFF claims 255 bytes against a 13-byte image;
    // reports are read without waiting, so the refusal happens inside ProcessMessage.
    message[2] = 0xFF;
    m_bench.Device().ProcessMessage(message.data(), static_cast<int>(message.size()));
    EXPECT_EQ(m_bench.Reports(), (std::vector<Bytes>{{'E', 'R', 0xFF, 0xFF, 0xFF}}));
}

TEST_F(VexaFirmwareTest, MachineThatCannotBeOpenedFailsAtOnce)
{
    // An unplugged cutter cannot be opened, so kUpgradeFailed is the only report and no progress
    // appears.
    m_bench.Cutter().Unplug();
    EXPECT_EQ(Upgrade('B', {Record(10, 0xA1)}), (std::vector<Bytes>{kUpgradeFailed}));
}

TEST_F(VexaFirmwareTest, UnlockReopensAndAsksForSecureMode)
{
    // WaitForFirmwareUpgrade lets the upgrade thread finish and ClearReports drops its reports, so
    // only the unlock's effects are checked below.
    Upgrade('B', {Record(10, 0xA1)});
    m_bench.Device().WaitForFirmwareUpgrade();
    m_bench.ClearReports();
    Bytes unlock = {0x01, 0xEF, 0x01};
    m_bench.Device().ProcessMessage(unlock.data(), 3);
    EXPECT_FALSE(m_bench.Device().GetFirmwareUpgradeLock());
    EXPECT_TRUE(m_bench.Device().GetOpened());
    // The unlock leads to the same internal command that followed the announcement in the first
    // test.
    EXPECT_EQ(m_bench.InternalCommands(), (std::vector<Bytes>{{0x08, 0x00, 0x00, 0x00, 0x03, 0x01, 0xAB, 0xFF}}));
}

}  // namespace
