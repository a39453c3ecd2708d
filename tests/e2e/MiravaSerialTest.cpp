#include "MiravaUsbBridgeTest.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

const Bytes kSecureRequest{0x01, 0xAC, 0xFF};
const Bytes kJobDone{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
const Bytes kJobFailed{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0};
const Bytes kParserOpened{0x03, 'o', 'k', 0x00};
const Bytes kResetSent{0x00, 0x00, 0xFF, 0xFF, 0xFF};
constexpr int kSecureStatus = 2;
constexpr uint32_t kStatusRequest = 48;
// The status answer: the code, a count of 8, and "ready" (1) in bytes 12 to 15.
const Bytes kStatusReady{48, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

void AppendLittleEndian(Bytes& out, size_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A machine message: code, count of what follows, what follows.
Bytes MachineMessage(uint32_t code, const Bytes& data = {})
{
    Bytes message;
    AppendLittleEndian(message, code);
    AppendLittleEndian(message, data.size());
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

Bytes DrawMessage(const std::string& path) { return MachineMessage(72, Bytes(path.begin(), path.end())); }

// An open zigzag: no two of its cut commands are alike, so a repeated or lost one shows.
std::string Zigzag(int lines)
{
    std::string path = "M0 0";
    for (int i = 1; i <= lines; ++i)
        path += " L" + std::to_string(i) + " " + std::to_string(i % 2);
    return path;
}

const std::string kSquare = "M0 0 L10 0 L10 10 L0 10 L0 0";
// Long enough to be interrupted while it runs; its last cut, as the machine records it.
const std::string kLongJob = Zigzag(2000);
const std::string kLongJobLastCut = "0 2000000 0";

// A record line without its "secure"/"plain" mark.
std::string Cut(const std::string& line) { return line.substr(0, line.rfind(' ')); }

std::vector<std::string> Cuts(const std::vector<std::string>& record)
{
    std::vector<std::string> cuts;
    for (const std::string& line : record)
        cuts.push_back(Cut(line));
    return cuts;
}

// The daemon with the print-and-cut machine's simulated serial unit.
class MiravaSerialTest : public MiravaUsbBridgeTest {
protected:
    // Plugs the unit of this product and secures it; the announcement of the secured machine.
    Announcement PlugSecure(int product = 3)
    {
        Plug("plug mirava serial " + std::to_string(product), kSerialType);
        return Secure();
    }

    Announcement Secure()
    {
        SendToMachine(kSecureRequest);
        Seen seen = Watch();
        EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) {
            return s.LastAdded() != nullptr && s.LastAdded()->status == kSecureStatus;
        })) << seen.Describe();
        return seen.LastAdded() != nullptr ? *seen.LastAdded() : Announcement{};
    }

    std::vector<std::string> Record() { return Lines("mirava-record serial"); }

    // Waits until the machine has taken this many cut commands.
    bool WaitForCuts(size_t count)
    {
        return WaitUntil([&] { return Record().size() >= count; }, kFrameTimeout);
    }

    // Cuts the job to its end; the cut commands it added to the record.
    std::vector<std::string> CutJob(const std::string& path)
    {
        const size_t before = Record().size();
        SendToMachine(DrawMessage(path));
        Seen seen = Watch();
        ExpectMachineBodies({kJobDone}, seen);
        const auto record = Record();
        return std::vector<std::string>(record.begin() + static_cast<std::ptrdiff_t>(before), record.end());
    }

    // The square is cut whole and through the secure link.
    void ExpectSquareIsCut(const std::vector<std::string>& reference)
    {
        const auto cuts = CutJob(kSquare);
        EXPECT_EQ(Cuts(cuts), reference);
        for (const std::string& line : cuts)
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), "secure") << line;
    }
};

