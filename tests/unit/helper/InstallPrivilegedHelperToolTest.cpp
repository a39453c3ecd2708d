/*
 * Drives zerithPrivilegedHelper_installTool against a fake HelperInstallSystem, which answers file
 * reads, file status queries and program runs from maps that each test fills in. Settings give the
 * helper label, the two rights, the unit folder, the shipped program and the install script. When
 * a unit or the program is absent, its version differs, or its file modes or owner do not match
 * the current layout, the tool runs the install script through pkexec. The fake records every
 * pkexec call, so the tests check whether installation was asked for, with which arguments, and
 * how its exit status becomes the result.
 */
#include "mac/ZerithPrivilegedHelper/ZerithPrivilegedHelperRequests.h"
#include "shared/common/Settings.h"
#include "platform/HelperInstallSystem.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

namespace {

constexpr char kInstalled[] = "/usr/local/libexec/zerith-bridge/com.zerith.test.helper";
constexpr char kInstalledFolder[] = "/usr/local/libexec/zerith-bridge";
constexpr char kShipped[] = "/opt/bridge/ZerithPrivilegedHelper";

// Files, owners and programs as a test lays them out; records what it was asked to run.
class FakeInstallSystem : public HelperInstallSystem {
public:
    std::map<std::string, std::string> texts;
    std::map<std::string, FileStatus> statuses;
    std::map<std::string, std::string> versions;  // program -> what "--version" prints
    int installResult = 0;
    // Every pkexec command line, in order, whatever installResult reports.
    std::vector<std::vector<std::string>> installs;

    std::optional<std::string> ReadText(const std::string& path) override
    {
        const auto found = texts.find(path);
        return found == texts.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<FileStatus> Status(const std::string& path) override
    {
        const auto found = statuses.find(path);
        return found == statuses.end() ? std::nullopt : std::optional<FileStatus>(found->second);
    }
    int Run(const std::vector<std::string>& arguments, std::string& output) override
    {
        // pkexec calls are only recorded and answered with installResult; they never look at the
        // version map.
        if (arguments.at(0) == "pkexec") {
            installs.push_back(arguments);
            return installResult;
        }
        const auto found = versions.find(arguments.at(0));
        // Any other program answers only an exact two-word "<program> --version" call that is
        // present in versions. Every other call fails with -1.
        if (found == versions.end() || arguments.size() != 2 || arguments[1] != "--version")
            return -1;
        output = found->second;
        return 0;
    }
};

class InstallPrivilegedHelperToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings& settings = Settings::Instance();
        settings.Clear();
        settings.Set("helper.label", "com.zerith.test.helper");
        settings.Set("helper.right.unload", "com.zerith.test.unload");
        settings.Set("helper.right.load", "com.zerith.test.load");
        settings.Set("helper.unit_dir", "/units");
        settings.Set("helper.shipped_path", kShipped);
        settings.Set("helper.install_script", "/opt/bridge/install-helper");
        m_system = std::make_shared<FakeInstallSystem>();
        // The fake is installed here and removed in TearDown, so the tool under test reaches this
        // fake instead of the real system.
        Platform::Install<HelperInstallSystem>(m_system);
    }
    void TearDown() override
    {
        Platform::Install<HelperInstallSystem>(nullptr);
        Settings::Instance().Clear();
    }

    // A current, root-protected installation.
    void InstallCurrentHelper()
    {
        // The service unit names kInstalled in ExecStart. The "no ExecStart" case shows that a
        // unit without it counts as outdated.
        m_system->texts["/units/com.zerith.test.helper.service"] =
            "[Service]\nType=simple\nExecStart=" + std::string(kInstalled) + "\n";
        m_system->statuses["/units/com.zerith.test.helper.socket"] = {0, S_IFREG | 0644};
        // The program is a regular file and the folder a directory, both 0755, with 0 in the field
        // that the user-owned cases set to 1000. Group or world write bits, a link, or the value
        // 1000 in that field each force a reinstall.
        m_system->statuses[kInstalled] = {0, S_IFREG | 0755};
        m_system->statuses[kInstalledFolder] = {0, S_IFDIR | 0755};
        // Both the installed and the shipped program print the same version text, trailing newline
        // included.
        m_system->versions[kInstalled] = "1.0\n";
        m_system->versions[kShipped] = "1.0\n";
    }

