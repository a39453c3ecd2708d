#include "Announcement.h"
#include "ClientLogin.h"
#include "ClientSession.h"
#include "OpenSslReference.h"
#include "ServicedBridgeTest.h"
#include "SessionBodyChannel.h"
#include "WandraMessages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using Kind = WandraMessages::Answer::Kind;
using namespace std::chrono_literals;

// Generous: a loaded machine, or one running the bridge under a sanitizer, moves a megabyte slowly.
constexpr auto kFrameTimeout = 60s;
constexpr uint8_t kIndex = 0;
constexpr size_t kLargeFile = 1 << 20;
// Large enough that the transfer is still running when the unplug, sent at its first progress
// message, arrives, on a loaded machine too.
constexpr size_t kUnplugFile = 4 << 20;

enum class Link { Cdc, Hid };

// Test names and messages show the link by name.
void PrintTo(Link link, std::ostream* out) { *out << (link == Link::Cdc ? "CDC" : "HID"); }

std::string PlugCommand(Link link) { return link == Link::Cdc ? "plug wandra cdc W1" : "plug wandra hid W1"; }

// Bytes from a seeded generator: no period a dropped, repeated or shifted packet could hide in.
Bytes Content(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes content(length);
    for (auto& byte : content)
        byte = static_cast<uint8_t>(generator());
    return content;
}

std::string Sha256Hex(const Bytes& content)
{
    std::ostringstream hex;
    for (const uint8_t byte : reference::Sha256(content))
        hex << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
    return hex.str();
}

// What reached the client for the designer while the test waited.
struct Seen {
    int progress = 0;
    uint32_t total = 0;  // of the last progress message
    std::vector<WandraMessages::Answer> answers;  // all but progress, in order
    int added = 0;                                // 'D' announcements of the designer
    int removed = 0;

    bool Ended() const
    {
        if (answers.empty())
            return false;
        const Kind last = answers.back().kind;
        return last == Kind::Done || last == Kind::Failed || last == Kind::NoAnswer;
    }
    bool Failed() const
    {
        for (const auto& answer : answers)
            if (answer.kind == Kind::Failed)
                return true;
        return false;
    }
    std::string Describe() const
    {
        std::string text = std::to_string(progress) + " progress, added " + std::to_string(added) + ", removed " +
                           std::to_string(removed) + ", answers:";
        for (const auto& answer : answers)
            text += " [" + answer.Describe() + "]";
        return text;
    }
};

