#include "ScriptedMiravaHid.h"

#include "DriverTest.h"
#include "HandBuiltPackets.h"
#include "RecordingSleeper.h"
#include "platform/Sleeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <string>

namespace {

using namespace std::chrono_literals;
using Bytes = ScriptedMiravaHid::Bytes;
using namespace handbuilt;

std::string PatternData(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return data;
}

const Bytes kDone{0x02, 'o', 'k'};
const Bytes kFailed{0x02, 'e', 'r'};
const Bytes kParserOpen{0x03, 'o', 'k', 0x00};
const Bytes kParserClosed{0x03, 'o', 'k'};
const Bytes kNoComm{0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00};
const Bytes kResetSlice{0x00, 0x00, 0xFF, 0xFF, 0xFF};
const Bytes kWriteFailed{'E', 'R', 0, 0, 0};
const Bytes kEndTransfer = Command(17, "resume 4294967295");
const Bytes kStopSending = Command(9, "resume -1");

// Each protocol wait lasts what the test maps its nominal time to (0 for the others), so that a
// test decides which wait ends by its deadline and which by an event. It records the nominal
// times asked for.
class MappedSleeper : public Sleeper {
public:
    using Times = std::map<std::chrono::microseconds, std::chrono::microseconds>;

    explicit MappedSleeper(Times times) : m_times(std::move(times)) {}
    void SleepFor(std::chrono::microseconds duration) override { std::this_thread::sleep_for(Scaled(duration)); }
    std::chrono::microseconds Scaled(std::chrono::microseconds duration) const override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_asked.push_back(duration);
        }
        m_changed.notify_all();
        const auto found = m_times.find(duration);
        return found != m_times.end() ? found->second : std::chrono::microseconds(0);
    }
    // Waits until a wait of this nominal time has begun; false after five seconds.
    bool WaitForAsked(std::chrono::microseconds duration)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::find(m_asked.begin(), m_asked.end(), duration) != m_asked.end();
        });
    }
    std::vector<std::chrono::microseconds> Asked() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked;
    }

private:
    const Times m_times;
    mutable std::mutex m_mutex;
    mutable std::vector<std::chrono::microseconds> m_asked;
    mutable std::condition_variable m_changed;
};

class MiravaHidDeviceTest : public DriverTest {
protected:
    MiravaHidDeviceTest() : DriverTest("miravahid") {}

