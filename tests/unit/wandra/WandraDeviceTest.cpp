/*
 * Tests WandraDevice's handling of client messages through ScriptedWandra in CDC (stream) and HID
 * (report) mode, using the DriverTest fixture to capture what goes to the client. Each test builds
 * a unit with Make and scripts its answers with a responder keyed on the text written. It sends a
 * client message with Send and then checks the packets written, the client messages and files on
 * disk. SetUp installs a RecordingSleeper at scale 0.0, so pauses cost nothing yet can be counted.
 * TearDown closes the device before releasing it.
 */
#include "ScriptedWandra.h"

#include "DriverTest.h"
#include "HandBuiltPackets.h"
#include "RecordingSleeper.h"
#include "platform/Sleeper.h"
#include "shared/security/DeviceHandshakeChannel.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <optional>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
using Bytes = ScriptedWandra::Bytes;
using namespace handbuilt;

// Only full 64-byte packets count, so a text check cannot match a short reply.
bool StartsWithText(const Bytes& packet, const std::string& text)
{
    return packet.size() == 64 && Text(packet).rfind(text, 0) == 0;
}

// Position-dependent bytes; the i / 251 term shifts the pattern as i grows. For example, index 2
// gives 14 and index 251 gives (1757 + 1) & 0xFF = 222.
std::string PatternData(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// kDone, kFailed, kNoComm and kOldVersion begin with the count of bytes that follow; for example,
// kNoComm's 0x07 covers six letters and the trailing zero.
const Bytes kDone{0x02, 'o', 'k'};
const Bytes kFailed{0x02, 'e', 'r'};
const Bytes kNoComm{0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00};
const Bytes kOldVersion{0x03, 'o', 'k', 0x00};
const Bytes kWriteFailed{'E', 'R', 0, 0, 0};

class WandraDeviceTest : public DriverTest {
protected:
    WandraDeviceTest() : DriverTest("wandra") {}

    void SetUp() override
    {
        m_sleeper = std::make_shared<RecordingSleeper>(0.0);
        InstallProtocolSleeper(m_sleeper);
    }
    void TearDown() override
    {
        // The owner closes a machine before letting it go: a worker thread must never hold the
        // last reference (it holds one while it sends to the client).
        if (m_device)
            m_device->Close();
        m_device.reset();
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    // Closes any earlier device before replacing it, passes the new one to Listen, and opens it
    // unless open is false, which leaves a closed unit for tests of failed opening.
    ScriptedWandra& Make(bool cdc, bool open = true)
    {
        if (m_device)
            m_device->Close();
        m_device = std::make_shared<ScriptedWandra>(cdc);
        Listen(*m_device);
        if (open) {
            EXPECT_TRUE(m_device->Open());
        }
        return *m_device;
    }

    // Several tests assert right after Send without waiting, so they rely on ProcessMessage having
    // finished its exchange with the unit by the time it returns.
    void Send(const std::string& text)
    {
        Bytes message = ClientText(text);
        m_device->ProcessMessage(message.data(), static_cast<int>(message.size()));
    }

    // Makes the link secure through a handshake that succeeds at once; true when it did.
    bool Secure(ScriptedWandra& device)
    {
        // The unit agrees by answering ok, fed into the stream in CDC mode or as the
        // write-and-read reply in HID mode, because the two modes take the answer from different
        // queues.
        device.SetResponder([](ScriptedWandra& unit, const Bytes& written) {
            if (Text(written) != "secure")
                return;
            if (unit.GetUseCDCMode())
                unit.Feed(Reply("ok"));
            else
                unit.FeedExchangeReply(Reply("ok"));
        });
        device.SetHandshakeRunner([](DeviceHandshakeChannel& channel, const std::atomic<bool>&) {
            channel.SetSecure(true);
            return true;
        });
        Send("secure");
        // Both the client's kDone and the device's own secure flag are required.
        return WaitForClientMessage(kDone) && device.GetSecure();
    }

    std::shared_ptr<RecordingSleeper> m_sleeper;
    std::shared_ptr<ScriptedWandra> m_device;
};

// ---- Dispatch ----

struct DispatchCase {
    const char* name;
    std::string text;
    // The first packet the device receives; empty when it receives none.
    Bytes firstWrite;
    // What the client hears at once.
    std::vector<Bytes> client;
};
// Lets gtest print a case by its name in failure messages.
void PrintTo(const DispatchCase& c, std::ostream* out) { *out << c.name; }


class WandraDispatchTest : public WandraDeviceTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(WandraDispatchTest, FirstMatchingWordDecides)
{
    auto& device = Make(true);
    const DispatchCase& c = GetParam();
    bool handshakeRan = false;
    // Records whether the dispatch started a handshake; none of these cases may.
    device.SetHandshakeRunner([&](DeviceHandshakeChannel&, const std::atomic<bool>&) { return handshakeRan = true; });
    Send(c.text);
    // Closing first lets any thread the message started finish before the writes are read.
    device.Close();
    const auto writes = device.Writes();
    if (c.firstWrite.empty()) {
        EXPECT_TRUE(writes.empty()) << c.name;
    } else {
        ASSERT_FALSE(writes.empty()) << c.name;
        EXPECT_EQ(writes.front(), c.firstWrite) << c.name;
    }
    EXPECT_FALSE(handshakeRan) << c.name;
    EXPECT_EQ(Client(), c.client) << c.name;
}

// A 64-byte packet with the text's length in byte 0, the text after it and zeros to the end; for
// example, "dir" gives 3, 'd', 'i', 'r' and 60 zeros.
Bytes Padded(const std::string& text)
{
    Bytes packet(64, 0);
    packet[0] = static_cast<unsigned char>(text.size());
    std::copy(text.begin(), text.end(), packet.begin() + 1);
    return packet;
}

INSTANTIATE_TEST_SUITE_P(
    Words, WandraDispatchTest,
    ::testing::Values(
        // Holds "secure", yet leaves the secure mode: no "secure" packet, no handshake.
        DispatchCase{"unsecure", "unsecure", [] { Bytes p(64, 0); p[0] = 5; return p; }(),
                     {kWriteFailed, {0x02, 'o', 'k', 0x00}}},
        // A text with both "put" and "stop" is a put (without a line break: nothing at all).
        DispatchCase{"put before stop", "put stop", {}, {}},
        // The version request is passed through unchanged.
        DispatchCase{"version request", "get \":version\"", Padded("get \":version\""), {kWriteFailed}},
        DispatchCase{"stop with nothing running", "stop", {}, {kDone}},
        DispatchCase{"close parser", "CloseParser", Command(6, "close"), {{0x03, 'o', 'k'}}},
        DispatchCase{"anything else", "dir", Padded("dir"), {kWriteFailed}}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) {
        // gtest names may not contain spaces, so they become underscores.
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(WandraDeviceTest, DispatchSearchesOnlyTheReceivedLength)
{
    auto& device = Make(true);
    // "stop" within the length; "put" only after its end.
    Bytes message{4, 's', 't', 'o', 'p', 'u', 't', '\n', 'x', '\n'};
    // Only the first 5 bytes are passed, byte 0 and "stop", so the "put" after them must not be
    // seen.
    device.ProcessMessage(message.data(), 5);
    EXPECT_EQ(Client(), std::vector<Bytes>{kDone});
    EXPECT_TRUE(device.Writes().empty());
}

// ---- Pass-through writes ----

TEST_F(WandraDeviceTest, CdcPassThroughSendsEveryContinuedAnswer)
{
    auto& device = Make(true);
    // The first two answers have bit 0x80 set in their first byte, marking more to come. The
    // unmarked third ends the answer, and the fourth must not be forwarded.
    device.SetResponder([](ScriptedWandra& unit, const Bytes&) {
        Bytes first = Reply("part one");
        first[0] |= 0x80;
        Bytes second = Reply("part two");
        second[0] |= 0x80;
        unit.Feed(first);
        unit.Feed(second);
        unit.Feed(Reply("last"));
        unit.Feed(Reply("not part of the answer"));
    });
    Send("ls");
    const auto client = Client();
    ASSERT_EQ(client.size(), 3u);
    EXPECT_EQ(Text(client[2]), "last");
}

TEST_F(WandraDeviceTest, CdcPassThroughAnswerThatNeverEndsIsCapped)
{
    auto& device = Make(true);
    Bytes endless = Reply("more");
    endless[0] |= 0x80;
    device.AnswerEndlessly(endless);
    Send("ls");
    // An answer marked as continued forever is expected to stop after the first packet plus
    // kMaxContinuationPackets more.
    EXPECT_EQ(Client().size(), static_cast<std::size_t>(WandraDevice::kMaxContinuationPackets + 1));
}

TEST_F(WandraDeviceTest, PassThroughToAUnitThatCannotOpenFails)
{
    // Created closed and unable to open, so the pass-through must report kWriteFailed and write
    // nothing.
    auto& device = Make(true, false);
    device.SetOpenResult(false);
    Send("ls");
    EXPECT_EQ(Client(), std::vector<Bytes>{kWriteFailed});
    EXPECT_TRUE(device.Writes().empty());
}

// ---- File put ----

// Reassembles a put from its packets: every packet but the last marked, the payload lengths.
struct PutSeen {
    std::string bytes;
    bool marksRight = true;
    bool lastSeen = false;
};
// A packet's payload length is its low six bits (at most 63), and 0x80 marks more to follow.
// marksRight turns false when a mark disagrees with the packet's position, such as an unmarked
// middle packet or a marked last one.
PutSeen Reassemble(const std::vector<Bytes>& writes)
{
    PutSeen seen;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        const Bytes& packet = writes[i];
        const int length = packet[0] & 0x3F;
        seen.bytes.append(packet.begin() + 1, packet.begin() + 1 + length);
        const bool more = (packet[0] & 0x80) != 0;
        if (more == (i + 1 == writes.size()))
            seen.marksRight = false;
        seen.lastSeen = !more;
    }
    return seen;
}

// A put has ended once the last packet written lacks the 0x80 mark.
bool PutEnded(const std::vector<Bytes>& writes)
{
    return !writes.empty() && (writes.back()[0] & 0x80) == 0;
}

struct PutCase {
    const char* name;
    std::size_t targetLength;  // the header is "put f,"NAME",SIZE," (SIZE as digits)
    std::size_t fileSize;
};
void PrintTo(const PutCase& c, std::ostream* out) { *out << c.name; }


class WandraPutTest : public WandraDeviceTest, public ::testing::WithParamInterface<PutCase> {};

TEST_P(WandraPutTest, HeaderAndDataArriveWholeAndMarked)
{
    const PutCase& c = GetParam();
    // In HID mode the test waits for the unmarked last packet and closes the device before reading
    // the writes, so the put has finished writing.
    auto& device = Make(false);
    const std::string data = PatternData(c.fileSize);
    WriteFile("local", data);
    // With fileSize 100 the header is 13 characters plus the target; for example, a 51-character
    // target gives 64.
    const std::string target(c.targetLength, 'n');
    Send("put " + target + "\n" + PathOf("local"));
    ASSERT_TRUE(device.WaitForWrites(PutEnded)) << c.name;
    device.Close();
    const auto writes = device.Writes();
    const std::string header = "put f,\"" + target + "\"," + std::to_string(c.fileSize) + ",";
    const PutSeen seen = Reassemble(writes);
    EXPECT_EQ(seen.bytes, header + data) << c.name;
    EXPECT_TRUE(seen.marksRight) << c.name;
    // A header that fills the first packet goes in full 63-byte pieces; then the rest of the
    // header with the first data.
    for (std::size_t piece = 0; piece < header.size() / 63 && (piece + 1) * 63 < header.size() + (c.fileSize > 0);
         ++piece)
        EXPECT_EQ(writes[piece][0], 0xBF) << c.name << " piece " << piece;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, WandraPutTest,
    ::testing::Values(PutCase{"header_62", 51, 100}, PutCase{"header_63", 52, 100},
                      PutCase{"header_64", 53, 100}, PutCase{"header_126_long", 115, 100},
                      PutCase{"header_63_one_byte", 54, 1}, PutCase{"empty_file", 5, 0},
                      PutCase{"empty_file_header_63", 54, 0}, PutCase{"empty_file_header_200", 190, 0},
                      PutCase{"many_chunks", 5, 60000}),
    [](const ::testing::TestParamInfo<PutCase>& info) { return std::string(info.param.name); });

TEST_F(WandraDeviceTest, PutWithOneLineBreakTakesTheRestAsThePath)
{
    auto& device = Make(false);
    WriteFile("first", "AAAA");
    WriteFile("second", "BBBBBB");
    Send("put a\n" + PathOf("first") + "\nx");
    ASSERT_TRUE(device.WaitForWrites(PutEnded));
    // Closing waits for the put's thread; the driver keeps its state.
    device.Close();
    ASSERT_TRUE(device.Open());
    // Only writes from this index on belong to the second put, which must carry the 6-byte file
    // under target b.
    const std::size_t before = device.WriteCount();
    Send("put b\n" + PathOf("second"));
    ASSERT_TRUE(device.WaitForWrites([&](const std::vector<Bytes>& w) { return w.size() > before && PutEnded(w); }));
    device.Close();
    const auto writes = device.Writes();
    EXPECT_EQ(Reassemble({writes.begin() + before, writes.end()}).bytes, "put f,\"b\",6,BBBBBB");
}

TEST_F(WandraDeviceTest, PutOfAFileThatCannotBeOpenedTellsTheClient)
{
    auto& device = Make(false);
    // A file that cannot be opened fails at once with kFailed, and nothing reaches the unit.
    Send("put a\n" + PathOf("missing"));
    EXPECT_EQ(Client(), std::vector<Bytes>{kFailed});
    EXPECT_TRUE(device.Writes().empty());
}

TEST_F(WandraDeviceTest, PutOfAFileThatShrinksEndsTheDevicesPutAndTellsTheClient)
{
    auto& device = Make(false);
    WriteFile("local", PatternData(200000));
    const std::string path = PathOf("local");
    // Truncating the file on the first write makes the put run out of data before the 200000 bytes
    // its header promised.
    device.SetResponder([path](ScriptedWandra&, const Bytes&) { boost::filesystem::resize_file(path, 0); });
    Send("put a\n" + path);
    ASSERT_TRUE(WaitForClientMessage(kFailed));
    device.Close();
    const auto writes = device.Writes();
    // The unit's put is ended by an all-zero 64-byte packet, and less than the whole file went
    // before it.
    EXPECT_EQ(writes.back(), Bytes(64, 0));
    EXPECT_LT(Reassemble({writes.begin(), writes.end() - 1}).bytes.size(), 200000u);
}

TEST_F(WandraDeviceTest, StopEndsARunningPutWithAZeroPacketAndPassesTheAnswer)
{
    auto& device = Make(true);
    WriteFile("local", PatternData(1000000));
    device.SetWriteDelay(1ms);
    device.SetResponder([](ScriptedWandra& unit, const Bytes& written) {
        if (written == Bytes(64, 0))
            unit.Feed(Reply("stopped"));
    });
    Send("put a\n" + PathOf("local"));
    // Stop is sent only after three packets, so the put is under way.
    ASSERT_TRUE(device.WaitForWrites([](const std::vector<Bytes>& w) { return w.size() >= 3; }));
    Send("stop");
    // "stop" returns once the put thread has ended.
    const auto writes = device.Writes();
    EXPECT_EQ(writes.back(), Bytes(64, 0));
    // Far fewer packets than the whole file would need at 63 bytes each.
    EXPECT_LT(writes.size(), 1000000u / 63);
    const auto client = Client();
    ASSERT_FALSE(client.empty());
    EXPECT_EQ(Text(client.back()), "stopped");
    // WriteCount must match the snapshot taken earlier, so no write came after stop returned.
    EXPECT_EQ(device.WriteCount(), writes.size());
}

TEST_F(WandraDeviceTest, CdcPutPacesEach64KiBAndPassesTheFinalAnswer)
{
    auto& device = Make(true);
    WriteFile("local", PatternData(200000));
    device.SetResponder([](ScriptedWandra& unit, const Bytes& written) {
        if ((written[0] & 0x80) == 0)
            unit.Feed(Reply("put done"));
    });
    Send("put a\n" + PathOf("local"));
    ASSERT_TRUE(WaitForClient([](const std::vector<Bytes>& all) {
        return !all.empty() && all.back().size() == 64 && Text(all.back()) == "put done";
    }));
    // 200000 bytes span three full 64 KiB blocks (3 × 65536 = 196608), and one 65 ms pause is
    // expected for each.
    EXPECT_EQ(m_sleeper->CountOf(65ms), 3);
}

// ---- File get, HID ----

class WandraGetTest : public WandraDeviceTest {
protected:
    // An HID unit that answers a get request with the packets the test chooses, and each resume
    // with the packets from the asked offset on.
    ScriptedWandra& HidUnitSending(const std::vector<Bytes>& transfer, std::vector<std::size_t> skipped = {},
                                   std::vector<std::size_t> repeated = {})
    {
        auto& device = Make(false);
        device.SetResponder([transfer, skipped, repeated](ScriptedWandra& unit, const Bytes& written) {
            const std::string text = Text(written);
            // A get request is answered with every packet of transfer except those listed in
            // skipped; those in repeated are sent twice in a row.
            if (text.rfind("get \"", 0) == 0) {
                for (std::size_t i = 0; i < transfer.size(); ++i) {
                    if (std::find(skipped.begin(), skipped.end(), i) != skipped.end())
                        continue;
                    unit.Feed(transfer[i]);
                    if (std::find(repeated.begin(), repeated.end(), i) != repeated.end())
                        unit.Feed(transfer[i]);
                }
            } else if (text.rfind("resume ", 0) == 0) {
                // The offset is the number after "resume ". Bytes 1 to 4 of each packet are read
                // as a little-endian number, and packets at or beyond the offset are sent again; a
                // negative offset sends none.
                const long offset = std::stol(text.substr(7));
                for (const Bytes& packet : transfer) {
                    const long at = packet[1] | packet[2] << 8 | packet[3] << 16 | packet[4] << 24;
                    if (offset >= 0 && at >= offset)
                        unit.Feed(packet);
                }
            }
        });
        return device;
    }
    // Counts the resume requests written to the unit.
    int Resumes(const ScriptedWandra& device)
    {
        const auto writes = device.Writes();
        return static_cast<int>(std::count_if(writes.begin(), writes.end(),
                                              [](const Bytes& w) { return StartsWithText(w, "resume "); }));
    }
};

struct GetCase {
    const char* name;
    std::size_t nameLength;
    std::size_t piece;
    std::size_t dataSize;
    std::vector<std::size_t> skipped;
    std::vector<std::size_t> repeated;
    int resumes;
};
void PrintTo(const GetCase& c, std::ostream* out) { *out << c.name; }


class WandraHidGetTest : public WandraGetTest, public ::testing::WithParamInterface<GetCase> {};

TEST_P(WandraHidGetTest, FileArrivesWhole)
{
    const GetCase& c = GetParam();
    const std::string data = PatternData(c.dataSize);
    const std::string name(c.nameLength, 'f');
    auto& device = HidUnitSending(GetTransfer(name, data, c.piece), c.skipped, c.repeated);
    Send("get " + name + "\n" + PathOf("out") + "\n");
    ASSERT_TRUE(WaitForClientMessage(kDone)) << c.name;
    EXPECT_EQ(ReadFile("out"), data) << c.name;
    EXPECT_EQ(Resumes(device), c.resumes) << c.name;
    const auto writes = device.Writes();
    ASSERT_FALSE(writes.empty());
    // The first write is the get request; name.size() + 6 is the length of get "NAME", so a
    // 4-character name gives 10.
    EXPECT_EQ(writes.front(), Command(static_cast<unsigned char>(name.size() + 6), "get \"" + name + "\""));
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, WandraHidGetTest,
    ::testing::Values(
        GetCase{"one_packet_header", 4, 59, 1000, {}, {}, 0},
        // The first comma ends the first packet: the size is in the next.
        GetCase{"header_split_at_comma", 56, 59, 1000, {}, {}, 0},
        GetCase{"header_over_many_packets", 30, 7, 300, {}, {}, 0},
        // A lost packet: one resume, from the hole, however many packets follow it.
        GetCase{"lost_packet_one_resume", 4, 59, 1000, {5}, {}, 1},
        GetCase{"repeated_packet_dropped", 4, 59, 1000, {}, {4}, 0}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return std::string(info.param.name); });

TEST_F(WandraGetTest, StopDuringAnHidGetEndsTheTransferAndAnswersOnceDiscarded)
{
    const auto transfer = GetTransfer("f", PatternData(1000));
    // The unit sends only the first two packets, so the get is still waiting when stop arrives.
    auto& device = HidUnitSending({transfer[0], transfer[1]});
    Send("get f\n" + PathOf("out"));
    ASSERT_TRUE(device.WaitForWrites([](const std::vector<Bytes>& w) { return !w.empty(); }));
    Send("stop");
    ASSERT_TRUE(WaitForClientMessage(kDone));
    // Stopping is expected to send resume -1 to the unit.
    EXPECT_EQ(device.Writes().back(), Command(9, "resume -1"));
    // The file is closed: what arrived is on disk.
    const std::string got = ReadFile("out");
    // Whatever arrived must be a prefix of the pattern, however long it is.
    EXPECT_EQ(got, PatternData(1000).substr(0, got.size()));
    // The get is over: the rest of its transfer is dropped, a later reply goes to the client.
    const std::size_t before = Client().size();
    device.Feed(transfer[2]);
    device.Feed(Reply("ok"));
    ASSERT_TRUE(WaitForClient([&](const std::vector<Bytes>& all) { return all.size() > before; }));
    EXPECT_EQ(Client().back(), Reply("ok"));
    // Exactly one new client message, so the leftover packet produced none.
    EXPECT_EQ(Client().size(), before + 1);
}

// The device sends the start of the file and then nothing until it has been asked to resend
// `answeredAsk` times (0: never). Each silence asks again from where the file stands.
struct SilentGetCase {
    const char* name;
    int answeredAsk;
    bool completes;
};
void PrintTo(const SilentGetCase& c, std::ostream* out) { *out << c.name; }

class WandraSilentGetTest : public WandraGetTest, public ::testing::WithParamInterface<SilentGetCase> {};

TEST_P(WandraSilentGetTest, SilenceAsksAgainAndEndsTheGetWhenItLasts)
{
    const SilentGetCase& c = GetParam();
    const std::string data = PatternData(600);
    const auto transfer = GetTransfer("f", data);
    auto& device = Make(false);
    // Shared, so the count of resume requests survives copies of the responder and can be read
    // after the get.
    auto asks = std::make_shared<int>(0);
    const int answeredAsk = c.answeredAsk;
    device.SetResponder([transfer, asks, answeredAsk](ScriptedWandra& unit, const Bytes& written) {
        const std::string text = Text(written);
        if (text.rfind("get \"", 0) == 0) {
            unit.Feed(transfer[0]);
            unit.Feed(transfer[1]);
        } else if (text.rfind("resume ", 0) == 0 && ++*asks == answeredAsk) {
            const long offset = std::stol(text.substr(7));
            for (const Bytes& packet : transfer)
                if ((packet[1] | packet[2] << 8 | packet[3] << 16 | packet[4] << 24) >= offset)
                    unit.Feed(packet);
        }
    });
    Send("get f\n" + PathOf("out"));
    ASSERT_TRUE(WaitForClient([](const std::vector<Bytes>& all) {
        return std::find(all.begin(), all.end(), kDone) != all.end() ||
               std::find(all.begin(), all.end(), kFailed) != all.end();
    })) << c.name;
    EXPECT_EQ(CountClient(c.completes ? kDone : kFailed), 1) << c.name;
    EXPECT_EQ(CountClient(c.completes ? kFailed : kDone), 0) << c.name;
    if (c.completes) {
        EXPECT_EQ(ReadFile("out"), data) << c.name;
    }
    // Every ask is for the offset where the file stands: right after the two packets that came.
    const std::string expected = "resume " + std::to_string(2 * 59);
    for (const Bytes& w : device.Writes()) {
        if (StartsWithText(w, "resume ")) {
            EXPECT_EQ(Text(w), expected) << c.name;
        }
    }
    // A get that never recovers must stop after exactly kMostGetSilences asks.
    EXPECT_EQ(*asks, c.completes ? c.answeredAsk : WandraDevice::kMostGetSilences) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Silences, WandraSilentGetTest,
                         ::testing::Values(SilentGetCase{"first_ask_answered", 1, true},
                                           SilentGetCase{"first_ask_lost", 2, true},
                                           SilentGetCase{"never_answered", 0, false}),
                         [](const ::testing::TestParamInfo<SilentGetCase>& info) { return std::string(info.param.name); });

struct EndedGetCase {
    const char* name;
    std::vector<Bytes> answer;
};
void PrintTo(const EndedGetCase& c, std::ostream* out) { *out << c.name; }


class WandraEndedGetTest : public WandraGetTest, public ::testing::WithParamInterface<EndedGetCase> {};

TEST_P(WandraEndedGetTest, GetThatCannotCompleteEndsAndLaterRepliesPass)
{
    // The unit sends only the case's packets, so the get cannot finish and must report kFailed; a
    // reply fed after that must still reach the client.
    auto& device = HidUnitSending(GetParam().answer);
    Send("get f\n" + PathOf("out"));
    ASSERT_TRUE(WaitForClientMessage(kFailed)) << GetParam().name;
    device.Feed(Reply("later"));
    ASSERT_TRUE(WaitForClient([](const std::vector<Bytes>& all) { return Text(all.back()) == "later"; }));
    EXPECT_EQ(CountClient(kDone), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, WandraEndedGetTest,
                         ::testing::Values(EndedGetCase{"error_reply", {Reply("error")}},
                                           EndedGetCase{"last_packet_without_header",
                                                        {DataPacket(0, "\"f\"", false)}}),
                         [](const ::testing::TestParamInfo<EndedGetCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WandraGetTest, GetIsRefusedWhenItsRequestCannotBeMade)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(57, 'n'), PathOf("out")},    // "get "NAME"" is 63 characters
        {"f", PathOf("missing/folder/out")},      // the output file cannot be opened
    };
    // Each case must be refused before anything is written, with a single kFailed.
    for (const auto& [name, path] : cases) {
        ClearClient();
        auto& device = HidUnitSending(GetTransfer(name, "data"));
        Send("get " + name + "\n" + path);
        EXPECT_EQ(Client(), std::vector<Bytes>{kFailed}) << path;
        EXPECT_TRUE(device.Writes().empty()) << path;
    }
    // 56 characters are allowed.
    ClearClient();
    // The longest accepted name: get "NAME" is then 62 characters.
    auto& device = HidUnitSending(GetTransfer(std::string(56, 'n'), "data"));
    Send("get " + std::string(56, 'n') + "\n" + PathOf("out"));
    ASSERT_TRUE(WaitForClientMessage(kDone));
    EXPECT_EQ(ReadFile("out"), "data");
    EXPECT_FALSE(device.Writes().empty());
}

TEST_F(WandraGetTest, ReopeningTheParserAfterAGetGivesUpOnAUnitThatStaysBusy)
{
    auto& device = HidUnitSending(GetTransfer("f", "data"));
    // The unit answers not open once and then busy twice as often as the device will try, so the
    // retries run out.
    device.FeedExchangeReply(Reply("not open"));
    for (int i = 0; i < 2 * WandraDevice::kMaxBusyRetries; ++i)
        device.FeedExchangeReply(Reply("busy"));
    Send("get f\n" + PathOf("out"));
    ASSERT_TRUE(WaitForClientMessage(kDone));
    const auto writes = device.Writes();
    // One open per try, kMaxBusyRetries in all, with a pause between each pair of tries, giving
    // one pause fewer than tries; the get itself still reports kDone.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), Command(4, "open")), WandraDevice::kMaxBusyRetries);
    EXPECT_EQ(m_sleeper->CountOf(WandraDevice::kBusyRetryPause), WandraDevice::kMaxBusyRetries - 1);
}

// ---- File get, CDC ----

TEST_F(WandraDeviceTest, CdcGetReadsTheStreamAndReopensAnUnopenedParser)
{
    auto& device = Make(true);
    const std::string data = PatternData(5000);
    // pwd is answered not open and open is answered ok, so the last write must be the open that
    // reopens the parser after the get.
    device.SetResponder([data](ScriptedWandra& unit, const Bytes& written) {
        const std::string text = Text(written);
        if (text.rfind("get \"", 0) == 0) {
            for (const Bytes& packet : GetTransfer("f", data))
                unit.Feed(packet);
        } else if (text == "pwd") {
            unit.Feed(Reply("not open"));
        } else if (text == "open") {
            unit.Feed(Reply("ok"));
        }
    });
    Send("get f\n" + PathOf("out"));
    EXPECT_EQ(ReadFile("out"), data);
    EXPECT_EQ(Client().back(), kDone);
    const auto writes = device.Writes();
    EXPECT_EQ(writes.back(), Command(4, "open"));
}

// A CDC unit's stream with a lost or a repeated packet: a lost one gives one resend request from
// the hole, however much of the old stream still follows it on the line (more than one flush reads
// away, too); a repeated one is dropped, even when its last byte looks like the start of a packet
// (0xFF), which must not throw the reading out of step.
struct CdcGetCase {
    const char* name;
    std::size_t packets;
    std::optional<std::size_t> lost;
    std::optional<std::size_t> repeated;
    int resumes;
};

class WandraCdcGetTest : public WandraDeviceTest, public ::testing::WithParamInterface<CdcGetCase> {};

TEST_P(WandraCdcGetTest, FileArrivesWhole)
{
    const CdcGetCase& c = GetParam();
    auto& device = Make(true);
    const std::string header = "\"f\"," + std::to_string(c.packets * 59 - 6) + ",";
    std::string data = PatternData(c.packets * 59 - header.size());
    for (std::size_t packet = 0; packet < c.packets; ++packet)
        data[packet * 59 + 58 - header.size()] = static_cast<char>(0xFF);
    const auto transfer = GetTransfer("f", data);
    // Guards that GetTransfer split the data into exactly as many packets as the case assumes.
    ASSERT_EQ(transfer.size(), c.packets);
    device.SetResponder([transfer, c](ScriptedWandra& unit, const Bytes& written) {
        const std::string text = Text(written);
        if (text.rfind("get \"", 0) == 0) {
            for (std::size_t i = 0; i < transfer.size(); ++i) {
                // Comparing an index with an empty optional gives != true and == false, so a case
                // without lost or repeated feeds each packet once.
                if (i != c.lost)
                    unit.Feed(transfer[i]);
                if (i == c.repeated)
                    unit.Feed(transfer[i]);
            }
        } else if (text.rfind("resume ", 0) == 0) {
            const long offset = std::stol(text.substr(7));
            for (const Bytes& packet : transfer)
                if ((packet[1] | packet[2] << 8 | packet[3] << 16 | packet[4] << 24) >= offset)
                    unit.Feed(packet);
        }
    });
    Send("get f\n" + PathOf("out"));
    EXPECT_EQ(Client().back(), kDone);
    const std::string got = ReadFile("out");
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    const auto writes = device.Writes();
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const Bytes& w) { return StartsWithText(w, "resume "); }),
              c.resumes);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, WandraCdcGetTest,
    ::testing::Values(CdcGetCase{"lost_packet", 110, 8, std::nullopt, 1},
                      CdcGetCase{"lost_packet_before_more_than_a_flush", WandraDevice::kMaxFlushReads + 110, 8,
                                 std::nullopt, 1},
                      CdcGetCase{"repeated_packet", 110, std::nullopt, 8, 0}),
    [](const ::testing::TestParamInfo<CdcGetCase>& info) { return std::string(info.param.name); });

