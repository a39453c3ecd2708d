/*
 * Tests loading Settings from text, looking up paths and validating bridge settings, including
 * that the checked-in development config loads and validates.
 */
#include "shared/common/Settings.h"

#include <gtest/gtest.h>

TEST(SettingsTest, ParsesKeysValuesAndComments)
{
    Settings settings;
    std::string error;
    // Keys and values are trimmed, and '#' lines and blank lines are skipped. A relative value
    // read through GetPath is joined to the base directory "/base".
    ASSERT_TRUE(settings.LoadText("# comment\n  a.b = hello world \n\nkey=/abs/file\nrel = keys/x.der\n", "/base", error))
        << error;
    EXPECT_EQ(settings.GetOr("a.b", ""), "hello world");
    EXPECT_EQ(settings.GetPath("key"), "/abs/file");
    EXPECT_EQ(settings.GetPath("rel"), "/base/keys/x.der");
    EXPECT_FALSE(settings.Get("missing"));
}

TEST(SettingsTest, RejectsMalformedText)
{
    // Each of these is refused with a message: a line without '=', an empty key, and a key given
    // twice.
    const char* cases[] = {"no equals sign\n", " = value\n", "a = 1\na = 2\n"};
    for (const char* text : cases) {
        Settings settings;
        std::string error;
        EXPECT_FALSE(settings.LoadText(text, "/", error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(SettingsTest, ValidationNamesTheBadSetting)
{
    Settings settings;
    std::string error;
    settings.Set("time.scale", "fast");
    EXPECT_FALSE(ValidateBridgeSettings(settings, error));
    EXPECT_NE(error.find("time.scale"), std::string::npos);
}

TEST(SettingsTest, DevelopmentSettingsAreComplete)
{
    Settings settings;
    std::string error;
    ASSERT_TRUE(settings.LoadFile(ZERITH_SOURCE_DIR "/config/dev/bridge.conf", error)) << error;
    EXPECT_TRUE(ValidateBridgeSettings(settings, error)) << error;
}
