#include "VexaBench.h"

#include "AesEcb.h"

#include "shared/transport/FtdUSB.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using Bytes = VexaBench::Bytes;

// Client replies: two letters followed by three 0xFF bytes.
const Bytes kOk = {'O', 'K', 0xFF, 0xFF, 0xFF};
const Bytes kError = {'E', 'R', 0xFF, 0xFF, 0xFF};
// The cutter reports differ from each other in bytes 1 and 2.
const Bytes kCutterSuccess = {0x04, 0x00, 0x00, 0x00, 0x00};
const Bytes kCutterFailure = {0x04, 0x01, 0x01, 0x00, 0x00};
// The two job-end reports are 16 bytes long and differ only in byte 12, which is 1 when the job is
// done and 0 when it failed.
const Bytes kJobDone = {3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
const Bytes kJobFailed = {3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};

bool EndsWithJobEnd(const std::vector<Bytes>& reports)
{
    // Byte 8 being 0x48 matches both kJobDone and kJobFailed, so this waits for the end of a job
    // whatever its outcome.
    return !reports.empty() && reports.back().size() == 16 && reports.back()[8] == 0x48;
}

struct VersionCase {
    const char* name;
    VexaMachine::Version version;
    bool secure;
    int hardwareVersion;
    unsigned char major;
    unsigned char minor;
    // How many version queries the machine should have seen before the device settled on its
    // version.
    int versionQueries;
};

class VexaVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VexaVersionTest, DecidesOnSecureModeFromModelAndFirmware)
{
    const VersionCase& c = GetParam();
    VexaBench bench(0.02, c.version);
    ASSERT_TRUE(bench.Device().Open());
    EXPECT_EQ(bench.Device().NeedsSecurityHandshake(), c.secure);
    EXPECT_EQ(bench.Device().GetHardwareVersion(), c.hardwareVersion);
    EXPECT_EQ(bench.Device().GetMajorVersion(), c.major);
    EXPECT_EQ(bench.Device().GetMinorVersion(), c.minor);
    EXPECT_EQ(bench.Cutter().Record().Packets().size(), static_cast<size_t>(c.versionQueries));
}

// Firmware 2.42 against 2.43 on model 20 is the step between plain and secure. Models 0 and 40 are
// queried 10 times and then reported as hardware 99, version 0.0, and plain.
const VersionCase kVersionCases[] = {
    {"Model20Version3_0", {20, 3, 0}, true, 20, 3, 0, 1},
    {"Model20Version2_42", {20, 2, 42}, false, 20, 2, 42, 1},
    {"Model20Version2_43", {20, 2, 43}, true, 20, 2, 43, 1},
    {"Model10Version1_40", {10, 1, 40}, true, 10, 1, 40, 1},
    {"Model15Version3_9", {15, 3, 9}, false, 15, 3, 9, 1},
    {"Model0IsNotRecognised", {0, 3, 0}, false, 99, 0, 0, 10},
    {"Model40IsNotRecognised", {40, 3, 0}, false, 99, 0, 0, 10},
};