    std::shared_ptr<FakeInstallSystem> m_system;
};

}  // namespace

TEST_F(InstallPrivilegedHelperToolTest, CurrentHelperIsLeftAlone)
{
    InstallCurrentHelper();
    EXPECT_TRUE(zerithPrivilegedHelper_installTool());
    EXPECT_TRUE(m_system->installs.empty());
}

TEST_F(InstallPrivilegedHelperToolTest, MissingHelperIsInstalledThroughTheAdministratorPrompt)
{
    EXPECT_TRUE(zerithPrivilegedHelper_installTool());
    ASSERT_EQ(m_system->installs.size(), 1u);
    // The arguments come from the settings made in SetUp, with each value following its own flag.
    const std::vector<std::string> expected = {"pkexec",          "/opt/bridge/install-helper", "--label",
                                               "com.zerith.test.helper", "--helper",             kShipped,
                                               "--unload-right",  "com.zerith.test.unload",     "--load-right",
                                               "com.zerith.test.load"};
    EXPECT_EQ(m_system->installs[0], expected);
}

TEST_F(InstallPrivilegedHelperToolTest, OutdatedOrUntrustedHelperIsReplaced)
{
    struct Case {
        const char* name;
        void (*spoil)(FakeInstallSystem&);
    };
    const Case cases[] = {
        {"older", [](FakeInstallSystem& s) { s.versions[kInstalled] = "0.9"; }},
        {"newer", [](FakeInstallSystem& s) { s.versions[kInstalled] = "2.0"; }},
        {"no version", [](FakeInstallSystem& s) { s.versions[kInstalled] = "unknown"; }},
        {"program missing", [](FakeInstallSystem& s) { s.versions.erase(kInstalled); }},
        {"socket unit missing", [](FakeInstallSystem& s) { s.statuses.erase("/units/com.zerith.test.helper.socket"); }},
        {"no ExecStart", [](FakeInstallSystem& s) { s.texts["/units/com.zerith.test.helper.service"] = "[Service]\n"; }},
        {"user-owned program", [](FakeInstallSystem& s) { s.statuses[kInstalled] = {1000, S_IFREG | 0755}; }},
        {"group-writable program", [](FakeInstallSystem& s) { s.statuses[kInstalled] = {0, S_IFREG | 0775}; }},
        {"program is a link", [](FakeInstallSystem& s) { s.statuses[kInstalled] = {0, S_IFLNK | 0777}; }},
        {"world-writable folder", [](FakeInstallSystem& s) { s.statuses[kInstalledFolder] = {0, S_IFDIR | 0777}; }},
        {"user-owned folder", [](FakeInstallSystem& s) { s.statuses[kInstalledFolder] = {1000, S_IFDIR | 0755}; }},
    };
    for (const auto& c : cases) {
        // Calling SetUp again gives fresh settings and a fresh fake. Each case therefore spoils
        // exactly one thing in an otherwise current installation and expects exactly one prompt.
        SetUp();
        InstallCurrentHelper();
        c.spoil(*m_system);
        EXPECT_TRUE(zerithPrivilegedHelper_installTool()) << c.name;
        EXPECT_EQ(m_system->installs.size(), 1u) << c.name;
    }
}

TEST_F(InstallPrivilegedHelperToolTest, RefusedOrCancelledPromptFails)
{
    // A nonzero pkexec exit status, and -1 as well, make the tool report failure.
    for (int status : {126, 127, 1, -1}) {
        m_system->installResult = status;
        EXPECT_FALSE(zerithPrivilegedHelper_installTool()) << status;
    }
}

TEST_F(InstallPrivilegedHelperToolTest, IncompleteSettingsFailWithoutPrompt)
{
    // An empty install script and a label holding "../" are each refused, and the empty installs
    // list shows that pkexec was never run.
    Settings::Instance().Set("helper.install_script", "");
    EXPECT_FALSE(zerithPrivilegedHelper_installTool());
    Settings::Instance().Set("helper.install_script", "/opt/bridge/install-helper");
    Settings::Instance().Set("helper.label", "../evil");
    EXPECT_FALSE(zerithPrivilegedHelper_installTool());
    EXPECT_TRUE(m_system->installs.empty());
}
