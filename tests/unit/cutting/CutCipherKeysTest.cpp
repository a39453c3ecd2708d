/*
 * Tests CutCipherKeys, which reads eight lines of four hexadecimal words into a flat Words array.
 * It also installs those keys for Encryptor from the file named by a setting. The tests cover
 * parsing order, malformed files whose errors must not echo key text, and a round trip through the
 * installed development keys.
 */
#include "shared/common/Settings.h"
#include "shared/cutting/CutCipherKeys.h"
#include "shared/cutting/Encryptor.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string KeyLines(int count, const std::string& line = "0123abcd 89ABCDEF 00000000 ffffffff")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

TEST(CutCipherKeysTest, ParsesEightKeyLinesInOrder)
{
    std::string text = "# comment\n\n";
    for (int k = 0; k < 8; ++k)
        text += "0000000" + std::to_string(k) + " 00000010 00000020 0000003" + std::to_string(k) + "\n";
    CutCipherKeys::Words keys{};
    std::string error;
    ASSERT_TRUE(CutCipherKeys::Parse(text, keys, error)) << error;
    EXPECT_EQ(keys[0], 0u);
    EXPECT_EQ(keys[4 * 5], 5u);
    EXPECT_EQ(keys[4 * 5 + 1], 0x10u);
    EXPECT_EQ(keys[4 * 7 + 3], 0x37u);

    ASSERT_TRUE(CutCipherKeys::Parse(KeyLines(8), keys, error)) << error;
    EXPECT_EQ(keys[1], 0x89abcdefu);
}

TEST(CutCipherKeysTest, RejectsMalformedKeyFiles)
{
    // Refused: seven or nine lines, three or five words, seven or nine digits, a non-hex digit, a
    // 0x prefix, and empty text.
    const std::string cases[] = {
        KeyLines(7),
        KeyLines(9),
        KeyLines(8, "0123abcd 89ABCDEF 00000000"),
        KeyLines(8, "0123abcd 89ABCDEF 00000000 ffffffff 00000000"),
        KeyLines(8, "0123abc 89ABCDEF 00000000 ffffffff"),
        KeyLines(8, "0123abcdd 89ABCDEF 00000000 ffffffff"),
        KeyLines(8, "0123abcg 89ABCDEF 00000000 ffffffff"),
        KeyLines(8, "0x123abc 89ABCDEF 00000000 ffffffff"),
        "",
    };
    for (const auto& text : cases) {
        CutCipherKeys::Words keys{};
        std::string error;
        EXPECT_FALSE(CutCipherKeys::Parse(text, keys, error)) << text;
        EXPECT_FALSE(error.empty());
        // The message must not echo key material.
        EXPECT_EQ(error.find("89AB"), std::string::npos) << error;
    }
}

TEST(CutCipherKeysTest, LoadsTheDevelopmentKeysAndValidatesTheSetting)
{
    Settings settings;
    std::string error;
    ASSERT_TRUE(settings.LoadFile(testpaths::DevSettingsFile(), error)) << error;
    ASSERT_TRUE(CutCipherKeys::LoadFromSettings(settings, error)) << error;
    const auto keys = Encryptor::InstalledKeys();
    ASSERT_TRUE(keys);
    unsigned int out[3];
    EXPECT_TRUE(Encryptor(Encryptor::CurveEnd, 100, 200).EncryptIt(out));
    // Key rows are four words apart, and a negative count makes btea decrypt. So the CurveEnd row
    // must give back the coordinates 100 and 200.
    Encryptor::btea(out, -3, keys->data() + 4 * Encryptor::CurveEnd);
    EXPECT_EQ(out[1], 100u);
    EXPECT_EQ(out[2], 200u);

    settings.Set(CutCipherKeys::kSetting, "no-such-key-file.txt");
    EXPECT_FALSE(CutCipherKeys::LoadFromSettings(settings, error));
    EXPECT_NE(error.find(CutCipherKeys::kSetting), std::string::npos);
    EXPECT_FALSE(ValidateBridgeSettings(settings, error));
    EXPECT_NE(error.find(CutCipherKeys::kSetting), std::string::npos);
}

}  // namespace