TEST_F(WandraDeviceTest, CdcGetThatStopsReceivingClosesItsFileAndFails)
{
    auto& device = Make(true);
    const auto transfer = GetTransfer("f", PatternData(1000));
    device.SetResponder([transfer](ScriptedWandra& unit, const Bytes& written) {
        // Only five packets are ever sent, so the get stops receiving and must fail.
        if (Text(written).rfind("get \"", 0) == 0)
            for (std::size_t i = 0; i < 5; ++i)
                unit.Feed(transfer[i]);
    });
    Send("get f\n" + PathOf("out"));
    EXPECT_EQ(Client().back(), kFailed);
    // Closed, so written out: the data of the five packets, less the header.
    const std::string header = "\"f\",1000,";
    // Five packets of 59 bytes, less the 9-character header, give 286 bytes of file data.
    EXPECT_EQ(ReadFile("out"), PatternData(1000).substr(0, 5 * 59 - header.size()));
}

// ---- The device's parser ----

struct VersionCase {
    const char* version;
    bool oldVersionReply;
};
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.version; }


class WandraVersionTest : public WandraDeviceTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(WandraVersionTest, HidParserOpeningRepliesForVersionsBelow191)
{
    // Scale 1.0 replaces SetUp's zero scale, so waits in this test take their full time.
    InstallProtocolSleeper(std::make_shared<RecordingSleeper>(1.0));
    auto& device = Make(false);
    const std::string version = GetParam().version;
    device.SetResponder([version](ScriptedWandra& unit, const Bytes& written) {
        if (Text(written) == "get \":version\"")
            unit.Feed(Reply(version));
    });
    Send("OpenParser");
    const auto writes = device.Writes();
    // Exactly two writes, the version request and open. The version answer decides kOldVersion,
    // which is expected for 190 and not for 191 or 250.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], Command(15, "get \":version\""));
    EXPECT_EQ(writes[1], Command(5, "open"));
    device.Close();
    EXPECT_EQ(CountClient(kOldVersion), GetParam().oldVersionReply ? 1 : 0);
    EXPECT_EQ(CountClient(kNoComm), 0);
    // The read thread keeps the long time-out: an idle unit wakes it only that often.
    EXPECT_EQ(device.ReadTimeouts(), std::vector<int>{WandraDevice::kLongReadTimeout});
}