    void SetUp() override
    {
        InstallProtocolSleeper(std::make_shared<RecordingSleeper>(0.0));
        m_device = std::make_shared<ScriptedMiravaHid>();
        Listen(*m_device);
        ASSERT_TRUE(m_device->Open());
    }
    void TearDown() override
    {
        // The owner closes a machine before letting it go.
        m_device->Close();
        m_device.reset();
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    void Send(const std::string& text)
    {
        Bytes message = ClientText(text);
        m_device->ProcessMessage(message.data(), static_cast<int>(message.size()));
    }

    int CountWrites(const Bytes& packet)
    {
        const auto all = m_device->Writes();
        return static_cast<int>(std::count(all.begin(), all.end(), packet));
    }
    // A reply fed after everything else arrives last: once the client has it, the packets before it
    // have been handled. Not while a get runs: the get would take the reply.
    void FeedAndSettle(const std::vector<Bytes>& packets)
    {
        const std::string marker = "marker" + std::to_string(++m_markers);
        for (const auto& packet : packets)
            m_device->Feed(packet);
        m_device->Feed(Reply(marker));
        ASSERT_TRUE(WaitForClientMessage(Reply(marker)));
    }
    // Feeds one packet of a running get and waits for what it makes the driver do.
    void FeedUntilClient(const Bytes& packet, const Bytes& message)
    {
        m_device->Feed(packet);
        ASSERT_TRUE(WaitForClientMessage(message));
    }
    void FeedUntilWritten(const Bytes& packet, const Bytes& write)
    {
        m_device->Feed(packet);
        ASSERT_TRUE(m_device->WaitForWrites(
            [&](const std::vector<Bytes>& w) { return std::find(w.begin(), w.end(), write) != w.end(); }));
    }
    void StartGet(const std::string& name = "f")
    {
        Send("get " + name + "\n" + PathOf("out"));
        ASSERT_TRUE(m_device->WaitForWrites([](const std::vector<Bytes>& w) { return !w.empty(); }));
    }

    std::shared_ptr<ScriptedMiravaHid> m_device;
    int m_markers = 0;
};

// ---- Dispatch and pass-through ----

struct PassCase {
    const char* name;
    std::string text;
    // The reports the machine receives.
    std::vector<Bytes> writes;
};
void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidPassTest : public MiravaHidDeviceTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(MiravaHidPassTest, MessageReachesTheMachineAsItIsAndTheClientHearsNothing)
{
    Send(GetParam().text);
    // A later parser closing is written after whatever this message made.
    Send("CloseParser");
    auto expected = GetParam().writes;
    expected.push_back(Command(6, "reset"));
    EXPECT_EQ(m_device->Writes(), expected);
    EXPECT_EQ(Client(), std::vector<Bytes>{kParserClosed});
}

INSTANTIATE_TEST_SUITE_P(
    Words, MiravaHidPassTest,
    ::testing::Values(
        // No transfer runs: nothing to stop, nothing to tell.
        PassCase{"StopWithNothingRunning", "stop", {}},
        // No handshake on this link: the words are ordinary messages.
        PassCase{"Secure", "secure", {Reply("secure")}},
        PassCase{"Unsecure", "unsecure", {Reply("unsecure")}},
        // "get" followed by a quote and a colon is a machine query, not a file get.
        PassCase{"MachineQuery", "get \":version\"", {Reply("get \":version\"")}}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaHidDeviceTest, MessageHoldingResetGoesInSlicesEachToldToTheClient)
{
    // 130 bytes: two full slices and two bytes completed with zeros.
    Bytes message(130, 'x');
    message[0] = 129;
    std::copy_n("reset", 5, message.begin() + 100);
    EXPECT_EQ(m_device->Write(message.data(), 130, nullptr, nullptr), 64);

    const auto writes = m_device->Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], Bytes(message.begin(), message.begin() + 64));
    EXPECT_EQ(writes[1], Bytes(message.begin() + 64, message.begin() + 128));
    Bytes last(64, 0);
    std::copy(message.begin() + 128, message.end(), last.begin());
    EXPECT_EQ(writes[2], last);
    EXPECT_EQ(Client(), std::vector<Bytes>(3, kResetSlice));
}