// The case names become the test names.
INSTANTIATE_TEST_SUITE_P(Versions, VexaVersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST(VexaDeviceTest, InitializeAnnouncesAPlainMachineAndAsksForSecureModeOtherwise)
{
    {
        VexaBench bench(0.02, {20, 2, 42});
        ASSERT_TRUE(bench.Device().Open());
        bench.Device().Initialize();
        // A plain machine is announced at once as the pair {3, 2} and gets no internal command.
        EXPECT_EQ(bench.Announcements(), (std::vector<std::pair<int, int>>{{3, 2}}));
        EXPECT_TRUE(bench.InternalCommands().empty());
        EXPECT_TRUE(bench.Device().GetHasVersion());
    }
    VexaBench bench(0.02, {20, 3, 0});
    ASSERT_TRUE(bench.Device().Open());
    bench.Device().Initialize();
    EXPECT_TRUE(bench.Announcements().empty());
    // A secure-capable machine is not announced yet; it gets a single internal command instead,
    // and the announcement comes once the handshake is done.
    EXPECT_EQ(bench.InternalCommands(), (std::vector<Bytes>{{0x08, 0x00, 0x00, 0x00, 0x03, 0x01, 0xAB, 0xFF}}));
}

TEST(VexaDeviceTest, SilentMachineIsAskedAgainAndAnnouncedWithoutVersion)
{
    VexaBench bench;
    bench.Cutter().Faults().SetSilent(true);
    ASSERT_TRUE(bench.Device().Open());
    bench.Device().Initialize();
    // No version answer leaves the hardware version at 0xFF.
    EXPECT_EQ(bench.Device().GetHardwareVersion(), 0xFF);
    // The recording sleeper counts each 5000 ms wait between the repeated version queries; five
    // are expected.
    EXPECT_EQ(bench.Sleeper().CountOf(5000ms), 5);
    EXPECT_EQ(bench.Announcements(), (std::vector<std::pair<int, int>>{{3, 2}}));
    EXPECT_FALSE(bench.Device().GetHasVersion());
}

TEST(VexaDeviceTest, SecureModeRequestRunsTheHandshakeAndAnnouncesTheMachine)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    EXPECT_EQ(bench.Cutter().Record().Handshakes(), 1);
    EXPECT_EQ(bench.Announcements(), (std::vector<std::pair<int, int>>{{3, 2}}));
    const auto requests = bench.Service().Requests().All();
    // The handshake makes two service calls in this order: a key request of type 1, then the
    // session key request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("<vexaType>1</vexaType>"), std::string::npos);
    EXPECT_NE(requests[1].body.find("<solvaneKey>"), std::string::npos);
    // The credentials the driver was handed.
    for (const auto& request : requests)
        EXPECT_NE(request.body.find("<bridgeID>12</bridgeID>"), std::string::npos);

    // A secure packet is sealed, opened by the machine, and its sealed answer opened again.
    bench.ClearReports();
    Bytes status = {0x04, 0x14, 0x00, 0x00, 0x00};
    // Write returns the 5 bytes sent; the machine's answer, opened again by the bridge, reaches
    // the client unchanged.
    EXPECT_EQ(bench.Device().Write(status.data(), 5, nullptr, nullptr), 5);
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{{0x04, 0x14, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(bench.Cutter().Record().BadEnvelopes(), 0);
}

TEST(VexaDeviceTest, AnotherDriversLinkKeyLeavesThisLinkAlone)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    // A second driver made with the same services keeps a crypto toolkit of its own.
    VexaDevice other("usb_0403_6001_other", bench.Services());
    // 33 bytes with a leading 1 have the same shape as the plain session key the service hands
    // out.
    Bytes session(33, 0x3C);
    session[0] = 1;
    other.FinishHandshake(session.data(), 33);
    // The other driver now holds a link key of its own; the checks below show the bench's link
    // still works.
    ASSERT_TRUE(other.GetHandshakeCompleted());

    bench.ClearReports();
    Bytes status = {0x04, 0x14, 0x00, 0x00, 0x00};
    EXPECT_EQ(bench.Device().Write(status.data(), 5, nullptr, nullptr), 5);
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{{0x04, 0x14, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(bench.Cutter().Record().BadEnvelopes(), 0);
}

TEST(VexaDeviceTest, ServiceFailureLeavesTheLinkPlainAfterTenAttempts)
{
    VexaBench bench;
    bench.Service().Faults().Set(ServiceFault::Status500);
    bench.Ftdi().ClearCalls();
    EXPECT_FALSE(bench.OpenSecure());
    // The first open, then one reopen per attempt.
    EXPECT_EQ(bench.Ftdi().CallsOf(FtdiCall::Open).size(), 11u);
    EXPECT_EQ(bench.Cutter().Record().Handshakes(), 0);
    EXPECT_TRUE(bench.Announcements().empty());
    // A failed handshake leaves the device open for plain use.
    EXPECT_TRUE(bench.Device().GetOpened());
}

TEST(VexaDeviceTest, ClosedDeviceAnswersErrorAndSendsNothing)
{
    VexaBench bench;
    // In these packets the first byte equals the total size minus one: 4 for the 5-byte packets
    // here.
    Bytes packets[] = {{0x04, 0x14, 0, 0, 0}, {0x04, 0x21, 0, 0, 0}};
    for (Bytes& packet : packets)
        EXPECT_EQ(bench.Device().Write(packet.data(), 5, nullptr, nullptr), 0);
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{kError, kError}));
    EXPECT_TRUE(bench.Cutter().Record().Packets().empty());
}

TEST(VexaDeviceTest, WriteOnlyPacketIsAcknowledgedWithOk)
{
    VexaBench bench(0.02, {20, 2, 42});
    ASSERT_TRUE(bench.Device().Open());
    Bytes packet = {0x04, 0x21, 0x01, 0x02, 0x03};
    // Packet type 0x21 gets no answer from the machine, so the bridge reports OK itself after
    // sending it.
    bench.Device().ProcessMessage(packet.data(), 5);
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{kOk}));
    EXPECT_EQ(bench.Cutter().Record().Packets().back(), Bytes(packet.begin(), packet.end()));
}