INSTANTIATE_TEST_SUITE_P(Versions, WandraVersionTest,
                         ::testing::Values(VersionCase{"190", true}, VersionCase{"191", false},
                                           VersionCase{"250", false}));

TEST_F(WandraDeviceTest, HidParserOpeningWithoutAnswerReportsNoCommAndLetsErrorsThrough)
{
    auto& device = Make(false);
    Send("OpenParser");
    // No responder is set, so the version request is never answered and the client hears kNoComm
    // alone.
    EXPECT_EQ(Client(), std::vector<Bytes>{kNoComm});
    // No longer waiting: a late error reply reaches the client.
    device.Feed(Reply("error"));
    EXPECT_TRUE(WaitForClient([](const std::vector<Bytes>& all) { return all.size() == 2; }));
}

TEST_F(WandraDeviceTest, CdcParserOpening)
{
    struct Case {
        const char* name;
        std::vector<Bytes> answers;  // to the version request, then to "open"
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"opened", {Reply("191"), Reply("ok")}, Reply("ok")},
        {"busy", {Reply("191"), Reply("busy")}, Reply("busy")},
        {"no version", {}, kNoComm},
        {"refused", {Reply("191"), Reply("no")}, kNoComm},
    };
    for (const Case& c : cases) {
        ClearClient();
        auto& device = Make(true);
        // Shared, so the responder the device holds feeds each scripted answer once, in order, one
        // per write.
        auto answers = std::make_shared<std::deque<Bytes>>(c.answers.begin(), c.answers.end());
        device.SetResponder([answers](ScriptedWandra& unit, const Bytes&) {
            if (!answers->empty()) {
                unit.Feed(answers->front());
                answers->pop_front();
            }
        });
        Send("OpenParser");
        // ok and busy pass through to the client; a missing version answer or a refusal becomes
        // kNoComm.
        EXPECT_EQ(Client(), std::vector<Bytes>{c.expected}) << c.name;
    }
}

