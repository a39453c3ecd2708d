/*
 * Drives a MiravaDevice through ScriptedMirava, whose ScriptedMiravaMachine records each write
 * with its bytes, thread and link and answers through a responder each test sets. Protocol waits
 * go through the Sleeper given to InstallProtocolSleeper: the fixture installs a RecordingSleeper
 * so tests can count waits, some tests install ThousandfoldSleeper for real but short pauses, and
 * TearDown closes the device before restoring a ScaledSleeper at 1.0. The tests cover start-up and
 * the handshake, commands and their answers, cut commands with busy polling, version reading, the
 * Wi-Fi keep-alive, one exchange at a time across threads, file put and the machine's parser.
 */
#include "shared/families/mirava/MiravaDevice.h"

#include "platform/Sleeper.h"
#include "RecordingSleeper.h"
#include "ScriptedMirava.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Answer = ScriptedMiravaMachine::Answer;
using Write = ScriptedMiravaMachine::Write;

const char kSerialId[] = "usb\\vid_20d3&pid_0003";

// Little-endian: 24 is written as 24, 0, 0, 0.
void Append32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A machine message as the client writes it.
Bytes Message(uint32_t code, const Bytes& payload = {})
{
    // Code, payload length, payload: Message(6, {1, 2}) is the ten bytes 6,0,0,0, 2,0,0,0, 1, 2.
    Bytes message;
    Append32(message, code);
    Append32(message, static_cast<uint32_t>(payload.size()));
    message.insert(message.end(), payload.begin(), payload.end());
    return message;
}

Bytes Status(uint32_t code, int32_t status)
{
    return ScriptedMiravaMachine::StatusAnswer(code, status);
}

Bytes Text(const std::string& text)
{
    // No terminating NUL; the cut-text test appends it itself.
    return Bytes(text.begin(), text.end());
}

// A client message whose text starts at byte 1.
Bytes Word(const std::string& text)
{
    Bytes message{0x01};
    message.insert(message.end(), text.begin(), text.end());
    return message;
}

int CountCode(const std::vector<Write>& writes, uint32_t code)
{
    int count = 0;
    for (const auto& write : writes)
        count += ScriptedMiravaMachine::CodeOf(write.bytes) == code ? 1 : 0;
    return count;
}

// Records the waits asked of the protocol time and makes each a thousandth as long.
class ThousandfoldSleeper : public Sleeper {
public:
    // Really sleeps, for a thousandth of the time asked.
    void SleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(duration / 1000); }
    // Records each duration asked of the protocol time, so Asked(10s) counts keep-alive intervals
    // while a 10 s wait lasts 10 ms.
    std::chrono::microseconds Scaled(std::chrono::microseconds duration) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.push_back(duration);
        return duration / 1000;
    }
    // Counts only exact matches of the duration.
    int Asked(std::chrono::microseconds duration) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(std::count(m_asked.begin(), m_asked.end(), duration));
    }

private:
    // Mutable because Scaled and Asked are const in the Sleeper interface yet still lock and
    // record.
    mutable std::mutex m_mutex;
    mutable std::vector<std::chrono::microseconds> m_asked;
};

