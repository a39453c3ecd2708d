#include "platform/linux/PolkitAuthorizationService.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

// Without a reachable authority nothing is allowed: the check reports the service as unavailable
// (which the helper turns into a refusal), never as a grant.
TEST(PolkitAuthorizationServiceTest, UnreachableAuthorityGrantsNothing)
{
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string previous = saved != nullptr ? saved : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zerith-test-bus", 1);

    PolkitAuthorizationService service;
    AuthorizationSubject self;
    self.pid = getpid();
    self.uid = getuid();
    EXPECT_EQ(service.CheckRight(self, "com.zerith.test.unload", false), AuthorizationService::Decision::Unavailable);
    EXPECT_FALSE(service.RightExists("com.zerith.test.unload"));
    EXPECT_FALSE(service.CreateRight("com.zerith.test.unload", "allow", "text"));

    if (saved != nullptr)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", previous.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