// The daemon started by the design client, on the simulated web service and a simulated handheld
// designer, with protocol times scaled down; the client has logged in, so everything it exchanges
// with the designer goes through the session cipher.
class WandraTransferTest : public ServicedBridgeTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ServicedBridgeTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(ConnectClient());
        ASSERT_EQ(LogIn(m_client, m_session, 7, kFrameTimeout), LoginOutcome::Authenticated);
    }

    // Plugs the designer and waits until the client has been told it is ready.
    void Plug(Link link)
    {
        ASSERT_EQ(m_bridge.Control().Command(PlugCommand(link)), "ok");
        Seen seen;
        ASSERT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.added > 0; })) << seen.Describe();
    }

    void Unplug() { ASSERT_EQ(m_bridge.Control().Command("unplug wandra"), "ok"); }

    std::string LocalPath(const std::string& name) const { return m_bridge.Dir() + "/" + name; }

    std::string WriteLocal(const std::string& name, const Bytes& content) const
    {
        const std::string path = LocalPath(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                    static_cast<std::streamsize>(content.size()));
        return path;
    }

    void SendToDesigner(const Bytes& message)
    {
        ASSERT_TRUE(m_channel.SendBody(clientframing::DeviceBody(kIndex, message)));
    }
    void StartPut(const std::string& localPath, const std::string& remote)
    {
        const auto message = WandraMessages::Put(remote, localPath);
        ASSERT_TRUE(message);
        SendToDesigner(*message);
    }
    void StartGet(const std::string& remote, const std::string& localPath)
    {
        const auto message = WandraMessages::Get(remote, localPath);
        ASSERT_TRUE(message);
        SendToDesigner(*message);
    }

    // Reads until `enough` holds; false when a frame did not come in time first.
    bool ReadUntil(Seen& seen, const std::function<bool(const Seen&)>& enough)
    {
        while (!enough(seen)) {
            const auto body = m_channel.ReadBody(kFrameTimeout);
            if (!body || body->empty())
                return false;
            Take(*body, seen);
        }
        return true;
    }

    // Reads a transfer's messages up to its final answer, which must be "ok".
    void Transfer(Seen& seen)
    {
        ASSERT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.Ended(); })) << seen.Describe();
        EXPECT_EQ(seen.answers.back().kind, Kind::Done) << seen.Describe();
    }

    void Put(const std::string& localPath, const std::string& remote, Seen& seen)
    {
        ASSERT_NO_FATAL_FAILURE(StartPut(localPath, remote));
        Transfer(seen);
    }

    void Get(const std::string& remote, const std::string& localPath, Seen& seen)
    {
        ASSERT_NO_FATAL_FAILURE(StartGet(remote, localPath));
        Transfer(seen);
    }

    // The designer's files: name -> "SIZE SHA256".
    std::map<std::string, std::string> StoredFiles()
    {
        std::string status;
        const auto lines = m_bridge.Control().CommandLines("wandra-files", status);
        EXPECT_EQ(status.rfind("ok ", 0), 0u) << status;
        std::map<std::string, std::string> files;
        for (const std::string& line : lines) {
            const auto space = line.find(' ');
            files[line.substr(0, space)] = line.substr(space + 1);
        }
        return files;
    }

    static std::string SizeAndHash(const Bytes& content) { return std::to_string(content.size()) + " " + Sha256Hex(content); }

    // Puts content through the daemon and checks that the designer stored it whole.
    void PutAndCheck(const Bytes& content, const std::string& remote)
    {
        Seen seen;
        Put(WriteLocal(remote + ".local", content), remote, seen);
        EXPECT_EQ(StoredFiles()[remote], SizeAndHash(content));
    }

    SessionBodyChannel m_channel{m_client, m_session};

private:
    static void Take(const Bytes& body, Seen& seen)
    {
        if (body[0] == 0xFF) {
            const auto announcement = Announcement::Parse(body.data(), body.size(), true);
            if (announcement && announcement->deviceIndex == kIndex) {
                seen.added += announcement->IsAddedAt(kIndex, Announcement::kHandheldDesignerType) ? 1 : 0;
                seen.removed += announcement->kind == Announcement::Kind::Removed ? 1 : 0;
            }
            return;
        }
        if (body[0] != kIndex || body.size() < 2)
            return;
        const auto answer = WandraMessages::Read(body.data() + 1, body.size() - 1, true);
        if (answer.kind == Kind::Progress) {
            ++seen.progress;
            seen.total = answer.total;
            return;
        }
        seen.answers.push_back(answer);
    }
};

class WandraLinkTest : public WandraTransferTest, public testing::WithParamInterface<Link> {
protected:
    void SetUp() override
    {
        WandraTransferTest::SetUp();
        if (!HasFatalFailure())
            Plug(GetParam());
    }
};

TEST_P(WandraLinkTest, MegabyteGoesToTheDesignerAndComesBackByteForByte)
{
    const Bytes content = Content(kLargeFile, 1);
    Seen put;
    Put(WriteLocal("design.bin", content), "design.bin", put);
    EXPECT_GT(put.progress, 1) << put.Describe();
    EXPECT_EQ(put.total, content.size());
    EXPECT_EQ(StoredFiles()["design.bin"], SizeAndHash(content));

    Seen get;
    const std::string back = LocalPath("back.bin");
    Get("design.bin", back, get);
    EXPECT_GT(get.progress, 1) << get.Describe();
    EXPECT_EQ(get.total, content.size());
    EXPECT_TRUE(reference::ReadFileBytes(back) == content);
}

TEST_P(WandraLinkTest, GetWithADroppedPacketResumesAndYieldsTheSameFile)
{
    const Bytes content = Content(kLargeFile, 2);
    ASSERT_NO_FATAL_FAILURE(PutAndCheck(content, "drop.bin"));
    ASSERT_EQ(m_bridge.Control().Command("wandra-drop-packet 40"), "ok");
    Seen get;
    const std::string back = LocalPath("drop-back.bin");
    Get("drop.bin", back, get);
    EXPECT_TRUE(reference::ReadFileBytes(back) == content);
}

