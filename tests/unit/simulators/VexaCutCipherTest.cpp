// The simulated cutter's own cut-command cipher and key-file reading, checked against published and
// independently computed XXTEA vectors and against the bridge's Encryptor and key-file parser.
#include "VexaCutDecoder.h"
#include "VexaCutKeys.h"
#include "VexaXxtea.h"

#include "TestPaths.h"

#include "shared/common/Settings.h"
#include "shared/cutting/CutCipherKeys.h"
#include "shared/cutting/Encryptor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

// One known-answer case: a name for the test, a four-word key, and the plain and cipher words.
struct XxteaVector {
    const char* name;
    uint32_t key[4];
    std::vector<uint32_t> plain;
    std::vector<uint32_t> cipher;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const XxteaVector& vector, std::ostream* out) { *out << vector.name; }

class VexaXxteaKnownAnswer : public testing::TestWithParam<XxteaVector> {};

TEST_P(VexaXxteaKnownAnswer, DecryptsToThePlainWords)
{
    const XxteaVector& vector = GetParam();
    // Decrypt works in place, so the cipher words are copied first.
    std::vector<uint32_t> words = vector.cipher;
    VexaXxtea::Decrypt(words.data(), words.size(), vector.key);
    EXPECT_EQ(words, vector.plain);
}