struct FailedWriteCase {
    const char* name;
    int length;
    // The write that fails (0: none fails).
    std::size_t failingWrite;
    std::size_t slicesSent;
    std::vector<Bytes> client;
};
void PrintTo(const FailedWriteCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidFailedWriteTest : public MiravaHidDeviceTest, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(MiravaHidFailedWriteTest, StopsAtTheFailedSliceAndTellsTheClient)
{
    const FailedWriteCase& c = GetParam();
    Bytes message(200, 'r');
    m_device->FailWrite(c.failingWrite);
    EXPECT_EQ(m_device->Write(message.data(), c.length, nullptr, nullptr), 0);
    EXPECT_EQ(m_device->Writes().size(), c.slicesSent);
    EXPECT_EQ(Client(), c.client);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MiravaHidFailedWriteTest,
    ::testing::Values(FailedWriteCase{"FirstSlice", 130, 1, 0, {kWriteFailed}},
                      // The slices before the failure went out, without "reset" in the text.
                      FailedWriteCase{"SecondSlice", 130, 2, 1, {kWriteFailed}},
                      FailedWriteCase{"NothingToSend", 0, 0, 0, {kWriteFailed}}),
    [](const ::testing::TestParamInfo<FailedWriteCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaHidDeviceTest, ClosedUnitIsNeitherWrittenNorReopenedAndTheClientHearsNothing)
{
    m_device->Close();
    Bytes message = Reply("hello");
    EXPECT_EQ(m_device->Write(message.data(), 64, nullptr, nullptr), 0);
    EXPECT_FALSE(m_device->IsOpen());
    EXPECT_TRUE(m_device->Writes().empty());
    EXPECT_TRUE(Client().empty());
}

class MiravaHidClosedTransferTest : public MiravaHidDeviceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MiravaHidClosedTransferTest, TransferOnAClosedUnitFailsAtOnceAndLeavesNothingRunning)
{
    WriteFile("local", "data");
    m_device->Close();
    Send(std::string(GetParam()) + " a\n" + PathOf("local"));
    EXPECT_EQ(Client(), std::vector<Bytes>{kFailed});
    // Opened again, the machine takes a transfer.
    ASSERT_TRUE(m_device->Open());
    Send("put a\n" + PathOf("local"));
    EXPECT_TRUE(WaitForClientMessage(kDone));
}

INSTANTIATE_TEST_SUITE_P(Transfers, MiravaHidClosedTransferTest, ::testing::Values("put", "get"));

// ---- File get ----

TEST_F(MiravaHidDeviceTest, FirstGetPacketsHeaderGivesTheSizeAndItsDataIsStored)
{
    StartGet("file");
    EXPECT_EQ(m_device->Writes().front(), Command(10, "get \"file\""));
    // "file",1234, fills the first packet's payload up to 13 bytes; the rest is file data.
    const std::string header = "\"file\",1234,";
    const std::string data = PatternData(59 - header.size() + 20);
    FeedAndSettle({DataPacket(0, header + data.substr(0, 59 - header.size()), true),
                   DataPacket(59, data.substr(59 - header.size()), false)});
    EXPECT_EQ(Client().front(), Progress(0, 1234));
    EXPECT_EQ(CountClient(kDone), 1);
    EXPECT_EQ(ReadFile("out"), data);
}

struct LastPacketCase {
    const char* name;
    std::size_t fileSize;
    // The transfer ends with a packet without data.
    bool emptyLastPacket;
};
void PrintTo(const LastPacketCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidLastPacketTest : public MiravaHidDeviceTest, public ::testing::WithParamInterface<LastPacketCase> {};

TEST_P(MiravaHidLastPacketTest, LastPacketsPayloadIsStoredWhenItHasOne)
{
    const LastPacketCase& c = GetParam();
    auto transfer = GetTransfer("f", PatternData(c.fileSize));
    if (c.emptyLastPacket) {
        transfer.back()[0] |= 0x80;
        transfer.push_back(DataPacket(static_cast<uint32_t>(59 * transfer.size()), "", false));
    }
    StartGet();
    FeedAndSettle(transfer);
    EXPECT_EQ(CountClient(kDone), 1);
    EXPECT_EQ(ReadFile("out"), PatternData(c.fileSize));
}

// With its header "f",NNN, a file of 110 bytes fills two packets exactly.
INSTANTIATE_TEST_SUITE_P(Payloads, MiravaHidLastPacketTest,
                         ::testing::Values(LastPacketCase{"Empty", 110, true}, LastPacketCase{"OneByte", 111, false},
                                           LastPacketCase{"Full", 110, false}),
                         [](const ::testing::TestParamInfo<LastPacketCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaHidDeviceTest, FileThatFitsTheFirstPacketIsStoredWithoutItsHeader)
{
    StartGet();
    FeedAndSettle({DataPacket(0, "\"f\",3,xyz", false)});
    EXPECT_EQ(CountClient(kDone), 1);
    EXPECT_EQ(ReadFile("out"), "xyz");
}

struct BadHeaderCase {
    const char* name;
    std::string payload;
};
void PrintTo(const BadHeaderCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidBadHeaderTest : public MiravaHidDeviceTest, public ::testing::WithParamInterface<BadHeaderCase> {};

TEST_P(MiravaHidBadHeaderTest, MachineEndsTheTransferAndTheGetFails)
{
    StartGet();
    FeedAndSettle({DataPacket(0, GetParam().payload, true)});
    EXPECT_EQ(m_device->Writes().back(), kEndTransfer);
    EXPECT_EQ(Client().front(), Progress(0, 0));
    EXPECT_EQ(CountClient(kFailed), 1);
    // The get is over: the next reply is the client's.
    FeedAndSettle({DataPacket(59, "late", false), Reply("next")});
    EXPECT_EQ(CountClient(Reply("next")), 1);
    EXPECT_EQ(CountClient(kDone), 0);
}

INSTANTIATE_TEST_SUITE_P(Headers, MiravaHidBadHeaderTest,
                         ::testing::Values(BadHeaderCase{"NoCommaAfterTheSize", "\"f\",1234"},
                                           BadHeaderCase{"NoQuoteBeforeAComma", "f,1234,data"},
                                           // The header must lie whole in the first packet.
                                           BadHeaderCase{"HeaderGoesOn", "\"" + std::string(57, 'n')}),
                         [](const ::testing::TestParamInfo<BadHeaderCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaHidDeviceTest, OutOfOrderPacketAsksOnceToResendFromTheHoleAndTheResentFileIsWhole)
{
    const auto transfer = GetTransfer("f", PatternData(300));
    ASSERT_GE(transfer.size(), 5u);
    StartGet();
    FeedUntilClient(transfer[0], Progress(0, 300));
    FeedUntilClient(transfer[1], Progress(59, 300));
    // 118 is lost; 177 and 236 come out of order, and only the first asks for the hole.
    FeedUntilWritten(transfer[3], Command(10, "resume 118"));
    m_device->Feed(transfer[4]);
    // The expected offset stays at the hole: the resent packets are taken from there.
    for (std::size_t resent = 2; resent < transfer.size(); ++resent)
        m_device->Feed(transfer[resent]);
    ASSERT_TRUE(WaitForClientMessage(kDone));
    EXPECT_EQ(CountWrites(Command(10, "resume 118")), 1);
    EXPECT_EQ(ReadFile("out"), PatternData(300));
}

TEST_F(MiravaHidDeviceTest, RepeatedPacketIsDroppedAndAsksForTheRestOnce)
{
    const auto transfer = GetTransfer("f", PatternData(200));
    StartGet();
    FeedUntilClient(transfer[0], Progress(0, 200));
    FeedUntilClient(transfer[1], Progress(59, 200));
    FeedUntilWritten(transfer[1], Command(10, "resume 118"));
    m_device->Feed(transfer[1]);
    for (std::size_t resent = 2; resent < transfer.size(); ++resent)
        m_device->Feed(transfer[resent]);
    ASSERT_TRUE(WaitForClientMessage(kDone));
    EXPECT_EQ(CountWrites(Command(10, "resume 118")), 1);
    EXPECT_EQ(ReadFile("out"), PatternData(200));
}

TEST_F(MiravaHidDeviceTest, StopDuringAGetDiscardsThenAnswersAndTheNextReplyIsPassed)
{
    const auto transfer = GetTransfer("f", PatternData(300));
    StartGet();
    FeedUntilClient(transfer[0], Progress(0, 300));
    Send("stop");
    ASSERT_TRUE(WaitForClientMessage(kDone));
    EXPECT_EQ(m_device->Writes().back(), kStopSending);
    // A second stop finds nothing running.
    Send("stop");
    EXPECT_EQ(CountWrites(kStopSending), 1);
    // What the machine still sends of the stopped get is dropped; its next reply is the client's.
    FeedAndSettle({transfer[1], transfer[2], Reply("next")});
    EXPECT_EQ(CountClient(Reply("next")), 1);
    EXPECT_EQ(CountClient(kDone), 1);
    EXPECT_EQ(ReadFile("out"), PatternData(300).substr(0, 59 - std::string("\"f\",300,").size()));
    // A new get is taken.
    StartGet("g");
    EXPECT_EQ(m_device->Writes().back(), Command(7, "get \"g\""));
}

TEST_F(MiravaHidDeviceTest, SilentGetAsksAgainAndFailsWhenTheSilenceLasts)
{
    StartGet();
    // Three silences each ask again from the expected offset; the fourth ends the get.
    ASSERT_TRUE(WaitForClientMessage(kFailed, 30s));
    EXPECT_EQ(CountWrites(Command(8, "resume 0")), 3);
    EXPECT_EQ(m_device->Writes().back(), kStopSending);
}

TEST_F(MiravaHidDeviceTest, ATransferRefusesAnotherUntilItEnds)
{
    StartGet();
    Send("get g\n" + PathOf("other"));
    WriteFile("local", "data");
    Send("put a\n" + PathOf("local"));
    EXPECT_EQ(CountClient(kFailed), 2);
    for (const auto& packet : m_device->Writes()) {
        EXPECT_NE(Text(packet).rfind("get \"g\"", 0), 0u);
        EXPECT_NE(Text(packet).rfind("put", 0), 0u);
    }
}

// ---- File put ----

// The machine's answer to the put's last packet is the put's: the client hears one 0x02 "ok", after
// the answer, so that the answer cannot be taken for the one to the client's next command. A machine
// that does not answer holds the put's end back for the answer's wait only.
struct PutAnswerCase {
    const char* name;
    bool machineAnswers;
    std::chrono::microseconds answerWait;
};
void PrintTo(const PutAnswerCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidPutAnswerTest : public MiravaHidDeviceTest, public ::testing::WithParamInterface<PutAnswerCase> {};

TEST_P(MiravaHidPutAnswerTest, CompletePutEndsWithOneOkAfterTheMachinesAnswer)
{
    const auto sleeper = std::make_shared<MappedSleeper>(MappedSleeper::Times{{2000ms, GetParam().answerWait}});
    InstallProtocolSleeper(sleeper);
    WriteFile("local", PatternData(200));
    if (GetParam().machineAnswers) {
        m_device->SetResponder([](ScriptedMiravaHid& unit, const Bytes& written) {
            if ((written[0] & 0x80) == 0)
                unit.Feed(Reply("put done"));
        });
    }
    Send("put a\n" + PathOf("local"));
    ASSERT_TRUE(WaitForClientMessage(kDone));
    FeedAndSettle({});
    EXPECT_EQ(CountClient(Reply("put done")), 0);
    EXPECT_EQ(CountClient(kDone), 1);
    const auto writes = m_device->Writes();
    std::string sent;
    for (const auto& packet : writes)
        sent += std::string(packet.begin() + 1, packet.begin() + 1 + (packet[0] & 0x3F));
    EXPECT_EQ(sent, "put f,\"a\",200," + PatternData(200));
    EXPECT_EQ(CountClient(Progress(200, 200)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MiravaHidPutAnswerTest,
    ::testing::Values(PutAnswerCase{"Answered", true, std::chrono::microseconds(std::chrono::hours(1))},
                      PutAnswerCase{"NotAnswered", false, 0us}),
    [](const ::testing::TestParamInfo<PutAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaHidDeviceTest, StoppedPutEndsWithAZeroPacketAndNoReply)
{
    WriteFile("local", PatternData(1000000));
    m_device->SetWriteDelay(1ms);
    Send("put a\n" + PathOf("local"));
    ASSERT_TRUE(m_device->WaitForWrites([](const std::vector<Bytes>& w) { return w.size() >= 3; }));
    Send("stop");
    // "stop" returns once the put thread has ended.
    const auto writes = m_device->Writes();
    EXPECT_EQ(writes.back(), Bytes(64, 0));
    EXPECT_LT(writes.size(), 1000000u / 63);
    EXPECT_EQ(CountClient(kDone), 0);
    EXPECT_EQ(CountClient(kFailed), 0);
}

TEST_F(MiravaHidDeviceTest, PutStopsAtAFailedWriteEndsTheMachinesSideAndFails)
{
    WriteFile("local", PatternData(1000));
    m_device->FailWrite(3);
    Send("put a\n" + PathOf("local"));
    ASSERT_TRUE(WaitForClientMessage(kFailed));
    const auto writes = m_device->Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes.back(), Bytes(64, 0));
    EXPECT_EQ(CountClient(kDone), 0);
}

TEST_F(MiravaHidDeviceTest, PutOfAFileThatCannotBeOpenedFails)
{
    Send("put a\n" + PathOf("missing"));
    EXPECT_EQ(Client(), std::vector<Bytes>{kFailed});
    EXPECT_TRUE(m_device->Writes().empty());
}

// ---- The machine's parser ----

struct ParserCase {
    const char* name;
    bool machineAnswers;
    Bytes client;
    // The nominal waits, in order.
    std::vector<std::chrono::microseconds> waits;
};
void PrintTo(const ParserCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidParserTest : public MiravaHidDeviceTest, public ::testing::WithParamInterface<ParserCase> {};

TEST_P(MiravaHidParserTest, OpeningWaitsForAnAnswerWhichTheClientNeverSees)
{
    // The wait for the answer ends with it (or at once without one); the wait for the parser to be
    // ready lasts its time, which the sleeper maps to no time.
    const auto sleeper = std::make_shared<MappedSleeper>(MappedSleeper::Times{
        {2000ms, GetParam().machineAnswers ? std::chrono::microseconds(std::chrono::hours(1)) : 0us}});
    InstallProtocolSleeper(sleeper);
    if (GetParam().machineAnswers)
        m_device->SetResponder([](ScriptedMiravaHid& unit, const Bytes&) { unit.Feed(Reply("SN1234")); });
    Send("OpenParser");
    EXPECT_EQ(m_device->Writes(), std::vector<Bytes>{Command(63, "get \":serial\"")});
    EXPECT_EQ(Client(), std::vector<Bytes>{GetParam().client});
    EXPECT_EQ(sleeper->Asked(), GetParam().waits);
    // A reply that comes later is the client's.
    FeedAndSettle({});
    EXPECT_EQ(CountClient(Reply("SN1234")), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, MiravaHidParserTest,
                         ::testing::Values(ParserCase{"Answered", true, kParserOpen, {2000ms, 4000ms}},
                                           ParserCase{"NotAnswered", false, kNoComm, {2000ms}}),
                         [](const ::testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

struct ParserCloseCase {
    const char* name;
    bool machineAnswers;
};
void PrintTo(const ParserCloseCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidParserCloseTest : public MiravaHidDeviceTest, public ::testing::WithParamInterface<ParserCloseCase> {};

TEST_P(MiravaHidParserCloseTest, CloseDuringTheParsersWaitEndsIt)
{
    // Both waits last an hour unless something ends them.
    const auto sleeper = std::make_shared<MappedSleeper>(
        MappedSleeper::Times{{2000ms, std::chrono::hours(1)}, {4000ms, std::chrono::hours(1)}});
    InstallProtocolSleeper(sleeper);
    if (GetParam().machineAnswers)
        m_device->SetResponder([](ScriptedMiravaHid& unit, const Bytes&) { unit.Feed(Reply("SN1234")); });
    auto opening = std::async(std::launch::async, [this] { Send("OpenParser"); });
    // The wait for the parser begins once the answer has been taken.
    ASSERT_TRUE(sleeper->WaitForAsked(GetParam().machineAnswers ? 4000ms : 2000ms));
    m_device->Close();
    ASSERT_EQ(opening.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(Client(), std::vector<Bytes>{kNoComm});
}

INSTANTIATE_TEST_SUITE_P(Waits, MiravaHidParserCloseTest,
                         ::testing::Values(ParserCloseCase{"AwaitingTheAnswer", false},
                                           ParserCloseCase{"AwaitingTheParser", true}),
                         [](const ::testing::TestParamInfo<ParserCloseCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaHidDeviceTest, ParserClosingSendsResetAndAnswersAtOnce)
{
    Send("CloseParser");
    EXPECT_EQ(m_device->Writes(), std::vector<Bytes>{Command(6, "reset")});
    EXPECT_EQ(Client(), std::vector<Bytes>{kParserClosed});
}

// ---- Close and the end of a client session ----

TEST_F(MiravaHidDeviceTest, CloseDuringAGetTellsTheClientItFailedAndJoinsEveryThread)
{
    StartGet();
    m_device->Close();
    EXPECT_EQ(Client(), std::vector<Bytes>{kFailed});
    EXPECT_FALSE(m_device->IsOpen());
    // Reopened, the machine starts without the old get.
    ASSERT_TRUE(m_device->Open());
    FeedAndSettle({Reply("fresh")});
    EXPECT_EQ(CountClient(Reply("fresh")), 1);
}

TEST_F(MiravaHidDeviceTest, SessionEndEndsARunningGetSilently)
{
    const auto transfer = GetTransfer("f", PatternData(300));
    StartGet();
    FeedUntilClient(transfer[0], Progress(0, 300));
    const std::size_t before = Client().size();
    m_device->ForgetSecureSession();
    EXPECT_EQ(m_device->Writes().back(), kStopSending);
    // What the machine still sends for it reaches no one; the next client's replies do.
    FeedAndSettle({transfer[1], transfer[2]});
    EXPECT_EQ(Client().size(), before + 1);
}

TEST_F(MiravaHidDeviceTest, SessionEndStopsARunningPutWithoutAReply)
{
    WriteFile("local", PatternData(1000000));
    m_device->SetWriteDelay(1ms);
    Send("put a\n" + PathOf("local"));
    ASSERT_TRUE(m_device->WaitForWrites([](const std::vector<Bytes>& w) { return w.size() >= 3; }));
    m_device->ForgetSecureSession();
    EXPECT_EQ(m_device->Writes().back(), Bytes(64, 0));
    EXPECT_TRUE(Client().empty());
}

}  // namespace