TEST(VexaDeviceTest, ClientPayloadsOfGroupOneOtherThanTheLockAreIgnored)
{
    VexaBench bench(0.02, {20, 2, 42});
    ASSERT_TRUE(bench.Device().Open());
    Bytes payload = {0x01, 0x12, 0x00, 0x00, 0x00};
    // A group-1 payload that is not the lock goes neither to the machine nor back to the client.
    bench.Device().ProcessMessage(payload.data(), 5);
    EXPECT_TRUE(bench.Cutter().Record().Packets().empty());
    EXPECT_TRUE(bench.Reports().empty());

    // The lock message holds two bytes only.
    Bytes lock = {0x01, 0xEE};
    bench.Device().ProcessMessage(lock.data(), 2);
    EXPECT_TRUE(bench.Device().GetFirmwareUpgradeLock());
    // While the firmware upgrade lock holds, no handshake is wanted.
    EXPECT_FALSE(bench.Device().NeedsSecurityHandshake());
    EXPECT_TRUE(bench.Cutter().Record().Packets().empty());
}

TEST(VexaDeviceTest, RawPacketLongerThanTheMessageIsRefused)
{
    VexaBench bench(0.02, {20, 2, 42});
    ASSERT_TRUE(bench.Device().Open());
    // The first byte announces 9 more bytes but only 2 follow, so the packet is refused before
    // anything is sent.
    Bytes payload = {0x09, 0x14, 0x00};
    bench.Device().ProcessMessage(payload.data(), 3);
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{kError}));
    EXPECT_TRUE(bench.Cutter().Record().Packets().empty());
}

TEST(VexaDeviceTest, SecurePacketTooLongForTheEnvelopeIsRefused)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    bench.ClearReports();
    const size_t before = bench.Cutter().Record().Packets().size();
    // 240 bytes with a length byte of 239 are one byte more than the secure envelope can carry.
    Bytes packet(240, 0x00);
    packet[0] = 239;
    packet[1] = 0x30;
    EXPECT_EQ(bench.Device().Write(packet.data(), 240, nullptr, nullptr), 0);
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{kError}));
    EXPECT_EQ(bench.Cutter().Record().Packets().size(), before);

    // The longest packet that fits still goes through.
    packet.resize(239);
    // At 239 bytes the length byte becomes 238; this is the largest packet that still fits.
    packet[0] = 238;
    EXPECT_GT(bench.Device().Write(packet.data(), 239, nullptr, nullptr), 0);
    EXPECT_EQ(bench.Cutter().Record().Packets().back(), packet);
}

TEST(VexaDeviceTest, ZeroAnswerOnASecureLinkRedoesTheHandshakeAndSendsAgain)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    bench.ClearReports();
    bench.Cutter().Faults().SendZeroBlocks(1);
    Bytes packet = {0x04, 0x14, 0x00, 0x00, 0x00};
    bench.Device().ProcessMessage(packet.data(), 5);
    // One zero block makes the device run the handshake again: two handshakes in all.
    EXPECT_EQ(bench.Cutter().Record().Handshakes(), 2);
    EXPECT_TRUE(bench.Device().GetHandshakeCompleted());
    // The client first gets an error for the failed exchange, then the real answer once the packet
    // is sent again on the new key.
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{kError, {0x04, 0x14, 0x00, 0x00, 0x00}}));
}

TEST(VexaDeviceTest, SilentMachineGetsARawPacketThreeTimesWithReopens)
{
    VexaBench bench(0.02, {20, 2, 42});
    ASSERT_TRUE(bench.Device().Open());
    bench.Cutter().Faults().SetSilent(true);
    bench.Ftdi().ClearCalls();
    Bytes packet = {0x04, 0x14, 0x00, 0x00, 0x00};
    bench.Device().ProcessMessage(packet.data(), 5);
    // Three attempts, each ending in an error report and each opening the port again.
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{kError, kError, kError}));
    EXPECT_EQ(bench.Ftdi().CallsOf(FtdiCall::Open).size(), 3u);
}

