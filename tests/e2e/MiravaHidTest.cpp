#include "MiravaUsbBridgeTest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using Kind = WandraMessages::Answer::Kind;

const Bytes kParserOpened{0x03, 'o', 'k', 0x00};
const Bytes kParserNotAnswered{0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00};
const Bytes kResetSent{0x00, 0x00, 0xFF, 0xFF, 0xFF};
// Large enough that a get is still running when a fault, sent at its first progress report, comes.
constexpr size_t kLongFile = 4 << 20;
constexpr size_t kPacketSize = 64;

// The daemon with the print-and-cut machine's simulated HID unit, plugged and announced.
class MiravaHidTest : public MiravaUsbBridgeTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(MiravaUsbBridgeTest::SetUp());
        Plug("plug mirava hid", kHidType);
    }

    void StartPut(const Bytes& content, const std::string& name)
    {
        const auto message = WandraMessages::Put(name, WriteLocal(name + ".local", content));
        ASSERT_TRUE(message);
        SendToMachine(*message);
    }

    void StartGet(const std::string& name, const std::string& localPath)
    {
        const auto message = WandraMessages::Get(name, localPath);
        ASSERT_TRUE(message);
        SendToMachine(*message);
    }

    // Puts the content and checks that the machine stored it whole. The bridge takes the machine's
    // answer to the put itself and ends the put with one 0x02 "ok" (a get that follows at once would
    // otherwise take a stray answer for its own).
    void PutAndCheck(const Bytes& content, const std::string& name)
    {
        ASSERT_NO_FATAL_FAILURE(StartPut(content, name));
        Seen seen = Watch();
        const auto answer = TransferAnswer(seen);
        ASSERT_TRUE(answer) << seen.Describe();
        ASSERT_EQ(answer->kind, Kind::Done) << answer->Describe();
        ASSERT_LT(seen.machineBodies.back().size(), kPacketSize) << "the machine's answer reached the client";
        ASSERT_EQ(StoredFile(name, "hid"), SizeAndHash(content));
    }

    // Gets the file back and compares it with what was put.
    void GetAndCompare(const Bytes& content, const std::string& name)
    {
        const std::string back = LocalPath(name + ".back");
        ASSERT_NO_FATAL_FAILURE(StartGet(name, back));
        Seen seen = Watch();
        const auto answer = TransferAnswer(seen);
        ASSERT_TRUE(answer) << seen.Describe();
        ASSERT_EQ(answer->kind, Kind::Done) << answer->Describe();
        EXPECT_TRUE(reference::ReadFileBytes(back) == content) << "the file came back different";
    }
};

// Gets whose data packets carry their offsets: whole, with a gap the machine fills from the resume
// offset, and with a last packet that is only partly used.
struct GetCase {
    const char* name;
    size_t size;
    int droppedPacket;  // 0: none
};