// Each serial product is found from its identifier, announced with its model and the version it
// tells over the secure link, and cuts.
TEST_F(MiravaSerialTest, EachProductIsReachedThroughItsOwnIdentifier)
{
    struct Case {
        int product;
        uint8_t hardware;
    };
    const Case cases[] = {{3, 1}, {5, 2}, {7, 3}};
    std::vector<std::string> square;
    for (const Case& c : cases) {
        SCOPED_TRACE("product " + std::to_string(c.product));
        const Announcement secured = PlugSecure(c.product);
        EXPECT_EQ(secured.type, kSerialType);
        EXPECT_EQ(secured.hardwareVersion, c.hardware);
        EXPECT_EQ(secured.versionText, "3.2.1");
        const auto cuts = CutJob(kSquare);
        ASSERT_FALSE(cuts.empty());
        if (square.empty())
            square = Cuts(cuts);
        EXPECT_EQ(Cuts(cuts), square) << "the same job cut differently";
        for (const std::string& line : cuts)
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), "secure") << line;
        ASSERT_EQ(m_control.Command("unplug mirava serial"), "ok");
        Seen seen = Watch();
        EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.Removed(); })) << seen.Describe();
    }
}

// A cut command answered with zeros mid-job: the port is reopened, the handshake runs again, the
// command is resent and the job goes on to its end, every cut once and in order after the one the
// machine refused.
TEST_F(MiravaSerialTest, ZeroBlockMidJobRedoesTheHandshakeAndTheJobGoesOn)
{
    PlugSecure();
    const auto reference = Cuts(CutJob(kLongJob));
    ASSERT_EQ(reference.back(), kLongJobLastCut);
    const std::string handshakes = m_control.Command("mirava-handshakes serial");
    ASSERT_EQ(handshakes.rfind("ok ", 0), 0u) << handshakes;

    const size_t before = Record().size();
    SendToMachine(DrawMessage(kLongJob));
    ASSERT_TRUE(WaitForCuts(before + 4)) << "the job never got under way";
    ASSERT_EQ(m_control.Command("mirava-zero-blocks 1 serial"), "ok");
    Seen seen = Watch();
    ExpectMachineBodies({kJobDone}, seen);
    EXPECT_FALSE(seen.Removed()) << seen.Describe();
    EXPECT_EQ(m_control.Command("mirava-handshakes serial"), "ok " + std::to_string(std::stoi(handshakes.substr(3)) + 1));

    const auto record = Record();
    auto cuts = Cuts(std::vector<std::string>(record.begin() + static_cast<std::ptrdiff_t>(before), record.end()));
    // The machine recorded the command it answered with zeros; it came again after the handshake.
    const auto repeat = std::adjacent_find(cuts.begin(), cuts.end());
    ASSERT_NE(repeat, cuts.end()) << "no command was resent";
    cuts.erase(repeat);
    EXPECT_EQ(cuts, reference);
    EXPECT_EQ(record.back().substr(record.back().rfind(' ') + 1), "secure");
}

// "reset" sent while the machine's parser is open goes out as one 64-byte packet and is answered at
// once; the machine has then left its parser, so the next machine messages are whole again.
TEST_F(MiravaSerialTest, ResetWithTheParserOpenIsAnsweredAndMachineMessagesFollow)
{
    PlugSecure();
    const auto square = Cuts(CutJob(kSquare));
    SendToMachine(WandraMessages::Word("OpenParser"));
    Seen seen = Watch();
    ExpectMachineBodies({kParserOpened}, seen);
    SendToMachine(WandraMessages::Word("reset"));
    ExpectMachineBodies({kResetSent}, seen);

    // The status request goes out as its 8 bytes, not as a parser packet of 64. Its answer also
    // shows that the machine has read the "reset" before it (the bridge answers "reset" at once).
    SendToMachine(MachineMessage(kStatusRequest));
    ExpectMachineBodies({kStatusReady}, seen);
    EXPECT_EQ(Lines("mirava-parser serial"), (std::vector<std::string>{"get \":serial\"", "reset"}));
    ExpectSquareIsCut(square);
    EXPECT_EQ(Lines("mirava-parser serial").size(), 2u);
}

TEST_F(MiravaSerialTest, PutStoresTheFileOnTheMachine)
{
    PlugSecure();
    const Bytes content = Content(100000, 11);
    const auto message = WandraMessages::Put("design.bin", WriteLocal("design.bin", content));
    ASSERT_TRUE(message);
    SendToMachine(*message);
    Seen seen = Watch();
    const auto answer = TransferAnswer(seen);
    ASSERT_TRUE(answer) << seen.Describe();
    EXPECT_EQ(answer->kind, WandraMessages::Answer::Kind::Done) << answer->Describe();
    EXPECT_EQ(StoredFile("design.bin", "serial"), SizeAndHash(content));
}

