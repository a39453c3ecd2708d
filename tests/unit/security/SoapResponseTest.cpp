/*
 * Checks how SoapResponse reads values out of an answer text. ParseHello reads a signed integer
 * inside bridgeHelloResult, and DecodeHex turns hex pairs into bytes. ParseOptional, ParseRequired
 * and ParseStringPair find a tagged element and decode its hex text into a caller's Output. Every
 * decoding case writes into a Buffer prefilled with 0xEE and a negative length, so a test can see
 * the length reported and whether any byte past the capacity was touched. The last test hands
 * SoapResponse only a prefix of a longer string, to check that searching stops at the given size.
 */
#include "shared/security/SoapResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Output target whose bytes start as 0xEE and whose length starts as -7, so an untouched buffer, a
// zero-length result and a write beyond capacity all look different.
struct Buffer {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(512, 0xEE);
    int length = -7;
    // The capacity may be smaller than the 512 bytes allocated, so a write past the capacity lands
    // in bytes the test can still inspect.
    SoapResponse::Output Out(int capacity = 512) { return {bytes.data(), &length, capacity}; }
    // A negative length is clamped to zero, so an untouched length of -7 yields an empty vector
    // instead of an invalid range.
    std::vector<unsigned char> Decoded() const { return {bytes.begin(), bytes.begin() + std::max(length, 0)}; }
};

SoapResponse Of(const std::string& text) { return SoapResponse(text.data(), text.size()); }

TEST(SoapResponseTest, HelloNumber)
{
    // Every failing case expects result to be -1, so ParseHello must overwrite the caller's value
    // even on failure; 99999999999 lies beyond the range of int and must fail rather than wrap.
    const struct {
        const char* answer;
        bool ok;
        int result;
    } cases[] = {
        {"<x><bridgeHelloResult>42</bridgeHelloResult></x>", true, 42},
        {"<bridgeHelloResult>-1</bridgeHelloResult>", true, -1},
        {"<bridgeHelloResult>42", false, -1},               // not closed by '<'
        {"<other>42</other>", false, -1},                    // no element
        {"<bridgeHelloResult></bridgeHelloResult>", false, -1},
        {"<bridgeHelloResult>4x2</bridgeHelloResult>", false, -1},
        {"<bridgeHelloResult>99999999999</bridgeHelloResult>", false, -1},
        {"<bridgeHelloResult>-</bridgeHelloResult>", false, -1},
    };
    for (const auto& c : cases) {
        // 1234 is a sentinel that matches no expected value, so a result left unchanged fails the
        // check.
        int result = 1234;
        EXPECT_EQ(Of(c.answer).ParseHello(&result), c.ok) << c.answer;
        EXPECT_EQ(result, c.result) << c.answer;
    }
}

TEST(SoapResponseTest, HexDecoding)
{
    const struct {
        const char* text;
        std::vector<unsigned char> bytes;
        bool stray;
    } cases[] = {
        {"0aFF", {0x0A, 0xFF}, false},
        {"0af", {0x0A}, false},              // a final single digit is ignored
        {"0a zz 11", {0x0A}, true},          // decoding stops at the first non-hex pair
        {"0ag1", {0x0A}, true},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        Buffer out;
        // stray starts as the opposite of the expected value, so the check proves DecodeHex set it
        // rather than left it alone.
        bool stray = !c.stray;
        const std::string text = c.text;
        // DecodeHex returns true in every case here, including the stray ones; only the stray flag
        // reports that non-hex text was met.
        EXPECT_TRUE(SoapResponse::DecodeHex(text.data(), text.size(), out.Out(), &stray)) << c.text;
        EXPECT_EQ(out.Decoded(), c.bytes) << c.text;
        EXPECT_EQ(stray, c.stray) << c.text;
    }
}