class MiravaDeviceTest : public ::testing::Test {
protected:
    // The sleeper is installed for the whole process, which is why TearDown installs another one.
    void SetUp() override { InstallProtocolSleeper(m_sleeper); }
    void TearDown() override
    {
        if (m_device)
            m_device->Close();
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    void OpenSerial(const char* id = kSerialId)
    {
        m_device = ScriptedMirava::Make(id);
        ASSERT_TRUE(m_device->Open());
    }
    // Outcome 1 is the one that opens the socket, as the Wi-Fi test shows; the version given is
    // kept as the control version.
    void OpenWifi(const std::string& version = "1.0")
    {
        m_device = ScriptedMirava::Make("Mirava_wifi");
        m_device->SetWifiOutcome(1, version);
        int status = 0;
        ASSERT_TRUE(m_device->OpenSocket(0x7F000002, &status));
    }
    ScriptedMiravaMachine& Machine() { return *m_device->Machine(); }
    // Each write answered from the list kept for its code, in order; codes without a list, or whose
    // list is used up, get no answer.
    void AnswerByCode(std::map<uint32_t, std::vector<Answer>> answers)
    {
        // Table and mutex are held by shared_ptr so the responder the machine keeps owns them; the
        // mutex matters where writes come from the cutting or keep-alive thread.
        auto table = std::make_shared<std::map<uint32_t, std::deque<Answer>>>();
        for (auto& [code, list] : answers)
            (*table)[code] = std::deque<Answer>(list.begin(), list.end());
        auto mutex = std::make_shared<std::mutex>();
        Machine().SetResponder([table, mutex](const Bytes& written) -> std::vector<Answer> {
            std::lock_guard<std::mutex> lock(*mutex);
            auto found = table->find(ScriptedMiravaMachine::CodeOf(written));
            if (found == table->end() || found->second.empty())
                return {};
            Answer answer = found->second.front();
            found->second.pop_front();
            return {answer};
        });
    }
    // The whole vector is handed over as one client message.
    void Send(Bytes message) { m_device->ProcessMessage(message.data(), static_cast<int>(message.size())); }

    // Constructed with 0.0; the parser test reads how many 250 ms waits it recorded.
    std::shared_ptr<RecordingSleeper> m_sleeper = std::make_shared<RecordingSleeper>(0.0);
    std::shared_ptr<ScriptedMirava> m_device;
};

// ---- Start-up and the secure request ----

TEST(MiravaInitializeTest, OffersTheSecureModeWithItsIndexUnlessTheUpdaterStartedTheDaemon)
{
    // Unless startedFromSync is set, Initialize queues one internal command framed as length 8,
    // device index 5, then 0x01, 0xAC and the closing 0xFF.
    for (const bool startedFromSync : {false, true}) {
        DriverServices services;
        services.startedFromSync = startedFromSync;
        auto device = ScriptedMirava::Make(kSerialId, services);
        device->SetDeviceIndex(5);
        device->Initialize();
        const std::vector<Bytes> expected =
            startedFromSync ? std::vector<Bytes>{} : std::vector<Bytes>{{0x08, 0, 0, 0, 5, 0x01, 0xAC, 0xFF}};
        EXPECT_EQ(device->InternalCommands(), expected) << "started by the updater: " << startedFromSync;
    }
}

TEST_F(MiravaDeviceTest, SecureRequestRunsTheHandshakeWhateverElseTheMessageSaysAndAnnouncesTheOutcome)
{
    // Byte 1 of 0xAC starts the handshake even though the rest reads as put stop; the device
    // announces 2 on success and 1 on failure, and the link is secure only after success.
    for (const bool succeeds : {true, false}) {
        OpenSerial();
        m_device->UseHandshake(succeeds);
        Send({0x00, 0xAC, 'p', 'u', 't', ' ', 's', 't', 'o', 'p'});
        EXPECT_EQ(m_device->Announcements(), std::vector<int>{succeeds ? 2 : 1});
        EXPECT_EQ(m_device->GetHandshakeCompleted(), succeeds);
        EXPECT_EQ(m_device->LastLink()->Secure(), succeeds);
        m_device->Close();
    }
}

// ---- Machine commands ----

struct WriteCase {
    // One write scenario: command, what the machine answers, whether writes fail, and the last
    // message the client must get.
    const char* name;
    Bytes command;
    std::vector<Answer> answers;
    bool writesFail;
    Bytes toClient;
};

TEST_F(MiravaDeviceTest, CommandsAreAnsweredToTheClientByTheirKind)
{
    const Bytes answer = Status(1, 1);
    Bytes report;
    for (const uint32_t value : {3u, 8u, 24u, 8u})
        Append32(report, value);
    // Code 1 expects an answer, so silence or a failed write gives ER with three 0xFF; code 6
    // expects none and gives OK unless the write fails; code 24 gets a report of four 32-bit
    // values. Write returns more than 0 only when the write went and, for code 1, an answer came.
    const std::vector<WriteCase> cases = {
        {"answered", Message(1), {ScriptedMiravaMachine::Of(answer)}, false, answer},
        {"answered, silent machine", Message(1), {}, false, {'E', 'R', 0xFF, 0xFF, 0xFF}},
        {"answered, write failed", Message(1), {}, true, {'E', 'R', 0xFF, 0xFF, 0xFF}},
        {"without answer", Message(6), {}, false, {'O', 'K', 0xFF, 0xFF, 0xFF}},
        {"without answer, write failed", Message(6), {}, true, {'E', 'R', 0xFF, 0xFF, 0xFF}},
        {"code 24: the report of what was written", Message(24), {}, false, report},
    };
    for (const auto& c : cases) {
        OpenSerial();
        Machine().SetWritesFail(c.writesFail);
        auto answers = c.answers;
        Machine().SetResponder([answers](const Bytes&) { return answers; });
        EXPECT_EQ(m_device->Write(const_cast<unsigned char*>(c.command.data()), static_cast<int>(c.command.size()),
                                  nullptr, nullptr) > 0,
                  !c.writesFail && (c.command[0] != 1 || !c.answers.empty()))
            << c.name;
        ASSERT_FALSE(m_device->ClientMessages().empty()) << c.name;
        EXPECT_EQ(m_device->ClientMessages().back(), c.toClient) << c.name;
        m_device->Close();
    }
}

// Three bytes past the counted payload are not written; a length byte of 200 with two payload
// bytes refuses the message with ER and no write.
TEST_F(MiravaDeviceTest, OnlyTheMessageTheHeaderCountsIsWrittenAndAClaimBeyondTheBytesReceivedIsRefused)
{
    OpenSerial();
    Bytes trailing = Message(6, {1, 2});
    trailing.insert(trailing.end(), {9, 9, 9});
    Send(trailing);
    ASSERT_EQ(Machine().Writes().size(), 1u);
    EXPECT_EQ(Machine().Writes()[0].bytes, Message(6, {1, 2}));

    Machine().ClearWrites();
    m_device->ClearClientMessages();
    Bytes overclaiming = Message(1, {1, 2});
    overclaiming[4] = 200;
    Send(overclaiming);
    EXPECT_TRUE(Machine().Writes().empty());
    EXPECT_EQ(m_device->ClientMessages(), (std::vector<Bytes>{{'E', 'R', 0xFF, 0xFF, 0xFF}}));
    // A malformed message is the client's, not a reason to reconnect.
    EXPECT_EQ(m_device->SerialOpens(), 1);
}

// Code 72 carries drawing text; a length of 0xF0, past the text, starts no job and writes nothing,
// while a fitting one sends at least one code 30.
TEST_F(MiravaDeviceTest, DrawCommandStartsAJobOnlyWhenItsTextLengthFitsTheMessage)
{
    for (const bool fits : {true, false}) {
        OpenSerial();
        Machine().SetResponder([](const Bytes& written) {
            return std::vector<Answer>{ScriptedMiravaMachine::Of(Status(ScriptedMiravaMachine::CodeOf(written), 1))};
        });
        Bytes draw = Message(72, Text("M0 0 L10 0"));
        if (!fits)
            draw[4] = 0xF0;
        Send(draw);
        // Closing waits for the job's cutting thread.
        if (fits) {
            EXPECT_TRUE(Machine().WaitForWrites([](const std::vector<Write>& writes) { return CountCode(writes, 30) > 0; }));
        }
        m_device->Close();
        EXPECT_EQ(Machine().Writes().empty(), !fits);
    }
}

TEST_F(MiravaDeviceTest, PauseDuringTheBusyWaitIsTakenAtOnce)
{
    // Code 48 is answered with status 3 throughout, the busy answer the cut tests poll on; the
    // pause comes after five polls.
    InstallProtocolSleeper(std::make_shared<ThousandfoldSleeper>());
    OpenWifi();
    Machine().SetResponder([](const Bytes& written) {
        const uint32_t code = ScriptedMiravaMachine::CodeOf(written);
        return std::vector<Answer>{ScriptedMiravaMachine::Of(Status(code, code == 48 ? 3 : 1))};
    });
    Send(Message(72, Text("M0 0 L10 0")));
    ASSERT_TRUE(Machine().WaitForWrites([](const std::vector<Write>& writes) { return CountCode(writes, 48) >= 5; }));
    m_device->PauseCutThread();
    // The command in progress went as soon as the pause came, not when the wait gave up.
    const auto codes = Machine().Codes();
    const auto firstCut = std::find_if(codes.begin(), codes.end(), [](uint32_t code) { return code >= 30 && code <= 36; });
    ASSERT_NE(firstCut, codes.end());
    // Fewer polls than a tenth of kMostBusyPolls came before the first code from 30 to 36.
    EXPECT_LT(std::count(codes.begin(), firstCut, 48u), MiravaDevice::kMostBusyPolls / 10);
}

TEST_F(MiravaDeviceTest, CommandCodesDriveThePrintAndCutState)
{
    struct StateCase {
        uint32_t code;
        bool before;
        bool after;
    };
    // Codes 4, 8, 24 and 28 set the print-and-cut state, 5 and 37 clear it, and 1 leaves it as it
    // was.
    const std::vector<StateCase> cases = {
        {4, false, true}, {8, false, true},   {24, false, true}, {28, false, true},
        {5, true, false}, {37, true, false}, {1, true, true},   {1, false, false},
    };
    OpenSerial();
    for (const auto& c : cases) {
        m_device->SetInPrintCutProcess(c.before);
        Send(Message(c.code));
        EXPECT_EQ(m_device->GetInPrintCutProcess(), c.after) << "code " << c.code;
    }
}

TEST_F(MiravaDeviceTest, FailedCommandIsRetriedThreeTimesWithReconnectionUnlessTheParserIsOpen)
{
    // With a silent machine code 1 goes four times, the first try and three retries, the serial
    // link is opened four times in all and the handshake is completed afterwards.
    OpenSerial();
    Send(Message(1));
    EXPECT_EQ(CountCode(Machine().Writes(), 1), 4);
    EXPECT_EQ(m_device->SerialOpens(), 4);
    EXPECT_TRUE(m_device->GetHandshakeCompleted());

    // The parser's packets are repeated on the same connection.
    Machine().SetResponder([](const Bytes& written) {
        return written[0] == 0x3F ? std::vector<Answer>{ScriptedMiravaMachine::Of(Bytes(64, 'p'))} : std::vector<Answer>{};
    });
    Send(Word("OpenParser"));
    ASSERT_TRUE(m_device->GetParserOpen());
    Machine().ClearWrites();
    // In parser mode a failing word is still written four times, but SerialOpens stays at 4, so
    // there is no reconnection.
    Send(Word("hello"));
    EXPECT_EQ(Machine().Writes().size(), 4u);
    EXPECT_EQ(m_device->SerialOpens(), 4);
}

TEST_F(MiravaDeviceTest, StopWithoutAPutSaysNothing)
{
    OpenSerial();
    // stop with no put running writes nothing and tells the client nothing.
    Send(Word("stop"));
    EXPECT_TRUE(m_device->ClientMessages().empty());
    EXPECT_TRUE(Machine().Writes().empty());
}

// ---- Cut commands ----

struct CutCase {
    // Cut scenario: link kind, answers by code, the codes the machine must see in order, and
    // whether the cut is confirmed.
    const char* name;
    bool wifi;
    std::map<uint32_t, std::vector<Answer>> answers;
    std::vector<uint32_t> codes;
    bool confirmed;
};

TEST_F(MiravaDeviceTest, CutCommandSucceedsOnlyWhenTheMachineConfirmedIt)
{
    using M = ScriptedMiravaMachine;
    const auto ready = M::Of(Status(30, 1));
    const auto busy = M::Of(Status(48, 3));
    // Status 1 confirms, 2 fails and 0 asks to try again; answers of 12, 15 or 8 bytes hold no
    // status and count like silence, with three tries. On Wi-Fi, code 48 is polled until it
    // answers 1, both before sending and after a cut answered 3; a poll left unanswered fails the
    // cut.
    const std::vector<CutCase> cases = {
        {"ready", false, {{30, {ready}}}, {30}, true},
        {"error", false, {{30, {M::Of(Status(30, 2))}}}, {30}, false},
        {"try again, then ready", false, {{30, {M::Of(Status(30, 0)), ready}}}, {30, 30}, true},
        {"answers too short to hold a status", false, {{30, {M::Of(Bytes(12, 1)), M::Of(Bytes(15, 1)), M::Of(Bytes(8, 1))}}}, {30, 30, 30}, false},
        {"silence", false, {}, {30, 30, 30}, false},
        {"Wi-Fi: waits while busy before sending", true,
         {{48, {busy, busy, M::Of(Status(48, 1))}}, {30, {ready}}}, {48, 48, 48, 30}, true},
        {"Wi-Fi: busy answer polled until ready, then sent again", true,
         {{48, {M::Of(Status(48, 1)), busy, M::Of(Status(48, 0)), M::Of(Status(48, 1))}},
          {30, {M::Of(Status(30, 3)), ready}}},
         {48, 30, 48, 48, 48, 30}, true},
        {"Wi-Fi: a poll without answer fails", true,
         {{48, {M::Of(Status(48, 1))}}, {30, {M::Of(Status(30, 3))}}}, {48, 30, 48}, false},
    };
    for (const auto& c : cases) {
        if (c.wifi)
            OpenWifi();
        else
            OpenSerial();
        AnswerByCode(c.answers);
        // Positive means confirmed; every unconfirmed case must return a negative value.
        const int result = m_device->SendCutCommand(Encryptor::CutLine, 1.5f, 2.25f, Device::kLongWait);
        EXPECT_EQ(result > 0, c.confirmed) << c.name << ": " << result;
        if (!c.confirmed) {
            EXPECT_LT(result, 0) << c.name;
        }
        EXPECT_EQ(Machine().Codes(), c.codes) << c.name;
        m_device->Close();
    }
}

TEST_F(MiravaDeviceTest, ZeroAnswerToACutCommandReopensTheSerialMachineAsksForAHandshakeAndTriesAgain)
{
    for (const char* id : {kSerialId, "Mirava_0005"}) {
        OpenSerial(id);
        // A first answer of zeros makes the device reopen the serial link and try once more; for
        // Mirava_0005 a code 44 is written between the tries, for the other id not.
        AnswerByCode({{30, {ScriptedMiravaMachine::Zeros(), ScriptedMiravaMachine::Of(Status(30, 1))}}});
        EXPECT_GT(m_device->SendCutCommand(Encryptor::CutLine, 1, 1, Device::kLongWait), 0) << id;
        EXPECT_EQ(m_device->SerialOpens(), 2) << id;
        EXPECT_EQ(m_device->CutRestarts(), 1) << id;
        const bool announcesReconnection = std::string(id) == "Mirava_0005";
        EXPECT_EQ(Machine().Codes(), announcesReconnection ? (std::vector<uint32_t>{30, 44, 30})
                                                           : (std::vector<uint32_t>{30, 30}))
            << id;
        m_device->Close();
    }
}

TEST_F(MiravaDeviceTest, CutTextCarriesTheCoordinatesWithThreeDecimalsAndItsNul)
{
    struct TextCase {
        Encryptor::CutType type;
        float x;
        float y;
    };
    // The largest float printed with three decimals is a long text, so the payload must hold it
    // whole.
    const float largest = std::numeric_limits<float>::max();
    for (const auto& c : std::vector<TextCase>{{Encryptor::MoveTo, 1.5f, -2.25f},
                                               {Encryptor::CurveEnd, largest, -largest},
                                               {Encryptor::CutCurve, 1e38f, 1e38f}}) {
        OpenSerial();
        std::ostringstream text;
        // Fixed notation with three decimals, a space, then a NUL: 1.5 and -2.25 give "1.500
        // -2.250", written with code 30 plus the cut type.
        text << std::fixed << std::setprecision(3) << static_cast<double>(c.x) << ' ' << static_cast<double>(c.y);
        Bytes payload = Text(text.str());
        payload.push_back(0);
        m_device->SendCutCommand(c.type, c.x, c.y, Device::kShortWait);
        ASSERT_FALSE(Machine().Writes().empty());
        EXPECT_EQ(Machine().Writes()[0].bytes, Message(30 + c.type, payload)) << text.str();
        m_device->Close();
    }
}

TEST_F(MiravaDeviceTest, CutToANumberThatIsNoCoordinateFailsWithoutSendingAnything)
{
    OpenSerial();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Infinities, NaN and cut type 7 all fail with a negative result before anything is written.
    for (const auto& [x, y] : std::vector<std::pair<float, float>>{{inf, 0}, {0, -inf}, {nan, 1}}) {
        EXPECT_LT(m_device->SendCutCommand(Encryptor::CutLine, x, y, Device::kLongWait), 0);
    }
    EXPECT_LT(m_device->SendCutCommand(static_cast<Encryptor::CutType>(7), 1, 1, Device::kLongWait), 0);
    EXPECT_TRUE(Machine().Writes().empty());
}

TEST_F(MiravaDeviceTest, BusyWaitEndsOnStopAndOnCloseWithoutSendingTheCommand)
{
    // Real pauses, a thousandth as long: a wait that ignores the stop ends only at its cap, with the
    // command sent.
    InstallProtocolSleeper(std::make_shared<ThousandfoldSleeper>());
    for (const bool byClose : {false, true}) {
        OpenWifi();
        // Every answer is busy, so the wait would end only at its cap; stop or close must end it
        // first, with a negative result and no code 30.
        Machine().SetResponder([](const Bytes&) { return std::vector<Answer>{ScriptedMiravaMachine::Of(Status(48, 3))}; });
        auto cut = std::async(std::launch::async, [this] {
            return m_device->SendCutCommand(Encryptor::CutLine, 1, 1, Device::kLongWait);
        });
        // Three writes show the cut is inside its busy wait before the stop comes.
        ASSERT_TRUE(Machine().WaitForWrites([](const std::vector<Write>& writes) { return writes.size() >= 3; }));
        if (byClose)
            m_device->Close();
        else
            m_device->StopCutThread();
        EXPECT_LT(cut.get(), 0);
        EXPECT_EQ(CountCode(Machine().Writes(), 30), 0) << "closed: " << byClose;
        m_device->Close();
    }
}

// ---- Version ----

Bytes VersionAnswer(uint32_t count, const std::string& text)
{
    // Code 15, a count, a zero status word, then the text.
    Bytes answer;
    Append32(answer, 15);
    Append32(answer, count);
    Append32(answer, 0);
    answer.insert(answer.end(), text.begin(), text.end());
    return answer;
}

TEST_F(MiravaDeviceTest, VersionIsCopiedWithinTheMachinesCountTheBytesReceivedAndTheField)
{
    struct VersionCase {
        const char* name;
        Bytes answer;
        std::string version;
    };
    // A count of 8 gives the four characters V1.2; 4096 and 3 give nothing; a count beyond the
    // bytes that came copies only those; text beyond 127 characters is cut. GetHasVersion is set
    // only when text was kept.
    const std::vector<VersionCase> cases = {
        {"as counted", VersionAnswer(8, "V1.2"), "V1.2"},
        {"count of a whole block", VersionAnswer(4096, "V1.2"), ""},
        {"count below the status", VersionAnswer(3, "V1.2"), ""},
        {"count beyond what came", VersionAnswer(400, std::string(20, 'a')), std::string(20, 'a')},
        {"longer than the field", VersionAnswer(304, std::string(300, 'b')), std::string(127, 'b')},
    };
    for (const auto& c : cases) {
        OpenSerial();
        // Version is only read on a secure link, so each case shakes hands first.
        m_device->DoHandshake();
        AnswerByCode({{15, {ScriptedMiravaMachine::Of(c.answer)}}});
        EXPECT_EQ(m_device->ReadVersion(), c.version) << c.name;
        EXPECT_EQ(m_device->GetHasVersion(), !c.version.empty()) << c.name;
        m_device->Close();
    }
}

TEST_F(MiravaDeviceTest, VersionIsAskedForOnlyOnASecureLink)
{
    OpenSerial();
    AnswerByCode({{15, {ScriptedMiravaMachine::Of(VersionAnswer(8, "V1.2"))}}});
    // Without a handshake ReadVersion returns empty and writes nothing.
    EXPECT_EQ(m_device->ReadVersion(), "");
    EXPECT_TRUE(Machine().Writes().empty());
}

// ---- Wi-Fi ----

TEST_F(MiravaDeviceTest, WifiConnectionReportsItsOutcomeAndKeepsTheControlVersionWithinTheField)
{
    // Outcome 1 opens the socket and keeps the version cut to 127 characters; 2 and 3 leave it
    // closed with no version; the outcome comes back through status either way.
    struct WifiCase {
        int status;
        std::string version;
        bool opened;
        std::string kept;
    };
    for (const auto& c : std::vector<WifiCase>{{1, "2.0.1", true, "2.0.1"},
                                               {1, std::string(300, 'v'), true, std::string(127, 'v')},
                                               {2, "", false, ""},
                                               {3, "", false, ""}}) {
        auto device = ScriptedMirava::Make("Mirava_wifi");
        device->SetWifiOutcome(c.status, c.version);
        int status = 0;
        EXPECT_EQ(device->OpenSocket(0x7F000002, &status), c.opened);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(device->GetVersion(), c.kept);
        EXPECT_EQ(device->GetSocketDevice(), c.opened);
        device->Close();
    }
}

TEST_F(MiravaDeviceTest, KeepAliveGoesEveryTenSecondsFromOneThreadAndNeverDuringAPrintAndCutJob)
{
    auto sleeper = std::make_shared<ThousandfoldSleeper>();
    InstallProtocolSleeper(sleeper);
    OpenWifi();
    Machine().SetResponder([](const Bytes& written) {
        return std::vector<Answer>{ScriptedMiravaMachine::Of(Status(ScriptedMiravaMachine::CodeOf(written), 1))};
    });
    // Every handshake succeeds; the machine keeps one keep-alive.
    m_device->DoHandshake();
    m_device->DoHandshake();
    m_device->DoHandshake();
    const auto pings = [](int atLeast) {
        return [atLeast](const std::vector<Write>& writes) { return CountCode(writes, 4) >= atLeast; };
    };
    ASSERT_TRUE(Machine().WaitForWrites(pings(3)));
    EXPECT_GE(sleeper->Asked(10s), 3);
    std::set<std::thread::id> pingThreads;
    for (const auto& write : Machine().Writes()) {
        if (ScriptedMiravaMachine::CodeOf(write.bytes) != 4)
            continue;
        EXPECT_EQ(write.bytes.size(), 4096u);
        pingThreads.insert(write.thread);
    }
    EXPECT_EQ(pingThreads.size(), 1u);

    // Code 8 starts a print-and-cut job; while it runs the keep-alive waits in 100 ms steps and
    // sends nothing, and twenty such waits show it kept waiting. Code 5 ends the job and pings
    // resume.
    Send(Message(8));
    Machine().ClearWrites();
    const int heldBefore = sleeper->Asked(100ms);
    ASSERT_TRUE(WaitUntil([&] { return sleeper->Asked(100ms) >= heldBefore + 20; }))
        << "the keep-alive never waited out the job";
    EXPECT_EQ(CountCode(Machine().Writes(), 4), 0);
    Send(Message(5));
    EXPECT_TRUE(Machine().WaitForWrites(pings(1)));

    // After Close no write comes, and the link was never let go while an exchange was in flight.
    m_device->Close();
    Machine().ClearWrites();
    // A ping that does not come has no event to wait on: five scaled intervals of the keep-alive.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(Machine().Writes().empty());
    EXPECT_EQ(Machine().ReleasedWhileBusy(), 0);
}

TEST_F(MiravaDeviceTest, SerialMachineHasNoKeepAlive)
{
    auto sleeper = std::make_shared<ThousandfoldSleeper>();
    InstallProtocolSleeper(sleeper);
    OpenSerial();
    // A serial handshake starts no keep-alive: no code 4 and no 10 s wait asked.
    m_device->DoHandshake();
    // A ping that does not come has no event to wait on: five scaled intervals of the keep-alive.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(CountCode(Machine().Writes(), 4), 0);
    EXPECT_EQ(sleeper->Asked(10s), 0);
}

TEST_F(MiravaDeviceTest, DepartedClientsSecureLinkIsForgottenAndItsKeepAliveStops)
{
    InstallProtocolSleeper(std::make_shared<ThousandfoldSleeper>());
    OpenWifi();
    m_device->DoHandshake();
    ASSERT_TRUE(m_device->LastLink()->Secure());
    ASSERT_TRUE(Machine().WaitForWrites([](const std::vector<Write>& writes) { return CountCode(writes, 4) > 0; }));
    // Forgetting the session clears the handshake and the secure link and stops the pings, while
    // the device stays open.
    m_device->ForgetSecureSession();
    EXPECT_FALSE(m_device->GetHandshakeCompleted());
    EXPECT_FALSE(m_device->LastLink()->Secure());
    Machine().ClearWrites();
    // A ping that does not come has no event to wait on: five scaled intervals of the keep-alive.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(CountCode(Machine().Writes(), 4), 0);
    EXPECT_TRUE(m_device->GetOpened());
}

// ---- One exchange at a time ----

TEST_F(MiravaDeviceTest, CommandsOfTheHandlerCuttingAndKeepAliveThreadsKeepTheirAnswers)
{
    InstallProtocolSleeper(std::make_shared<ThousandfoldSleeper>());
    OpenWifi();
    // The transfer delay widens each exchange so overlaps would show; 150 cuts on another thread
    // and 150 code-1 commands from this one must keep every answer with its request and leave
    // Interleavings at 0.
    Machine().SetTransferDelay(100us);
    Machine().SetResponder([](const Bytes& written) {
        const uint32_t code = ScriptedMiravaMachine::CodeOf(written);
        return std::vector<Answer>{ScriptedMiravaMachine::Of(Status(code, code == 48 ? 1 : 1))};
    });
    m_device->DoHandshake();
    auto cutting = std::async(std::launch::async, [this] {
        int confirmed = 0;
        for (int i = 0; i < 150; ++i)
            confirmed += m_device->SendCutCommand(Encryptor::CutLine, 1, 1, Device::kShortWait) > 0 ? 1 : 0;
        return confirmed;
    });
    for (int i = 0; i < 150; ++i)
        Send(Message(1));
    EXPECT_EQ(cutting.get(), 150);
    EXPECT_EQ(Machine().Interleavings(), 0);
    for (const auto& answer : m_device->ClientMessages())
        EXPECT_EQ(answer, Status(1, 1));
}

TEST_F(MiravaDeviceTest, CloseEndsAThreadWaitingForASilentMachineBeforeTheLinkIsLetGo)
{
    OpenSerial();
    // Reads wait instead of returning empty, so the cut stays in its exchange until Close ends it
    // with a negative result; the link must not be let go while that exchange runs.
    Machine().SetSilentReadsWait(true);
    auto cut = std::async(std::launch::async, [this] {
        return m_device->SendCutCommand(Encryptor::CutLine, 1, 1, Device::kLongWait);
    });
    ASSERT_TRUE(Machine().WaitForWrites([](const std::vector<Write>& writes) { return !writes.empty(); }));
    m_device->Close();
    EXPECT_LT(cut.get(), 0);
    EXPECT_EQ(Machine().ReleasedWhileBusy(), 0);
    EXPECT_FALSE(m_device->GetOpened());
}

// ---- File put ----

class MiravaPutTest : public MiravaDeviceTest {
protected:
    void SetUp() override
    {
        MiravaDeviceTest::SetUp();
        // The fixture's address keeps the file name apart from other fixtures; the file holds the
        // bytes 0 to 199.
        m_path = ::testing::TempDir() + "mirava-put-" + std::to_string(reinterpret_cast<uintptr_t>(this));
        std::ofstream file(m_path, std::ios::binary);
        for (int i = 0; i < 200; ++i)
            file.put(static_cast<char>(i));
    }
    void TearDown() override
    {
        MiravaDeviceTest::TearDown();
        std::remove(m_path.c_str());
    }
    // The put word with a file name and newline, then the local path of the file to send.
    Bytes PutMessage() const { return Word("put firmware.bin\n" + m_path); }
    // A put ends with a 64-byte message to the client, the machine's answer or the error packet.
    bool WaitForPutEnd()
    {
        return WaitUntil([this] {
            const auto messages = m_device->ClientMessages();
            return !messages.empty() && messages.back().size() == 64;
        });
    }