// The plug is pulled once the transfer is under way: the client hears that the designer is gone and
// that the transfer failed, the daemon carries on, and the designer plugged in again is announced
// and takes a put.
enum class Direction { Put, Get };

void PrintTo(Direction direction, std::ostream* out) { *out << (direction == Direction::Put ? "put" : "get"); }

class WandraUnplugTest : public WandraTransferTest, public testing::WithParamInterface<std::tuple<Link, Direction>> {
};

TEST_P(WandraUnplugTest, UnplugMidTransferFailsItAndTheReplugWorks)
{
    const auto [link, direction] = GetParam();
    ASSERT_NO_FATAL_FAILURE(Plug(link));
    const Bytes content = Content(kUnplugFile, 3);
    const std::string local = WriteLocal("design.bin", content);
    if (direction == Direction::Get) {
        Seen put;
        Put(local, "design.bin", put);
        ASSERT_FALSE(HasFailure());
        ASSERT_NO_FATAL_FAILURE(StartGet("design.bin", LocalPath("back.bin")));
    } else {
        ASSERT_NO_FATAL_FAILURE(StartPut(local, "design.bin"));
    }
    Seen seen;
    ASSERT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.progress > 0 || s.Ended(); })) << seen.Describe();
    ASSERT_FALSE(seen.Ended()) << "the transfer ended before the unplug: " << seen.Describe();
    Unplug();
    EXPECT_TRUE(ReadUntil(seen, [](const Seen& s) { return s.removed > 0 && s.Failed(); })) << seen.Describe();
    // The exit status, should the daemon have ended.
    ASSERT_EQ(m_bridge.Process().WaitExit(0ms), std::nullopt);

    ASSERT_NO_FATAL_FAILURE(Plug(link));
    PutAndCheck(Content(1000, 4), "small.bin");
}

std::string LinkName(Link link) { return link == Link::Cdc ? "Cdc" : "Hid"; }

INSTANTIATE_TEST_SUITE_P(Links, WandraLinkTest, testing::Values(Link::Cdc, Link::Hid),
                         [](const testing::TestParamInfo<Link>& info) { return LinkName(info.param); });

INSTANTIATE_TEST_SUITE_P(
    Links, WandraUnplugTest,
    testing::Combine(testing::Values(Link::Cdc, Link::Hid), testing::Values(Direction::Put, Direction::Get)),
    [](const testing::TestParamInfo<std::tuple<Link, Direction>>& info) {
        return LinkName(std::get<0>(info.param)) + (std::get<1>(info.param) == Direction::Put ? "Put" : "Get");
    });

// "secure" runs the handshake with the keys the web service made for the unit; the put then
// travels through the link's CTR cipher, and after "unsecure" the link is plain again.
TEST_F(WandraTransferTest, CdcPutThroughTheSecureLinkThenPlainAgain)
{
    ASSERT_NO_FATAL_FAILURE(Plug(Link::Cdc));
    Seen secure;
    ASSERT_NO_FATAL_FAILURE(SendToDesigner(WandraMessages::Word("secure")));
    ASSERT_TRUE(ReadUntil(secure, [](const Seen& s) { return s.Ended(); })) << secure.Describe();
    ASSERT_EQ(secure.answers.back().kind, Kind::Done) << secure.Describe();

    ASSERT_NO_FATAL_FAILURE(PutAndCheck(Content(kLargeFile, 5), "secret.bin"));

    // The version the daemon asks for on the plain link comes first, then 0x02 "ok" 0x00 (under
    // the session cipher its zero cannot be told from padding).
    Seen unsecure;
    ASSERT_NO_FATAL_FAILURE(SendToDesigner(WandraMessages::Word("unsecure")));
    ASSERT_TRUE(ReadUntil(unsecure, [](const Seen& s) { return s.Ended(); })) << unsecure.Describe();
    ASSERT_EQ(unsecure.answers.size(), 2u) << unsecure.Describe();
    EXPECT_EQ(unsecure.answers[0].text, "191");
    EXPECT_EQ(unsecure.answers[1].kind, Kind::Done);

    PutAndCheck(Content(5000, 6), "plain.bin");
}

}  // namespace