struct JobCase {
    const char* name;
    VexaMachine::Version version;
    bool secure;
};

class VexaCutJobTest : public ::testing::TestWithParam<JobCase> {};

TEST_P(VexaCutJobTest, SquareArrivesAsTheExpectedCommandSequence)
{
    const JobCase& c = GetParam();
    VexaBench bench(0.02, c.version);
    if (c.secure)
        ASSERT_TRUE(bench.OpenSecure());
    else
        ASSERT_TRUE(bench.Device().Open());
    bench.ClearReports();
    Bytes draw = VexaBench::DrawMessage("M0 0 L10 0 L10 10 L0 10 L0 0");
    bench.Device().ProcessMessage(draw.data(), static_cast<int>(draw.size()));
    ASSERT_TRUE(bench.WaitForReports(EndsWithJobEnd));

    // The square's 5 path points give 9 commands: two at the origin before them, one type-0
    // command per point, one more at (10, 0), and a last type-4 command at (10, 0). The secure
    // flag records whether the command came over the secure link.
    const std::vector<VexaCutCommand> expected = {
        {2, 0, 0, c.secure},  {3, 0, 0, c.secure},   {0, 0, 0, c.secure},  {0, 10, 0, c.secure},
        {0, 10, 10, c.secure}, {0, 0, 10, c.secure}, {0, 0, 0, c.secure},  {0, 10, 0, c.secure},
        {4, 10, 0, c.secure},
    };
    EXPECT_EQ(bench.Cutter().Record().Cuts(), expected);
    // One cutter success and then the job-end report, nothing more.
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{kCutterSuccess, kJobDone}));
    EXPECT_EQ(bench.Cutter().Record().UndecipherableCuts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, VexaCutJobTest,
                         ::testing::Values(JobCase{"Secure", {20, 3, 0}, true}, JobCase{"Plain", {20, 2, 42}, false}),
                         [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

TEST(VexaDeviceTest, ClientPacketsDuringACutJobDoNotInterleaveWithCutPackets)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    bench.ClearReports();
    std::string path = "M0 0";
    // Points 1 to 59 after the start give a 60-point path.
    for (int i = 1; i < 60; ++i)
        path += " L" + std::to_string(i % 50) + " " + std::to_string(i % 7);
    Bytes draw = VexaBench::DrawMessage(path);
    bench.Device().ProcessMessage(draw.data(), static_cast<int>(draw.size()));
    const Bytes statusAnswer = {0x04, 0x14, 0x00, 0x00, 0x00};
    for (int i = 0; i < 40; ++i) {
        Bytes status = {0x04, 0x14, 0x00, 0x00, 0x00};
        bench.Device().ProcessMessage(status.data(), 5);
    }
    // The job may end before or after the last status answer, depending on the machine's pace.
    ASSERT_TRUE(bench.WaitForReports([](const std::vector<Bytes>& reports) {
        return std::find(reports.begin(), reports.end(), kJobDone) != reports.end();
    }));
    std::vector<Bytes> jobReports;
    int statusAnswers = 0;
    for (const Bytes& report : bench.Reports()) {
        // Status answers equal the status request's bytes, so they can be told apart from the
        // job's reports.
        if (report == statusAnswer)
            ++statusAnswers;
        else
            jobReports.push_back(report);
    }
    EXPECT_EQ(statusAnswers, 40);
    EXPECT_EQ(jobReports, (std::vector<Bytes>{kCutterSuccess, kJobDone}));
    // The 60-point path comes out as 62 cut commands.
    EXPECT_EQ(bench.Cutter().Record().Cuts().size(), 62u);
    EXPECT_EQ(bench.Cutter().Record().BadEnvelopes(), 0);
    // Clean envelopes and readable cuts show that the client's packets never cut into the job's
    // packets on the wire.
    EXPECT_EQ(bench.Cutter().Record().UndecipherableCuts(), 0);
}

// A job long enough that client messages arrive while it runs (82 segments).
std::string LongPath()
{
    // Points 1 to 82 after the start, 83 points in all; the test below expects 85 cut commands
    // from it.
    std::string path = "M0 0";
    for (int i = 1; i <= 82; ++i)
        path += " L" + std::to_string(i % 50) + " " + std::to_string(i % 7);
    return path;
}

struct MidJobCase {
    const char* name;
    Bytes message;
};

// gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const MidJobCase& c, std::ostream* out)
{
    *out << c.name;
}

class VexaMidJobMessageTest : public ::testing::TestWithParam<MidJobCase> {};

// Every exchange of a client message takes the link lock, so its bytes never fall between the
// bytes of the cutting thread's envelopes.
TEST_P(VexaMidJobMessageTest, ClientMessagesDuringASecureJobLeaveEveryEnvelopeReadable)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    bench.ClearReports();
    Bytes draw = VexaBench::DrawMessage(LongPath());
    bench.Device().ProcessMessage(draw.data(), static_cast<int>(draw.size()));
    const auto jobEnded = [](const std::vector<Bytes>& reports) {
        return std::find_if(reports.begin(), reports.end(), [](const Bytes& report) {
                   return report == kJobDone || report == kJobFailed;
               }) != reports.end();
    };
    // As long as the job runs (bounded, should the job hang).
    for (int i = 0; i < 500 && !jobEnded(bench.Reports()); ++i) {
        Bytes message = GetParam().message;
        bench.Device().ProcessMessage(message.data(), static_cast<int>(message.size()));
    }
    ASSERT_TRUE(bench.WaitForReports(jobEnded));
    const auto reports = bench.Reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(), kCutterSuccess), reports.end());
    EXPECT_EQ(std::find(reports.begin(), reports.end(), kJobFailed), reports.end());
    // None of the mid-job messages may cost the job a cut command.
    EXPECT_EQ(bench.Cutter().Record().Cuts().size(), 85u);
    EXPECT_EQ(bench.Cutter().Record().BadEnvelopes(), 0);
    EXPECT_EQ(bench.Cutter().Record().UndecipherableCuts(), 0);
    // A single handshake: neither message started a new one while the job ran.
    EXPECT_EQ(bench.Cutter().Record().Handshakes(), 1);
}