// ---- Secure and unsecure ----

TEST_F(WandraDeviceTest, SecureRunsTheHandshakeOnlyWhenTheUnitAgrees)
{
    struct Case {
        const char* name;
        std::string answer;
        bool handshakeSucceeds;
        bool handshakeRuns;
        Bytes reply;
    };
    const std::vector<Case> cases = {
        {"agreed and secured", "ok", true, true, kDone},
        {"agreed, handshake failed", "ok", false, true, kFailed},
        {"refused", "no", true, false, kFailed},
    };
    for (const Case& c : cases) {
        ClearClient();
        auto& device = Make(true);
        const std::string answer = c.answer;
        device.SetResponder([answer](ScriptedWandra& unit, const Bytes& written) {
            if (Text(written) == "secure")
                unit.Feed(Reply(answer));
        });
        std::atomic<int> runs{0};
        const bool succeeds = c.handshakeSucceeds;
        // The handshake must run with the active flag set; runs counts the calls and must stay 0
        // when the unit refuses.
        device.SetHandshakeRunner([&runs, succeeds](DeviceHandshakeChannel& channel, const std::atomic<bool>& active) {
            ++runs;
            EXPECT_TRUE(active.load());
            if (succeeds)
                channel.SetSecure(true);
            return succeeds;
        });
        Send("secure");
        ASSERT_TRUE(WaitForClient([](const std::vector<Bytes>& all) { return !all.empty(); })) << c.name;
        EXPECT_EQ(Client(), std::vector<Bytes>{c.reply}) << c.name;
        EXPECT_EQ(runs.load(), c.handshakeRuns ? 1 : 0) << c.name;
        // Secure only when the unit agreed and the handshake succeeded.
        EXPECT_EQ(device.GetSecure(), c.handshakeRuns && c.handshakeSucceeds) << c.name;
        EXPECT_EQ(device.Writes().front(), Command(6, "secure")) << c.name;
    }
}

