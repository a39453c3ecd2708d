// The layers of the source tree point one way: shared/ (the platform-neutral bridge) may reach the
// platform layer's interfaces only; platform/ reaches nothing above it; no product class reaches
// the simulated platform. These tests read every source file's includes and name each one that
// points the wrong way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
    std::string file;  // relative to source/
    int line;
    std::string target;
    bool angled;
};

std::vector<Include> IncludesUnder(const std::string& layer)
{
    const fs::path root = fs::path(ZERITH_SOURCE_DIR) / "source";
    static const std::regex directive(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> found;
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp" && extension != ".c"))
            continue;
        std::ifstream in(entry.path());
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) {
            std::smatch match;
            if (std::regex_search(text, match, directive))
                found.push_back({fs::relative(entry.path(), root).string(), number, match[2], match[1] == "<"});
        }
    }
    return found;
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsSimulatedPlatform(const std::string& path)
{
    return StartsWith(path, "platform/fake/") || StartsWith(path, "mac/simulation/");
}

// The standard library, Boost and the cryptographic toolkit: what the platform-neutral code may use.
bool IsNeutralLibrary(const std::string& header)
{
    static const std::set<std::string> toolkit = {"tomcrypt.h", "tommath.h"};
    if (toolkit.count(header) != 0 || StartsWith(header, "boost/"))
        return true;
    // C++ standard headers carry no extension and no folder.
    return header.find('.') == std::string::npos && header.find('/') == std::string::npos;
}

std::string Describe(const Include& include)
{
    return include.file + ":" + std::to_string(include.line) + " includes " + (include.angled ? "<" : "\"") +
           include.target + (include.angled ? ">" : "\"");
}

// Program entries (folders named entry) may also include the headers of the simulators they start.
TEST(LayeringTest, BridgeIncludesNameTheirLayer)
{
    for (const std::string layer : {"shared", "mac", "platform"})
        for (const Include& include : IncludesUnder(layer))
            if (!include.angled && include.file.find("/entry/") == std::string::npos) {
                EXPECT_TRUE(StartsWith(include.target, "shared/") || StartsWith(include.target, "mac/") ||
                            StartsWith(include.target, "platform/"))
                    << Describe(include);
            }
}

TEST(LayeringTest, SharedReachesOnlyPlatformInterfacesAndNeutralLibraries)
{
    for (const Include& include : IncludesUnder("shared")) {
        if (include.angled) {
            EXPECT_TRUE(IsNeutralLibrary(include.target)) << Describe(include) << ": an operating-system header";
            continue;
        }
        const bool platformInterface =
            StartsWith(include.target, "platform/") && include.target.find('/', 9) == std::string::npos;
        EXPECT_TRUE(StartsWith(include.target, "shared/") || platformInterface) << Describe(include);
    }
}

TEST(LayeringTest, PlatformReachesNothingAboveIt)
{
    for (const Include& include : IncludesUnder("platform"))
        if (!include.angled) {
            EXPECT_TRUE(StartsWith(include.target, "platform/")) << Describe(include);
        }
}

TEST(LayeringTest, ProductClassesDoNotReachTheSimulatedPlatform)
{
    for (const std::string layer : {"shared", "mac", "platform"})
        for (const Include& include : IncludesUnder(layer))
            if (!include.angled && !IsSimulatedPlatform(include.file) && include.file.find("/entry/") == std::string::npos) {
                EXPECT_FALSE(IsSimulatedPlatform(include.target)) << Describe(include);
            }
}

}  // namespace
