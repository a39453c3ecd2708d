/*
 * Checks ParseCommandLine against a table of argument lists, each run through one parameterized
 * test that puts the arguments behind a program name to form argv. For an accepted row the test
 * compares all four parsed fields with the row's values. For a refused row it only requires a
 * non-empty error message, so the fields written in refused rows are never compared.
 */
#include "mac/app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row: the arguments after the program name, whether parsing succeeds, and the fields expected
// when it does.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program name
    bool accepted;
    std::string url;
    int port;
    bool startedFromSync;
    bool https;
};

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ReadsEachForm)
{
    const CommandLineCase& c = GetParam();
    // argv[0] is the program name and argc counts it, so the NoArguments row passes argc 1.
    std::vector<const char*> argv{"ZerithBridge"};
    for (const auto& argument : c.arguments)
        argv.push_back(argument.c_str());
    // No accepted row expects these starting url and port values, so a field the parser leaves
    // untouched fails the comparison.
    CommandLine parsed{"unchanged", -1, false, true};
    std::string error;
    // ASSERT ends the case when acceptance differs, and the parser's error text is printed with
    // the failure.
    ASSERT_EQ(ParseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed, error), c.accepted) << error;
    if (!c.accepted) {
        EXPECT_FALSE(error.empty());
        return;
    }
    EXPECT_EQ(parsed.url, c.url);
    EXPECT_EQ(parsed.port, c.port);
    EXPECT_EQ(parsed.startedFromSync, c.startedFromSync);
    EXPECT_EQ(parsed.https, c.https);
}

// 511 characters is the longest host accepted and 512 the shortest refused, per the LongestHost
// and HostTooLong rows.
const std::string kLongestHost(511, 'h');
const std::string kTooLongHost(512, 'h');

// A leading 0 or 1 selects the mode, and 1 or a bare host sets startedFromSync. Any further
// argument after the port sets https. The port keeps only its leading digits, so "81x" gives 81
// and "abc" gives 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, CommandLineTest,
    testing::Values(
        CommandLineCase{"NoArguments", {}, true, "", 6873, true, false},
        CommandLineCase{"ClientMode", {"0", "svc.example", "7000"}, true, "svc.example", 7000, false, false},
        CommandLineCase{"ClientModeHttps", {"0", "svc.example", "7000", "no"}, true, "svc.example", 7000, false, true},
        CommandLineCase{"UpdaterModeHttps", {"1", "svc.example", "7000", "x"}, true, "svc.example", 7000, true, true},
        CommandLineCase{"HostFirst", {"svc.example", "7000"}, true, "svc.example", 7000, true, false},
        CommandLineCase{"HostFirstHttps", {"svc.example", "7000", "0"}, true, "svc.example", 7000, true, true},
        CommandLineCase{"PortWithoutDigits", {"svc.example", "abc"}, true, "svc.example", 0, true, false},
        CommandLineCase{"PortLeadingDigits", {"0", "h", "81x"}, true, "h", 81, false, false},
        CommandLineCase{"ModeOtherThanZeroOrOneIsAHost", {"2", "7000"}, true, "2", 7000, true, false},
        CommandLineCase{"LongestHost", {kLongestHost, "1"}, true, kLongestHost, 1, true, false},
        CommandLineCase{"ModeWithoutHost", {"0"}, false, "", 0, false, false},
        CommandLineCase{"ModeWithoutPort", {"1", "svc.example"}, false, "", 0, false, false},
        CommandLineCase{"HostWithoutPort", {"svc.example"}, false, "", 0, false, false},
        CommandLineCase{"HostTooLong", {kTooLongHost, "7000"}, false, "", 0, false, false}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

}  // namespace