// The machine goes away or goes quiet while cutting: the job fails, the daemon stays, and the
// machine plugged in again (or speaking again) cuts the next job whole.
enum class Fault { Unplug, Silence };

void PrintTo(Fault fault, std::ostream* out) { *out << (fault == Fault::Unplug ? "Unplug" : "Silence"); }

class MiravaSerialFaultTest : public MiravaSerialTest, public testing::WithParamInterface<Fault> {};

TEST_P(MiravaSerialFaultTest, FaultMidJobFailsItAndTheMachineCutsAgainAfterwards)
{
    PlugSecure();
    const auto square = Cuts(CutJob(kSquare));
    const size_t before = Record().size();
    SendToMachine(DrawMessage(kLongJob));
    ASSERT_TRUE(WaitForCuts(before + 4)) << "the job never got under way";
    Seen seen = Watch();
    if (GetParam() == Fault::Unplug) {
        ASSERT_EQ(m_control.Command("unplug mirava serial"), "ok");
        EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.Removed() && !s.machineBodies.empty(); }))
            << seen.Describe();
    } else {
        ASSERT_EQ(m_control.Command("mirava-silent on serial"), "ok");
        EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) { return !s.machineBodies.empty(); })) << seen.Describe();
    }
    ASSERT_FALSE(seen.machineBodies.empty());
    EXPECT_EQ(clientframing::Hex(seen.machineBodies.back()), clientframing::Hex(Padded(kJobFailed)));
    const auto record = Cuts(Record());
    EXPECT_EQ(std::find(record.begin() + static_cast<std::ptrdiff_t>(before), record.end(), kLongJobLastCut), record.end())
        << "the job ran to its end";
    ExpectBridgeAnswers();

    if (GetParam() == Fault::Unplug)
        PlugSecure();
    else
        ASSERT_EQ(m_control.Command("mirava-silent off serial"), "ok");
    ExpectSquareIsCut(square);
}

INSTANTIATE_TEST_SUITE_P(Faults, MiravaSerialFaultTest, testing::Values(Fault::Unplug, Fault::Silence),
                         [](const testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param == Fault::Unplug ? "Unplug" : "Silence");
                         });

// The client leaves while a job runs, or right after securing the machine: the next client hears
// none of the departed one's answers, is offered the machine afresh, secures it with its own
// credentials and cuts.
enum class Departure { MidJob, AfterSecuring };

void PrintTo(Departure departure, std::ostream* out) { *out << (departure == Departure::MidJob ? "MidJob" : "AfterSecuring"); }

class MiravaSerialSessionTest : public MiravaSerialTest, public testing::WithParamInterface<Departure> {};

TEST_P(MiravaSerialSessionTest, NextClientGetsTheMachineAfreshAndNothingOfTheDepartedOne)
{
    PlugSecure();
    const auto square = Cuts(CutJob(kSquare));
    const std::string handshakesBefore = m_control.Command("mirava-handshakes serial");
    if (GetParam() == Departure::MidJob) {
        const size_t before = Record().size();
        SendToMachine(DrawMessage(kLongJob));
        ASSERT_TRUE(WaitForCuts(before + 4)) << "the job never got under way";
    }
    m_client.Close();

    ASSERT_TRUE(m_client.Connect(m_bridge.Port()));
    ASSERT_TRUE(m_client.LogIn(8));
    Seen seen = Watch();
    EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.Added(kSerialType); })) << seen.Describe();
    // Secure only through a handshake run since, for this client.
    if (seen.LastAdded()->status == kSecureStatus) {
        EXPECT_NE(m_control.Command("mirava-handshakes serial"), handshakesBefore) << "secured for the departed client";
    }
    EXPECT_TRUE(seen.machineBodies.empty()) << seen.Describe();

    const Announcement secured = Secure();
    EXPECT_EQ(secured.versionText, "3.2.1");
    ExpectSquareIsCut(square);
}

INSTANTIATE_TEST_SUITE_P(Departures, MiravaSerialSessionTest,
                         testing::Values(Departure::MidJob, Departure::AfterSecuring),
                         [](const testing::TestParamInfo<Departure>& info) {
                             return std::string(info.param == Departure::MidJob ? "MidJob" : "AfterSecuring");
                         });

}  // namespace