TEST_F(WandraDeviceTest, UnsecureLeavesTheSecureModeAndAsksTheVersion)
{
    auto& device = Make(true);
    device.SetResponder([](ScriptedWandra& unit, const Bytes& written) {
        if (Text(written) == "secure")
            unit.Feed(Reply("ok"));
        if (Text(written) == "get \":version\"")
            unit.Feed(Reply("191"));
    });
    device.SetHandshakeRunner([](DeviceHandshakeChannel& channel, const std::atomic<bool>&) {
        channel.SetSecure(true);
        return true;
    });
    Send("secure");
    ASSERT_TRUE(WaitForClientMessage(kDone));
    ASSERT_TRUE(device.GetSecure());
    const std::size_t before = device.WriteCount();
    ClearClient();
    Send("unsecure");
    EXPECT_FALSE(device.GetSecure());
    const auto writes = device.Writes();
    // Exactly two writes follow: a 64-byte packet with 5 in byte 0 and zeros after it, then the
    // version request.
    ASSERT_EQ(writes.size(), before + 2);
    Bytes leave(64, 0);
    leave[0] = 5;
    EXPECT_EQ(writes[before], leave);
    EXPECT_EQ(writes[before + 1], Command(14, "get \":version\""));
    const auto client = Client();
    ASSERT_EQ(client.size(), 2u);
    EXPECT_EQ(Text(client[0]), "191");
    // The client hears the version answer, then ok with a trailing zero.
    EXPECT_EQ(client[1], (Bytes{0x02, 'o', 'k', 0x00}));
}

