/*
 * Static helpers that read and write the little-endian fields, build the machine's answers and
 * parse a cut command's point.
 */
#include "MiravaSimMessage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

uint32_t MiravaSimMessage::Le32(const uint8_t* at)
{
    // Example: bytes 30 00 00 00 read as 48.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

void MiravaSimMessage::PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool MiravaSimMessage::Answered(uint32_t code)
{
    // Codes in this list get no answer; every other code does.
    static const uint32_t kUnanswered[] = {5, 6, 11, 14, 17, 24, 29};
    return std::find(std::begin(kUnanswered), std::end(kUnanswered), code) == std::end(kUnanswered);
}

MiravaSimMessage::Bytes MiravaSimMessage::Answer(uint32_t code, uint32_t status)
{
    // Bytes 8 to 11 stay zero; the count of 8 covers bytes 8 to 15.
    Bytes answer(16, 0);
    PutLe32(answer.data(), code);
    PutLe32(answer.data() + 4, 8);
    PutLe32(answer.data() + 12, status);
    return answer;
}

MiravaSimMessage::Bytes MiravaSimMessage::VersionAnswer(const std::string& text)
{
    // Example: a 5-character text gives a 17-byte answer with a count of 9, four zero bytes plus
    // the text.
    Bytes answer(12 + text.size(), 0);
    PutLe32(answer.data(), kVersion);
    PutLe32(answer.data() + 4, static_cast<uint32_t>(4 + text.size()));
    std::copy(text.begin(), text.end(), answer.begin() + 12);
    return answer;
}

std::optional<std::pair<int64_t, int64_t>> MiravaSimMessage::CutPoint(const uint8_t* payload, size_t length)
{
    // Only the text before the first NUL is parsed; a payload with no NUL gives nothing.
    const auto* end = static_cast<const uint8_t*>(std::memchr(payload, 0, length));
    if (end == nullptr)
        return std::nullopt;
    const std::string text(payload, end);
    char* after = nullptr;
    const double x = std::strtod(text.c_str(), &after);
    // The first number must be followed by exactly one space. Example: "12.5 -3.25" gives (12500,
    // -3250).
    if (after == text.c_str() || *after != ' ')
        return std::nullopt;
    const char* second = after + 1;
    const double y = std::strtod(second, &after);
    // Thousandths must fit the record's 64-bit coordinates.
    const double limit = 9e15;
    if (after == second || *after != '\0' || !std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > limit ||
        std::fabs(y) > limit)
        return std::nullopt;
    return std::make_pair(static_cast<int64_t>(std::llround(x * 1000)), static_cast<int64_t>(std::llround(y * 1000)));
}