void PrintTo(const GetCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidGetTest : public MiravaHidTest, public testing::WithParamInterface<GetCase> {};

TEST_P(MiravaHidGetTest, GetYieldsTheFileThatWasPut)
{
    const Bytes content = Content(GetParam().size, static_cast<unsigned>(GetParam().size));
    ASSERT_NO_FATAL_FAILURE(PutAndCheck(content, "design.bin"));
    ASSERT_EQ(m_control.Command("mirava-drop-packet " + std::to_string(GetParam().droppedPacket) + " hid"), "ok");
    GetAndCompare(content, "design.bin");
}

INSTANTIATE_TEST_SUITE_P(Gets, MiravaHidGetTest,
                         testing::Values(GetCase{"Whole", 100000, 0}, GetCase{"GapResumed", 100000, 40},
                                         GetCase{"FirstPacketLost", 5000, 1},
                                         GetCase{"SmallerThanOnePacket", 7, 0}),
                         [](const testing::TestParamInfo<GetCase>& info) { return std::string(info.param.name); });

// A pass-through message of 130 bytes holding "reset" goes out as three 64-byte reports, each
// answered to the client at once; the last, only 2 bytes of the message and zeros, means nothing
// to the machine.
TEST_F(MiravaHidTest, ResetMessageOfThreeReportsIsAnsweredForEach)
{
    Bytes message;
    const std::string word = "reset ";
    while (message.size() < 128)
        message.push_back(static_cast<uint8_t>(word[message.size() % word.size()]));
    message.resize(130, 0);
    SendToMachine(message);
    Seen seen = Watch();
    ExpectMachineBodies({kResetSent, kResetSent, kResetSent}, seen);

    // The machine reads each report's text from its byte 1.
    const auto text = [&](size_t start) { return std::string(message.begin() + static_cast<std::ptrdiff_t>(start) + 1,
                                                             message.begin() + static_cast<std::ptrdiff_t>(start) + 64); };
    const std::vector<std::string> slices{text(0), text(64)};
    EXPECT_EQ(LinesOnceEqual("mirava-parser hid", slices), slices);
}

// The parser's opening: the client is told it is open once the machine answered the serial
// request, and that there is no answer when the machine stays silent.
struct ParserCase {
    const char* name;
    bool silent;
    Bytes told;
};

void PrintTo(const ParserCase& c, std::ostream* out) { *out << c.name; }

class MiravaHidParserTest : public MiravaHidTest, public testing::WithParamInterface<ParserCase> {};

TEST_P(MiravaHidParserTest, OpeningTellsWhetherTheMachineAnswered)
{
    ASSERT_EQ(m_control.Command(std::string("mirava-silent ") + (GetParam().silent ? "on" : "off") + " hid"), "ok");
    SendToMachine(WandraMessages::Word("OpenParser"));
    Seen seen = Watch();
    ExpectMachineBodies({GetParam().told}, seen);
    const std::vector<std::string> request{"get \":serial\""};
    EXPECT_EQ(LinesOnceEqual("mirava-parser hid", request), request);

    // The machine's answer, late or not, is taken by no later request: a put still gets its own.
    ASSERT_EQ(m_control.Command("mirava-silent off hid"), "ok");
    ASSERT_NO_FATAL_FAILURE(PutAndCheck(Content(3000, 5), "after.bin"));
}

INSTANTIATE_TEST_SUITE_P(Answers, MiravaHidParserTest,
                         testing::Values(ParserCase{"Answered", false, kParserOpened},
                                         ParserCase{"NotAnswered", true, kParserNotAnswered}),
                         [](const testing::TestParamInfo<ParserCase>& info) { return std::string(info.param.name); });

// The unit goes away or goes quiet while a get runs: the get fails, the daemon stays, and the unit
// plugged in again (or speaking again) moves files both ways.
enum class Fault { Unplug, Silence };

void PrintTo(Fault fault, std::ostream* out) { *out << (fault == Fault::Unplug ? "Unplug" : "Silence"); }

class MiravaHidFaultTest : public MiravaHidTest, public testing::WithParamInterface<Fault> {};

TEST_P(MiravaHidFaultTest, FaultMidGetFailsItAndTheUnitWorksAgainAfterwards)
{
    const Bytes content = Content(kLongFile, 9);
    ASSERT_NO_FATAL_FAILURE(PutAndCheck(content, "long.bin"));
    ASSERT_NO_FATAL_FAILURE(StartGet("long.bin", LocalPath("long.back")));
    Seen seen = Watch();
    const auto first = NextMachineBody(seen);
    ASSERT_TRUE(first) << seen.Describe();
    ASSERT_EQ(ReadAnswer(*first).kind, Kind::Progress) << ReadAnswer(*first).Describe();
    ASSERT_EQ(m_control.Command(GetParam() == Fault::Unplug ? "unplug mirava hid" : "mirava-silent on hid"), "ok");

    const auto answer = TransferAnswer(seen);
    ASSERT_TRUE(answer) << seen.Describe();
    EXPECT_EQ(answer->kind, Kind::Failed) << answer->Describe();
    if (GetParam() == Fault::Unplug) {
        EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.Removed(); })) << seen.Describe();
    }
    ExpectBridgeAnswers();

    if (GetParam() == Fault::Unplug)
        Plug("plug mirava hid", kHidType);
    else
        ASSERT_EQ(m_control.Command("mirava-silent off hid"), "ok");
    const Bytes small = Content(2000, 10);
    ASSERT_NO_FATAL_FAILURE(PutAndCheck(small, "small.bin"));
    GetAndCompare(small, "small.bin");
}

INSTANTIATE_TEST_SUITE_P(Faults, MiravaHidFaultTest, testing::Values(Fault::Unplug, Fault::Silence),
                         [](const testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param == Fault::Unplug ? "Unplug" : "Silence");
                         });

}  // namespace