TEST_F(WandraDeviceTest, FlushingASecureLinkReadsThroughTheCipher)
{
    auto& device = Make(true);
    ASSERT_TRUE(Secure(device));
    // Taken after securing, so any read made while plain during the pass-through would raise the
    // count.
    const int plainReads = device.PlainReads();
    // Stale bytes before a pass-through are flushed; the link stays secure throughout.
    device.Feed(Reply("stale"));
    device.SetResponder([](ScriptedWandra& unit, const Bytes&) { unit.Feed(Reply("answer")); });
    Send("ls");
    // No plain reads: the stale reply was flushed while the link stayed secure.
    EXPECT_EQ(device.PlainReads(), plainReads);
    EXPECT_EQ(Client().back(), Reply("answer"));
}

// ---- Close ----

// The client sends its next transfer as soon as it hears the device's answer to a put, which on an
// HID unit may come while the put thread is still in its last write: the get must be taken.
TEST_F(WandraGetTest, AGetRightAfterAnHidPutsAnswerIsTaken)
{
    auto& device = Make(false);
    WriteFile("local", PatternData(500));
    const auto transfer = GetTransfer("f", "data");
    device.SetResponder([transfer](ScriptedWandra& unit, const Bytes& written) {
        if (Text(written).rfind("get \"", 0) == 0) {
            for (const Bytes& packet : transfer)
                unit.Feed(packet);
        } else if (written[0] != 0 && !(written[0] & 0x80) && Text(written).rfind("put f,", 0) != 0 &&
                   written.size() == 64 && written[0] <= 63) {
            // The put's last packet: answer, and return from the write only a while later.
            unit.Feed(Reply("put done"));
            // Holding the write back keeps the put thread busy while the client already has the
            // answer and sends the get.
            std::this_thread::sleep_for(100ms);
        }
    });
    Send("put a\n" + PathOf("local") + "\n");
    ASSERT_TRUE(WaitForClientMessage(Reply("put done")));
    Send("get f\n" + PathOf("out"));
    ASSERT_TRUE(WaitForClientMessage(kDone));
    EXPECT_EQ(CountClient(kFailed), 0);
    EXPECT_EQ(ReadFile("out"), "data");
}

