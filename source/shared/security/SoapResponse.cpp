/*
 * Reads results by searching the answer bytes rather than parsing XML. Find locates a tag and
 * bounds its text at the next '<', and Decode passes that text to DecodeHex, which fills the
 * caller's Output. Each Parse method first zeroes its output lengths, or sets the hello result to
 * -1, before any search.
 */
#include "shared/security/SoapResponse.h"

#include <climits>
#include <cstring>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// A null answer gets size 0, so every search on it finds nothing.
SoapResponse::SoapResponse(const char* data, size_t size) : m_data(data), m_size(data != nullptr ? size : 0) {}

SoapResponse::Text SoapResponse::Find(const char* tag, size_t from) const
{
    Text text;
    const size_t tagLength = std::strlen(tag);
    // The test order keeps m_size - from from wrapping below zero; an empty tag never matches.
    if (from > m_size || tagLength == 0 || m_size - from < tagLength)
        return text;
    for (size_t at = from; at + tagLength <= m_size; ++at) {
        if (std::memcmp(m_data + at, tag, tagLength) != 0)
            continue;
        text.found = true;
        text.begin = at + tagLength;
        const void* bracket = std::memchr(m_data + text.begin, '<', m_size - text.begin);
        text.closed = bracket != nullptr;
        // For the answer <a>12</a> and tag <a>: begin is 3, the '<' at 5 makes end 5, and Length
        // is 2.
        text.end = bracket != nullptr ? static_cast<size_t>(static_cast<const char*>(bracket) - m_data) : m_size;
        return text;
    }
    return text;
}

void SoapResponse::Reset(Output output)
{
    if (output.length != nullptr)
        *output.length = 0;
}

bool SoapResponse::DecodeHex(const char* text, size_t length, Output output, bool* stray)
{
    if (stray != nullptr)
        *stray = false;
    // A null buffer is allowed only with capacity 0, so only an empty result fits it.
    if (output.length == nullptr || (output.data == nullptr && output.capacity > 0))
        return false;
    *output.length = 0;
    // Only whole pairs are read: for abc the byte 0xab is written and the c is ignored.
    for (size_t i = 0; i + 1 < length; i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        // A non-hex character ends decoding with success, keeping the bytes already written: 0aZZ
        // gives the one byte 0x0a.
        if (high < 0 || low < 0) {
            if (stray != nullptr)
                *stray = true;
            return true;
        }
        // With capacity 512, a 513th pair fails the decode with the length left at 512.
        if (*output.length >= output.capacity)
            return false;
        output.data[(*output.length)++] = static_cast<unsigned char>(high << 4 | low);
    }
    if (stray != nullptr && length % 2 == 1 && HexValue(text[length - 1]) < 0)
        *stray = true;
    return true;
}

bool SoapResponse::Decode(const Text& text, Output output) const
{
    return DecodeHex(m_data + text.begin, text.Length(), output, nullptr);
}

bool SoapResponse::ParseHello(int* result) const
{
    if (result == nullptr)
        return false;
    *result = -1;
    const Text text = Find("<bridgeHelloResult>", 0);
    if (!text.found || !text.closed || text.Length() == 0)
        return false;
    size_t at = text.begin;
    const bool negative = m_data[at] == '-';
    if (negative || m_data[at] == '+')
        ++at;
    if (at == text.end)
        return false;
    long long number = 0;
    for (; at < text.end; ++at) {
        const char c = m_data[at];
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
        // The bound lets -2147483648 through; a positive 2147483648 is refused once the sign is
        // applied.
        if (number > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    number = negative ? -number : number;
    if (number > INT_MAX)
        return false;
    *result = static_cast<int>(number);
    return true;
}

bool SoapResponse::ParseStringPair(const char* resultTag, Output first, Output second, bool requireTwoChars) const
{
    Reset(first);
    Reset(second);
    const Text result = Find(resultTag, 0);
    if (!result.found)
        return false;
    const Text one = Find("<string>", result.begin);
    if (!one.found || !Decode(one, first))
        return false;
    // The search resumes at the end of the first text, so the same <string> cannot be found twice.
    const Text two = Find("<string>", one.end);
    if (!two.found || !Decode(two, second))
        return false;
    if (requireTwoChars)
        return one.Length() >= 2 && two.Length() >= 2;
    return two.closed;
}

bool SoapResponse::ParseOptional(const char* resultTag, Output output) const
{
    Reset(output);
    const Text text = Find(resultTag, 0);
    // A missing element succeeds with length 0; a present one succeeds even if its text holds no
    // hex.
    return !text.found || Decode(text, output);
}

bool SoapResponse::ParseRequired(const char* resultTag, Output output) const
{
    Reset(output);
    const Text text = Find(resultTag, 0);
    // A one-character text decodes to nothing and then fails the length test.
    return text.found && Decode(text, output) && text.Length() >= 2;
}
