/*
 * Reads the polkit policy template from the source tree and checks both of its actions. An active
 * session must be allowed without a password, while inactive and any other sessions need an
 * administrator.
 */
#include "HelperTestSupport.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The text between <tag> and </tag> inside one action's block, or "(missing)".
std::string Element(const std::string& block, const std::string& tag)
{
    const std::string open = "<" + tag + ">";
    const auto start = block.find(open);
    const auto end = block.find("</" + tag + ">");
    // If the tag is absent, or its closing tag comes before the opening one, the result is
    // "(missing)", which then fails the comparison with the expected value.
    if (start == std::string::npos || end == std::string::npos || end < start)
        return "(missing)";
    return block.substr(start + open.size(), end - start - open.size());
}

// The <action> blocks of the policy file that install-helper puts into polkit's actions folder.
std::vector<std::string> ActionBlocks()
{
    const std::string text = helpertest::ReadFile(testpaths::SourceDirectory() + "/packaging/polkit/helper.policy.in");
    std::vector<std::string> blocks;
    // Each block runs from "<action " up to its "</action>". The next search starts at start + 1
    // so that it moves past the opening tag just found. If the closing tag is missing, the block
    // takes the rest of the text.
    for (auto start = text.find("<action "); start != std::string::npos; start = text.find("<action ", start + 1))
        blocks.push_back(text.substr(start, text.find("</action>", start) - start));
    return blocks;
}

}  // namespace

TEST(HelperPolicyFileTest, OnlyTheActiveSessionGoesWithoutAnAdministratorPassword)
{
    const std::vector<std::string> actions = ActionBlocks();
    ASSERT_EQ(actions.size(), 2u);
    for (const auto& action : actions) {
        // The block's first line holds the opening action tag, and it names the action in failure
        // messages.
        const std::string id = action.substr(0, action.find('\n'));
        EXPECT_EQ(Element(action, "allow_active"), "yes") << id;
        EXPECT_EQ(Element(action, "allow_inactive"), "auth_admin") << id;
        EXPECT_EQ(Element(action, "allow_any"), "auth_admin") << id;
    }
}