// The two-word vector under the zero key is the published one; the three-word vectors were computed
// with a separate JavaScript implementation of the cipher.
INSTANTIATE_TEST_SUITE_P(
    Vectors, VexaXxteaKnownAnswer,
    testing::Values(
        XxteaVector{"PublishedZero", {0, 0, 0, 0}, {0, 0}, {0x053704abu, 0x575d8c80u}},
        XxteaVector{"ZeroKey", {0, 0, 0, 0}, {0x444a5551u, 0x47564552u, 8}, {0x2a468537u, 0x24dba79cu, 0x939453dbu}},
        XxteaVector{"CountingKey",
                    {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u},
                    {0x79566d65u, 0x6f525861u, 8},
                    {0xedfdb526u, 0x75373bfcu, 0x5e0f29d2u}},
        XxteaVector{"AllOnesKey",
                    {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
                    {0x30563359u, 0x79564764u, 8},
                    {0xc560f68eu, 0x18e7f021u, 0x87356ccfu}},
        XxteaVector{"MixedKey",
                    {0x9e3779b9u, 0x00000001u, 0x80000000u, 0x7fffffffu},
                    {0x70353261u, 0x68556d5au, 8},
                    {0x3ff6dc5eu, 0x3d308285u, 0xd73bc4e0u}},
        XxteaVector{"CountingKeyOtherBlock",
                    {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u},
                    {0x68786d59u, 0x3d55475au, 8},
                    {0x71b51004u, 0x1b65189au, 0x5f8c52a4u}}),
    [](const testing::TestParamInfo<XxteaVector>& info) { return std::string(info.param.name); });

TEST(VexaCutDecoderCrossCheck, ReadsEveryCommandTheBridgesEncryptorMakes)
{
    // A fixed seed keeps the 20 key sets and 2000 commands the same on every run.
    std::mt19937 random(20240611);
    for (int keySet = 0; keySet < 20; ++keySet) {
        auto keys = std::make_shared<CutCipherKeys::Words>();
        for (auto& word : *keys)
            word = random();
        const VexaCutDecoder decoder(*keys);
        for (int command = 0; command < 100; ++command) {
            // Types range over 0 to CurveEnd, and coordinates stay below the encryptor's plausible
            // limit.
            const auto type = static_cast<Encryptor::CutType>(random() % (Encryptor::CurveEnd + 1));
            const unsigned int x = random() % Encryptor::kPlausibleLimit;
            const unsigned int y = random() % Encryptor::kPlausibleLimit;
            unsigned int words[3];
            if (!Encryptor(type, x, y, keys).EncryptIt(words))
                continue;  // no unambiguous block exists; the bridge does not send it as a plain cut
            // The three words are laid out little-endian into 12 bytes: byte i is byte i % 4 of
            // word i / 4, so byte 5 is bits 8–15 of word 1.
            uint8_t cipher[12];
            for (int i = 0; i < 12; ++i)
                cipher[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
            const auto decoded = decoder.Decode(cipher);
            ASSERT_TRUE(decoded) << "key set " << keySet << ", type " << type << " (" << x << ", " << y << ")";
            // The decoded command must match type, x and y exactly, with the last field false.
            EXPECT_EQ(*decoded, (VexaCutCommand{type, x, y, false}));
        }
    }
}

struct KeyFileCase {
    const char* name;
    std::string text;
    bool valid;
};

// Empty when the development settings cannot be read, which the case then reports as refused.
std::string DevKeyFileText()
{
    Settings settings;
    std::string error;
    if (!settings.LoadFile(testpaths::DevSettingsFile(), error))
        return "";
    // The path comes from the cut-key setting. A file that cannot be opened reads as empty text,
    // which both parsers refuse.
    std::ifstream file(settings.GetPath(CutCipherKeys::kSetting));
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Builds count lines of the same four words, each ending in a newline. The default line mixes
// upper- and lower-case hex.
std::string KeyLines(int count, const std::string& line = "0123abcd 4567EF01 89abcdef 00000000")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

void PrintTo(const KeyFileCase& c, std::ostream* out) { *out << c.name; }

class VexaKeyFile : public testing::TestWithParam<KeyFileCase> {};

// The machine reads the key file as the bridge does: both accept the same files and find the same
// keys in them.
TEST_P(VexaKeyFile, AgreesWithTheBridgesParser)
{
    const KeyFileCase& c = GetParam();
    std::string simulatorError;
    const auto simulatorKeys = VexaCutKeys::Parse(c.text, simulatorError);
    CutCipherKeys::Words bridgeKeys{};
    std::string bridgeError;
    const bool bridgeValid = CutCipherKeys::Parse(c.text, bridgeKeys, bridgeError);

    EXPECT_EQ(simulatorKeys.has_value(), c.valid) << simulatorError;
    EXPECT_EQ(bridgeValid, c.valid) << bridgeError;
    // Keys are compared only when both parsers accepted the file; refusals are checked on their
    // own above.
    if (simulatorKeys && bridgeValid) {
        EXPECT_EQ(*simulatorKeys, bridgeKeys);
    }
}

// A valid file holds exactly eight lines of four words, each exactly eight hex digits in either
// case. Comments, blank or whitespace-only lines, tabs and a missing final newline are allowed; 7
// or 9 lines, 3 or 5 words, 7- or 9-digit words, non-hex and signed words are refused.
INSTANTIATE_TEST_SUITE_P(
    Files, VexaKeyFile,
    testing::Values(KeyFileCase{"Development", DevKeyFileText(), true},
                    KeyFileCase{"CommentsBlankLinesAndTabs",
                                "# keys\n\n" + KeyLines(4, "00000001\t00000002 00000003  00000004") + "   \n" +
                                    KeyLines(4, "FFFFFFFF ffffffff 0000000a A0000000"),
                                true},
                    KeyFileCase{"NoLineEndAtTheEnd", KeyLines(7) + "11111111 22222222 33333333 44444444", true},
                    KeyFileCase{"SevenKeys", KeyLines(7), false},
                    KeyFileCase{"NineKeys", KeyLines(9), false},
                    KeyFileCase{"ThreeWords", KeyLines(7) + "11111111 22222222 33333333\n", false},
                    KeyFileCase{"FiveWords", KeyLines(7) + KeyLines(1, "1 2 3 4 5"), false},
                    KeyFileCase{"ShortWord", KeyLines(7) + "1111111 22222222 33333333 44444444\n", false},
                    KeyFileCase{"LongWord", KeyLines(7) + "111111111 22222222 33333333 44444444\n", false},
                    KeyFileCase{"NotHex", KeyLines(7) + "1111111g 22222222 33333333 44444444\n", false},
                    KeyFileCase{"SignedWord", KeyLines(7) + "-1111111 22222222 33333333 44444444\n", false},
                    KeyFileCase{"Empty", "", false}),
    [](const testing::TestParamInfo<KeyFileCase>& info) { return std::string(info.param.name); });

TEST(VexaKeyFileReading, NamesAFileThatCannotBeRead)
{
    std::string error;
    // The error text names the path that could not be read.
    EXPECT_FALSE(VexaCutKeys::ReadFile("/nonexistent/cut-keys.txt", error));
    EXPECT_NE(error.find("/nonexistent/cut-keys.txt"), std::string::npos) << error;
}

}  // namespace