    std::string m_path;
};

TEST_F(MiravaPutTest, PutEndsWithTheMachinesAnswerOrAnErrorPacketAndGoesOverTheWifiLink)
{
    // Both candidates are 64 bytes; the error packet is 0x05 followed by error.
    Bytes finalAnswer(64, 0);
    finalAnswer[0] = 0x02;
    finalAnswer[1] = 'o';
    finalAnswer[2] = 'k';
    Bytes errorPacket(64, 0);
    errorPacket[0] = 0x05;
    std::copy_n("error", 5, errorPacket.begin() + 1);
    for (const bool answers : {true, false}) {
        OpenWifi();
        // Only the last packet, whose first byte lacks the 0x80 flag, is answered, and only when
        // answers is true.
        Machine().SetResponder([answers, finalAnswer](const Bytes& written) {
            // The last packet carries no "more" flag.
            if (answers && written.size() == 64 && (written[0] & 0x80) == 0)
                return std::vector<Answer>{ScriptedMiravaMachine::Of(finalAnswer)};
            return std::vector<Answer>{};
        });
        Send(PutMessage());
        ASSERT_TRUE(WaitForPutEnd());
        EXPECT_EQ(m_device->ClientMessages().back(), answers ? finalAnswer : errorPacket);
        const auto writes = Machine().Writes();
        // At least four writes, each on the wifi link.
        ASSERT_GE(writes.size(), 4u);
        for (const auto& write : writes)
            EXPECT_EQ(write.link, "wifi");
        m_device->Close();
    }
}

TEST_F(MiravaPutTest, StoppedPutEndsWithAPacketOfZerosAndForwardsItsAnswerAndIgnoresOtherMessagesMeanwhile)
{
    {
        std::ofstream file(m_path, std::ios::binary);
        // 64 KiB with a 200 µs delay per transfer keeps the put running when the stop arrives.
        file << std::string(64 * 1024, 'x');
    }
    OpenSerial();
    Machine().SetTransferDelay(200us);
    const Bytes answer(64, 0x42);
    Machine().SetResponder([answer](const Bytes& written) {
        if (written == Bytes(64, 0))
            return std::vector<Answer>{ScriptedMiravaMachine::Of(answer)};
        return std::vector<Answer>{};
    });
    Send(PutMessage());
    ASSERT_TRUE(Machine().WaitForWrites([](const std::vector<Write>& writes) { return writes.size() >= 5; }));
    // A code 1 message during the put is ignored and never written; stop ends the put with a
    // 64-byte packet of zeros whose answer goes to the client.
    Send(Message(1));
    Send(Word("stop"));
    const auto writes = Machine().Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back().bytes, Bytes(64, 0));
    EXPECT_EQ(CountCode(writes, 1), 0);
    EXPECT_EQ(m_device->ClientMessages().back(), answer);
}