// An unplugged unit is closed by its owner: a transfer it cuts short is reported as failed, once.
TEST_F(WandraDeviceTest, CloseDuringATransferTellsTheClientItFailed)
{
    struct Case {
        const char* name;
        bool cdc;
        bool put;
    };
    // Each case starts a transfer, closes mid-way and expects exactly one kFailed and no kDone.
    for (const Case& c : {Case{"hid_put", false, true}, Case{"cdc_put", true, true}, Case{"hid_get", false, false}}) {
        ClearClient();
        auto& device = Make(c.cdc);
        if (c.put) {
            WriteFile("local", PatternData(100000));
            device.SetWriteDelay(1ms);
            Send("put a\n" + PathOf("local") + "\n");
            ASSERT_TRUE(device.WaitForWrites([](const std::vector<Bytes>& w) { return w.size() > 3; })) << c.name;
        } else {
            const auto transfer = GetTransfer("f", PatternData(1000));
            device.SetResponder([transfer](ScriptedWandra& unit, const Bytes& written) {
                if (Text(written).rfind("get \"", 0) == 0)
                    unit.Feed(transfer[0]);
            });
            Send("get f\n" + PathOf("out"));
            ASSERT_TRUE(WaitForClient([](const std::vector<Bytes>& all) { return !all.empty(); })) << c.name;
        }
        device.Close();
        EXPECT_EQ(CountClient(kFailed), 1) << c.name;
        EXPECT_EQ(CountClient(kDone), 0) << c.name;
    }
    // A unit closed while idle reports nothing.
    ClearClient();
    // An idle unit that is closed must send nothing to the client.
    Make(false).Close();
    EXPECT_TRUE(Client().empty());
}