const MidJobCase kMidJobCases[] = {
    // The unlock asks the machine for its version to decide on secure mode.
    {"UnlockWithSecureModeCheck", {0x01, 0xEF, 0x01}},
    // A secure-mode request while the link key holds changes nothing.
    {"SecureModeRequest", {0x01, 0xAB}},
};

INSTANTIATE_TEST_SUITE_P(Messages, VexaMidJobMessageTest, ::testing::ValuesIn(kMidJobCases),
                         [](const ::testing::TestParamInfo<MidJobCase>& info) { return std::string(info.param.name); });

TEST(VexaDeviceTest, MachineThatLostTheLinkKeyIsGivenANewOneAtTheNextSecureModeRequest)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    // The machine's key no longer matches the bridge's: it answers every envelope with zeros.
    bench.Cutter().Machine().InstallSessionKey(AesEcb::Key{});
    bench.ClearReports();
    Bytes draw = VexaBench::DrawMessage("M0 0 L10 0 L10 10 L0 0");
    bench.Device().ProcessMessage(draw.data(), static_cast<int>(draw.size()));
    ASSERT_TRUE(bench.WaitForReports(EndsWithJobEnd));
    // The client first gets the restart notice, then the cutter failure, and the job ends as
    // failed.
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{{'R', 'S', 0xFF, 0xFF, 0xFF}, kCutterFailure, kJobFailed}));

    // The client answers the restart notice with a secure-mode request.
    bench.ClearReports();
    Bytes secureMode = {0x01, 0xAB};
    bench.Device().ProcessMessage(secureMode.data(), 2);
    // The secure-mode request runs a second handshake and announces the machine again.
    EXPECT_EQ(bench.Cutter().Record().Handshakes(), 2);
    EXPECT_EQ(bench.Announcements(), (std::vector<std::pair<int, int>>{{3, 2}}));

    bench.Device().ProcessMessage(draw.data(), static_cast<int>(draw.size()));
    ASSERT_TRUE(bench.WaitForReports(EndsWithJobEnd));
    EXPECT_EQ(bench.Reports(), (std::vector<Bytes>{kCutterSuccess, kJobDone}));
}