TEST(SoapResponseTest, ResultsThatDoNotFitFailWithoutOverrun)
{
    // 1026 hex characters would decode to 513 bytes, one more than the 512-byte capacity, so the
    // parse must fail with the length at the 512 bytes written.
    const std::string text = "<requestSolvaneKeyResult>" + std::string(1026, 'a') + "</requestSolvaneKeyResult>";
    Buffer out;
    EXPECT_FALSE(Of(text).ParseOptional("<requestSolvaneKeyResult>", out.Out()));
    EXPECT_EQ(out.length, 512);
    Buffer small;
    // Three decoded bytes against a capacity of 2 must fail, and byte 2 keeping 0xEE shows nothing
    // was written past the capacity.
    EXPECT_FALSE(Of("<r>010203</r>").ParseRequired("<r>", small.Out(2)));
    EXPECT_EQ(small.bytes[2], 0xEE);
    Buffer exact;
    // 1024 characters decode to exactly 512 bytes, so a result equal to the capacity succeeds.
    EXPECT_TRUE(Of("<r>" + std::string(1024, 'b') + "</r>").ParseRequired("<r>", exact.Out()));
    EXPECT_EQ(exact.length, 512);
}

TEST(SoapResponseTest, SingleResultRules)
{
    // ParseOptional succeeds on every row, writing length 0 whenever there is nothing it can
    // decode; ParseRequired succeeds only where at least one byte decodes.
    const struct {
        const char* answer;
        bool optional;   // ParseOptional
        bool required;   // ParseRequired
        int length;
    } cases[] = {
        {"<r>0aff</r>", true, true, 2},
        {"<r></r>", true, false, 0},        // empty: success only where the element may be missing
        {"<r>a</r>", true, false, 0},       // one character
        {"<x>0aff</x>", true, false, 0},    // missing element
        {"<r>0aff", true, true, 2},         // truncated answer: text runs to the end
        {"", true, false, 0},
    };
    for (const auto& c : cases) {
        Buffer optional;
        EXPECT_EQ(Of(c.answer).ParseOptional("<r>", optional.Out()), c.optional) << c.answer;
        EXPECT_EQ(optional.length, c.length) << c.answer;
        Buffer required;
        EXPECT_EQ(Of(c.answer).ParseRequired("<r>", required.Out()), c.required) << c.answer;
    }
}

TEST(SoapResponseTest, StringPairRules)
{
    // Both strings must come after the result tag inside the answer. Where the second string is
    // missing, the first length is still written as 2, and the second is written as 0, although
    // the call fails.
    const struct {
        const char* answer;
        bool bridgeUser;  // second text must end at '<'
        bool mirava;      // each text needs two characters
        int length1;
        int length2;
    } cases[] = {
        {"<R><string>0102</string><string>0a</string></R>", true, true, 2, 1},
        {"<R><string>0102</string><string>0a", false, true, 2, 1},
        {"<R><string>0102</string></R>", false, false, 2, 0},
        {"<R><string></string><string></string></R>", true, false, 0, 0},
        {"<string>0102</string><string>0a</string><R>", false, false, 0, 0},  // strings before the result
        {"<X><string>0102</string><string>0a</string></X>", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        Buffer a, b;
        EXPECT_EQ(Of(c.answer).ParseStringPair("<R>", a.Out(), b.Out(), false), c.bridgeUser) << c.answer;
        EXPECT_EQ(a.length, c.length1) << c.answer;
        EXPECT_EQ(b.length, c.length2) << c.answer;
        Buffer m, n;
        EXPECT_EQ(Of(c.answer).ParseStringPair("<R>", m.Out(), n.Out(), true), c.mirava) << c.answer;
    }
}

TEST(SoapResponseTest, ReadsOnlyTheGivenBytes)
{
    // The tag continues past the end of the buffer: it must not be found there.
    const std::string text = "<r>0a</r><requestSess";
    const std::string full = text + "ionKeyResult>ff";
    Buffer out;
    // Only text.size() bytes belong to the response, so the tag whose rest lies beyond them must
    // not match; a missing element is allowed, hence success with length 0.
    EXPECT_TRUE(SoapResponse(full.data(), text.size()).ParseOptional("<requestSessionKeyResult>", out.Out()));
    EXPECT_EQ(out.length, 0);
}

}  // namespace
