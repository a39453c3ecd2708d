#include "platform/linux/LinuxHelperInstallSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// The programs the bridge starts (the helper's version check, pkexec) get the standard three
// descriptors only, not one a library left without close-on-exec (here, one opened plainly).
TEST(LinuxHelperInstallSystemTest, StartedProgramsInheritOnlyTheStandardDescriptors)
{
    const int opened = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(opened, 0);
    // Far above what a shell opens for itself, so that the check below cannot mistake one for it.
    const int inheritable = ::fcntl(opened, F_DUPFD, 200);
    ::close(opened);
    ASSERT_GE(inheritable, 200);
    ASSERT_EQ(::fcntl(inheritable, F_GETFD) & FD_CLOEXEC, 0);

    LinuxHelperInstallSystem system;
    std::string output;
    const std::string check = "if [ -e /proc/$$/fd/" + std::to_string(inheritable) + " ]; then echo inherited; fi";
    EXPECT_EQ(system.Run({"sh", "-c", check}, output), 0);
    ::close(inheritable);
    EXPECT_EQ(output, "");
}

}  // namespace