// ---- The machine's parser ----

TEST_F(MiravaDeviceTest, OpenParserSendsPacketsUntilCloseParserResetsIt)
{
    OpenSerial();
    const Bytes parserAnswer(64, 'a');
    Machine().SetResponder([parserAnswer](const Bytes& written) {
        if (written.size() == 64)
            return std::vector<Answer>{ScriptedMiravaMachine::Of(parserAnswer)};
        return std::vector<Answer>{ScriptedMiravaMachine::Of(Status(1, 1))};
    });
    Send(Word("OpenParser"));
    ASSERT_EQ(Machine().Writes().size(), 1u);
    // OpenParser's request is a 64-byte packet, 0x3F then get ":serial", padded with zeros; the
    // client gets 0x03, ok and a 0.
    Bytes request(64, 0);
    request[0] = 0x3F;
    std::string serial = "get \":serial\"";
    std::copy(serial.begin(), serial.end(), request.begin() + 1);
    EXPECT_EQ(Machine().Writes()[0].bytes, request);
    EXPECT_EQ(m_device->ClientMessages().back(), (Bytes{0x03, 'o', 'k', 0x00}));
    EXPECT_TRUE(m_device->GetParserOpen());

    // While open, each word goes as one 64-byte packet and the machine's answer is forwarded;
    // reset gets 0, 0 and three 0xFF.
    Send(Word("move 1 2"));
    EXPECT_EQ(Machine().Writes().back().bytes.size(), 64u);
    EXPECT_EQ(m_device->ClientMessages().back(), parserAnswer);
    Send(Word("reset"));
    EXPECT_EQ(m_device->ClientMessages().back(), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0xFF}));

    Send(Word("CloseParser"));
    // CloseParser writes a 64-byte packet of 6 and reset, tells the client 0x03 ok, and closes the
    // parser.
    Bytes reset(64, 0);
    reset[0] = 6;
    std::copy_n("reset", 5, reset.begin() + 1);
    EXPECT_EQ(Machine().Writes().back().bytes, reset);
    EXPECT_EQ(m_device->ClientMessages().back(), (Bytes{0x03, 'o', 'k'}));
    EXPECT_FALSE(m_device->GetParserOpen());

    // A machine message longer than a parser packet goes whole again.
    const Bytes command = Message(1, Bytes(100, 7));
    Send(command);
    EXPECT_EQ(Machine().Writes().back().bytes, command);
}

