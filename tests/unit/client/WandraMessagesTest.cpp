/*
 * Tests WandraMessages, which builds length-prefixed command and transfer messages and classifies
 * raw answer bytes into Answer kinds. Progress answers also carry a position and a total. Word,
 * Put and Get are checked for their byte layout and their refused arguments, and Read is checked
 * over a table of answer bodies.
 */
#include "WandraMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = WandraMessages::Bytes;
using Kind = WandraMessages::Answer::Kind;

// Builds a 64-byte device packet: a leading length byte, then the text, then zero padding.
Bytes Packet(const std::string& text)
{
    Bytes packet(64, 0);
    packet[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), packet.begin() + 1);
    return packet;
}

TEST(WandraMessagesTest, BuildsWordsAndTransfers)
{
    EXPECT_EQ(WandraMessages::Word("OpenParser"), Bytes({10, 'O', 'p', 'e', 'n', 'P', 'a', 'r', 's', 'e', 'r'}));
    // The length byte saturates at 255 for a 300-character word.
    EXPECT_EQ(WandraMessages::Word(std::string(300, 'a'))[0], 255);
    const auto put = WandraMessages::Put("a.svg", "/tmp/x");
    ASSERT_TRUE(put);
    EXPECT_EQ(std::string(put->begin() + 1, put->end()), "put a.svg\n/tmp/x");
    // Put's first byte is the length of the text that follows it.
    EXPECT_EQ((*put)[0], put->size() - 1);
    // A 62-character remote name is still accepted; the refused table shows that 63 is not.
    const auto get = WandraMessages::Get(std::string(62, 'n'), "/tmp/y");
    ASSERT_TRUE(get);
    EXPECT_EQ(std::string(get->begin() + 1, get->begin() + 5), "get ");

    struct Case {
        std::string remote, local;
    };
    // Refused: an empty or 63-character remote name, a newline or quote in the remote name, an
    // empty local path, and a newline in the local path. Put and Get share these rules.
    const Case refused[] = {{"", "/a"}, {std::string(63, 'n'), "/a"}, {"a\nb", "/a"}, {"a\"b", "/a"}, {"a", ""}, {"a", "/a\nb"}};
    for (const Case& c : refused) {
        EXPECT_FALSE(WandraMessages::Put(c.remote, c.local)) << c.remote << " " << c.local;
        EXPECT_FALSE(WandraMessages::Get(c.remote, c.local)) << c.remote << " " << c.local;
    }
}

TEST(WandraMessagesTest, ReadsTheAnswers)
{
    struct Case {
        const char* name;
        Bytes body;
        bool padded;
        Kind kind;
    };
    Bytes paddedOk = {0x02, 'o', 'k'};
    // Zero padding out to 16 bytes still reads as done when the padded flag is passed.
    paddedOk.resize(16, 0);
    const Case cases[] = {
        {"done", {0x02, 'o', 'k'}, false, Kind::Done},
        {"done, padded", paddedOk, true, Kind::Done},
        {"secure mode left", {0x02, 'o', 'k', 0x00}, false, Kind::Done},
        {"failed", {0x02, 'e', 'r'}, false, Kind::Failed},
        {"write failed", {'E', 'R', 0, 0, 0}, false, Kind::Failed},
        {"parser closed", {0x03, 'o', 'k'}, false, Kind::ParserClosed},
        {"old version", {0x03, 'o', 'k', 0x00}, false, Kind::OldVersion},
        {"no answer", {0x07, 'n', 'o', 'C', 'o', 'm', 'm', 0x00}, false, Kind::NoAnswer},
        {"device ok", Packet("ok"), false, Kind::Done},
        {"device error", Packet("error"), false, Kind::Failed},
        {"device busy", Packet("busy"), false, Kind::Busy},
        {"device version", Packet("191"), false, Kind::DeviceText},
        {"ok followed by more text is not ok", {0x02, 'o', 'k', 'x'}, false, Kind::DeviceText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WandraMessages::Read(c.body.data(), c.body.size(), c.padded).kind, c.kind);
    }
    const Bytes progress = {0xC0, 0x10, 0x27, 0, 0, 0x40, 0x42, 0x0F, 0};
    const auto answer = WandraMessages::Read(progress.data(), progress.size(), false);
    EXPECT_EQ(answer.kind, Kind::Progress);
    EXPECT_EQ(answer.position, 10000u);
    EXPECT_EQ(answer.total, 1000000u);
    EXPECT_EQ(WandraMessages::Read(progress.data(), 8, false).kind, Kind::DeviceText) << "a cut progress message";
}

}  // namespace