TEST(VexaDeviceTest, ForgottenSecureSessionKeepsItsKeyUntilTheNextStartUpAgreesOnANewOne)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    // After the session is forgotten the link keeps its old key, so the status write still works
    // without a new handshake.
    bench.Device().ForgetSecureSession();
    bench.ClearReports();
    Bytes status = {0x04, 0x14, 0x00, 0x00, 0x00};
    EXPECT_EQ(bench.Device().Write(status.data(), 5, nullptr, nullptr), 5);
    EXPECT_EQ(bench.Cutter().Record().Handshakes(), 1);

    // The start-up of the new session: version query, secure-mode request, handshake, announcement.
    ASSERT_TRUE(bench.OpenSecure());
    EXPECT_EQ(bench.Cutter().Record().Handshakes(), 2);
    EXPECT_EQ(bench.Announcements(), (std::vector<std::pair<int, int>>{{3, 2}}));
    EXPECT_EQ(bench.Device().Write(status.data(), 5, nullptr, nullptr), 5);
    EXPECT_EQ(bench.Cutter().Record().BadEnvelopes(), 0);
}

TEST(VexaDeviceTest, CoordinatesBelowMinusOneAreRefusedNotWrapped)
{
    VexaBench bench(0.02, {20, 2, 42});
    ASSERT_TRUE(bench.Device().Open());
    // The accepted call returns 5, and -0.5 and 3.9 reach the machine as 0 and 3.
    EXPECT_EQ(bench.Device().SendCutCommand(Encryptor::CutLine, -0.5f, 3.9f, 0), 5);
    // -1.0, NaN and 5e9 are each refused with -1, and nothing is sent for them.
    EXPECT_EQ(bench.Device().SendCutCommand(Encryptor::CutLine, -1.0f, 0.0f, 0), -1);
    EXPECT_EQ(bench.Device().SendCutCommand(Encryptor::CutLine, 0.0f, std::nanf(""), 0), -1);
    EXPECT_EQ(bench.Device().SendCutCommand(Encryptor::CutLine, 5e9f, 0.0f, 0), -1);
    // Only the first call's command reached the machine.
    EXPECT_EQ(bench.Cutter().Record().Cuts(), (std::vector<VexaCutCommand>{{0, 0, 3, false}}));
}

TEST(VexaDeviceTest, RefusedAndUnansweredCutsFail)
{
    VexaBench bench(0.02, {20, 2, 42});
    ASSERT_TRUE(bench.Device().Open());
    bench.Cutter().Faults().SetRefuseCuts(true);
    // An explicit refusal and silence both make the command return -1.
    EXPECT_EQ(bench.Device().SendCutCommand(Encryptor::MoveTo, 1.0f, 1.0f, 0), -1);
    bench.Cutter().Faults().SetRefuseCuts(false);
    bench.Cutter().Faults().SetSilent(true);
    EXPECT_EQ(bench.Device().SendCutCommand(Encryptor::MoveTo, 1.0f, 1.0f, 0), -1);
}

TEST(VexaDeviceTest, ZeroAnswerToASecureCutAsksForANewHandshake)
{
    VexaBench bench;
    ASSERT_TRUE(bench.OpenSecure());
    bench.Cutter().Faults().SendZeroBlocks(1);
    // A zero block in answer to a secure cut returns kRestartHandshake, not the -1 of an ordinary
    // failure.
    EXPECT_EQ(bench.Device().SendCutCommand(Encryptor::CutLine, 4.0f, 4.0f, 0), VexaDevice::kRestartHandshake);
}

TEST(VexaDeviceTest, CloseEndsAPausedJob)
{
    VexaBench bench(0.02, {20, 2, 42});
    ASSERT_TRUE(bench.Device().Open());
    std::string path = "M0 0";
    // A 400-point path keeps the job running long enough to pause it.
    for (int i = 1; i < 400; ++i)
        path += " L" + std::to_string(i % 50) + " " + std::to_string(i % 7);
    Bytes draw = VexaBench::DrawMessage(path);
    bench.Device().ProcessMessage(draw.data(), static_cast<int>(draw.size()));
    // Close is called while the cutting thread is paused; the job must still end.
    bench.Device().PauseCutThread();
    bench.Device().Close();
    ASSERT_TRUE(bench.WaitForReports(EndsWithJobEnd));
    // A job cut short by Close ends with the failure report, and the device is left closed.
    EXPECT_EQ(bench.Reports().back(), kJobFailed);
    EXPECT_FALSE(bench.Device().GetOpened());
}

}  // namespace