// A client that set up the secure link has gone: its transfers end, the link goes back to plain,
// and nothing of it is sent afterwards for the next client to receive.
TEST_F(WandraDeviceTest, ForgettingTheSecureSessionEndsTheDepartedClientsWork)
{
    auto& device = Make(false);
    ASSERT_TRUE(Secure(device));
    const auto transfer = GetTransfer("f", PatternData(1000));
    device.SetResponder([transfer](ScriptedWandra& unit, const Bytes& written) {
        if (Text(written).rfind("get \"", 0) == 0)
            unit.Feed(transfer[0]);
    });
    Send("get f\n" + PathOf("out"));
    ASSERT_TRUE(WaitForClient([](const std::vector<Bytes>& all) { return all.size() > 1; }));

    device.ForgetSecureSession();
    const std::size_t told = Client().size();
    EXPECT_FALSE(device.GetSecure());
    const auto writes = device.Writes();
    // Forgetting the session is expected to cancel the get with resume -1 and to end with the
    // packet carrying 5 in byte 0, the one that leaves the secure mode.
    EXPECT_NE(std::find(writes.begin(), writes.end(), Command(9, "resume -1")), writes.end());
    Bytes leave(64, 0);
    leave[0] = 5;
    EXPECT_EQ(writes.back(), leave);
    // The rest of the abandoned get is dropped, and no late answer follows: the unit's next
    // reply, which the receiving thread takes after it, is the only message the client gets.
    device.Feed(transfer[1]);
    const Bytes next = Reply("next");
    device.Feed(next);
    ASSERT_TRUE(WaitForClientMessage(next)) << "the reply after the dropped packet never came";
    const auto client = Client();
    // Only next is added; the dropped packet and the cancelled get add nothing.
    EXPECT_EQ(client.size(), told + 1);
    EXPECT_EQ(client.back(), next);
}

TEST_F(WandraDeviceTest, CloseStopsAndJoinsEveryThreadBeforeClosingTheTransport)
{
    auto& device = Make(false);
    WriteFile("local", PatternData(1000000));
    device.SetWriteDelay(1ms);
    device.SetResponder([](ScriptedWandra& unit, const Bytes& written) {
        if (Text(written) == "secure")
            unit.FeedExchangeReply(Reply("ok"));
    });
    std::promise<void> handshakeStarted;
    std::atomic<bool> handshakeEnded{false};
    // The handshake keeps writing until it is told to stop or the channel closes, so Close has a
    // busy handshake thread to stop.
    device.SetHandshakeRunner([&](DeviceHandshakeChannel& channel, const std::atomic<bool>& active) {
        handshakeStarted.set_value();
        while (active && channel.IsOpen()) {
            unsigned char block[64] = {};
            channel.Write(block, 64);
        }
        handshakeEnded = true;
        return false;
    });
    Send("secure");
    ASSERT_EQ(handshakeStarted.get_future().wait_for(5s), std::future_status::ready);
    Send("put a\n" + PathOf("local"));
    // Waits for a put packet marked for continuation, so the put thread is in the middle of its
    // transfer when Close comes.
    ASSERT_TRUE(device.WaitForWrites([](const std::vector<Bytes>& w) {
        return std::any_of(w.begin(), w.end(), [](const Bytes& p) { return p[0] == 0xBF || (p[0] & 0x80); });
    }));
    device.Close();
    EXPECT_TRUE(handshakeEnded);
    EXPECT_EQ(device.Closes(), 1);
    // No transport call was running when CloseDevice came, so every thread had stopped before the
    // transport closed.
    EXPECT_EQ(device.CallsAtClose(), 0);
    // Nothing writes after Close. A write that does not come has no event to wait on: a fixed while.
    const std::size_t after = device.WriteCount();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(device.WriteCount(), after);
}

}  // namespace