TEST_F(MiravaDeviceTest, OpenParserSwitchesAMachineInAnotherModeAndNamesItsKind)
{
    struct ModeCase {
        const char* id;
        Bytes toClient;
    };
    // The 64-byte request is answered with zeros, so the device writes two 17-byte zero packets
    // and a 32-byte one with MODE0 at offset 16, with three 250 ms waits, then tells the client
    // busy for the pid_0007 id and busyHid for kSerialId. Closing the device closes the parser.
    for (const auto& c : std::vector<ModeCase>{{"usb\\vid_20d3&pid_0007", {0x05, 'b', 'u', 's', 'y', 0x00}},
                                               {kSerialId, {0x08, 'b', 'u', 's', 'y', 'H', 'i', 'd', 0x00}}}) {
        OpenSerial(c.id);
        Machine().SetResponder([](const Bytes& written) {
            if (written.size() == 64)
                return std::vector<Answer>{ScriptedMiravaMachine::Zeros()};
            return std::vector<Answer>{};
        });
        Send(Word("OpenParser"));
        const auto writes = Machine().Writes();
        ASSERT_EQ(writes.size(), 4u) << c.id;
        EXPECT_EQ(writes[1].bytes, Bytes(17, 0));
        EXPECT_EQ(writes[2].bytes, Bytes(17, 0));
        Bytes mode(32, 0);
        std::copy_n("MODE0", 5, mode.begin() + 16);
        EXPECT_EQ(writes[3].bytes, mode);
        EXPECT_EQ(m_device->ClientMessages().back(), c.toClient) << c.id;
        EXPECT_TRUE(m_device->GetParserOpen());
        EXPECT_EQ(m_sleeper->CountOf(250ms), 3);
        m_sleeper->Clear();
        m_device->Close();
        EXPECT_FALSE(m_device->GetParserOpen());
    }
}

TEST_F(MiravaDeviceTest, OpenParserWithoutAnAnswerOrMachineReportsNoCommunication)
{
    const Bytes noComm = {0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00};
    OpenSerial();
    // A silent machine gets noComm and no open parser; after Close, OpenParser again yields only
    // noComm.
    Send(Word("OpenParser"));
    EXPECT_EQ(m_device->ClientMessages().back(), noComm);
    EXPECT_FALSE(m_device->GetParserOpen());
    m_device->Close();
    m_device->ClearClientMessages();
    Send(Word("OpenParser"));
    EXPECT_EQ(m_device->ClientMessages(), std::vector<Bytes>{noComm});
}

}  // namespace
