/*
 * Builds count-prefixed message bodies for file transfers and sorts the answer packets it is given
 * into Answer kinds. Put and Get share Transfer, which checks both names and hands the joined text
 * to Word. Read tries fixed byte patterns in a set order, so an earlier pattern wins over a later
 * one that also matches. Only when none matches does it take the text after the first byte, up to
 * a zero, and map a few known words to kinds.
 */
#include "WandraMessages.h"

#include <algorithm>
#include <cstring>

WandraMessages::Bytes WandraMessages::Word(const std::string& text)
{
    // One byte for the count, then the text. For example, "put a\nb" (7 bytes) gives a body of 8
    // bytes with count 7.
    Bytes body(text.size() + 1);
    body[0] = static_cast<uint8_t>(std::min<size_t>(text.size(), 255));
    std::copy(text.begin(), text.end(), body.begin() + 1);
    return body;
}

std::optional<WandraMessages::Bytes> WandraMessages::Transfer(const char* word, const std::string& remote,
                                                              const std::string& localPath)
{
    // The newline separates the remote name from the local path in the body, so neither may hold
    // one.
    if (remote.empty() || remote.size() > kMaxRemoteName || remote.find_first_of("\n\"") != std::string::npos ||
        localPath.empty() || localPath.find('\n') != std::string::npos)
        return std::nullopt;
    // For example, Put("a.txt", "/tmp/a") yields the text "put a.txt\n/tmp/a".
    return Word(std::string(word) + " " + remote + "\n" + localPath);
}

std::optional<WandraMessages::Bytes> WandraMessages::Put(const std::string& remote, const std::string& localPath)
{
    return Transfer("put", remote, localPath);
}

std::optional<WandraMessages::Bytes> WandraMessages::Get(const std::string& remote, const std::string& localPath)
{
    return Transfer("get", remote, localPath);
}

namespace {

// Reads four bytes as a little-endian number; the caller must make sure all four exist.
uint32_t Le32(const uint8_t* data)
{
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 | static_cast<uint32_t>(data[2]) << 16 |
           static_cast<uint32_t>(data[3]) << 24;
}

// Matches an exact prefix. Trailing bytes must all be zero, and they are allowed only when padded
// or when the body is exactly 64 bytes. So "\x02ok" followed by 61 zeros matches even without
// padding.
bool Is(const uint8_t* data, size_t length, const char* expected, size_t expectedLength, bool padded)
{
    if (length < expectedLength || std::memcmp(data, expected, expectedLength) != 0)
        return false;
    // Beyond the expected bytes only zeros: padding, or a packet's unused part.
    return length == expectedLength || ((padded || length == 64) &&
                                        std::all_of(data + expectedLength, data + length, [](uint8_t b) { return b == 0; }));
}

}  // namespace

WandraMessages::Answer WandraMessages::Read(const uint8_t* data, size_t length, bool padded)
{
    Answer answer;
    // Unpadded, only an exact 9-byte body counts. Padded, anything may follow the two numbers. For
    // example, C0 05 00 00 00 0A 00 00 00 gives position 5 and total 10.
    if (length >= 9 && data[0] == 0xC0 && (length == 9 || padded)) {
        answer.kind = Answer::Kind::Progress;
        answer.position = Le32(data + 1);
        answer.total = Le32(data + 5);
        return answer;
    }
    // An unpadded 4-byte 03 'o' 'k' 00 is OldVersion. In a padded body that zero could be padding,
    // so the same bytes followed by more zeros (unless exactly 64 long) fall through to
    // ParserClosed below.
    if (Is(data, length, "\x03ok\0", 4, false)) {
        answer.kind = Answer::Kind::OldVersion;
        return answer;
    }
    // "ok" 0x00 ends the leaving of secure mode.
    if (Is(data, length, "\x02ok", 3, padded) || Is(data, length, "\x02ok\0", 4, false)) {
        answer.kind = Answer::Kind::Done;
        return answer;
    }
    // The literal is split because "\x02er" would read "2e" into the hex escape.
    if (Is(data, length, "\x02" "er", 3, padded) || Is(data, length, "ER\0\0\0", 5, padded)) {
        answer.kind = Answer::Kind::Failed;
        return answer;
    }
    if (Is(data, length, "\x03ok", 3, padded)) {
        answer.kind = Answer::Kind::ParserClosed;
        return answer;
    }
    if (Is(data, length, "\x07noComm", 7, true)) {
        answer.kind = Answer::Kind::NoAnswer;
        return answer;
    }
    // Byte 0 is skipped. A body of one byte or less leaves the text empty and the kind DeviceText.
    if (length > 1) {
        const uint8_t* end = std::find(data + 1, data + length, 0);
        answer.text.assign(data + 1, end);
    }
    // For example, a body of 0x05 "error" 0x00… becomes Failed with text "error", which Describe
    // shows as "failed: error".
    if (answer.text == "ok")
        answer.kind = Answer::Kind::Done;
    else if (answer.text == "error" || answer.text == "stopped")
        answer.kind = Answer::Kind::Failed;
    else if (answer.text == "busy")
        answer.kind = Answer::Kind::Busy;
    return answer;
}

std::string WandraMessages::Answer::Describe() const
{
    switch (kind) {
    case Kind::Progress:
        return "progress " + std::to_string(position) + "/" + std::to_string(total);
    case Kind::Done:
        return "ok";
    case Kind::Failed:
        return text.empty() ? "failed" : "failed: " + text;
    case Kind::ParserClosed:
        return "parser closed";
    case Kind::OldVersion:
        return "ok (device version below 191)";
    case Kind::NoAnswer:
        return "no answer from the device";
    case Kind::Busy:
        return "busy";
    case Kind::DeviceText:
        return "device: " + text;
    }
    // Reached only for a kind value outside the enumerators.
    return "";
}
