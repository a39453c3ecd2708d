/*
 * Tests the helper side, BASHandleConnection, by serving one connection over a socketpair. The
 * peer writes an authorization external form and a request dictionary, then reads back a response
 * whose error key the tests inspect. The command table pairs a right-guarded command and an open
 * command with RecordingHandler. That handler counts its calls and, through globals reset in
 * SetUp, can set its own error or hand out a pipe descriptor. A FakeAuthorizationService decides
 * each right check. TearDown uninstalls the fake and restores an unscaled protocol sleeper.
 */
#include "FakeAuthorizationService.h"
#include "HelperTestSupport.h"
#include "mac/ZerithPrivilegedHelper/BASAuthorization.h"
#include "mac/ZerithPrivilegedHelper/BASHelperTool.h"
#include "mac/ZerithPrivilegedHelper/BASWire.h"
#include "mac/ZerithPrivilegedHelper/BASStatus.h"
#include "mac/ZerithPrivilegedHelper/HelperLog.h"
#include "platform/Sleeper.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

using Decision = AuthorizationService::Decision;

// Switches shared by every test; SetUp resets them all so one test's choices do not leak into the
// next.
int g_calls = 0;
OSStatus g_result = 0;
bool g_setsOwnError = false;
bool g_handsOutDescriptor = false;

// Used for every command: it counts calls and returns g_result. It can also write error 77 itself,
// or add a descriptor array to the response.
OSStatus RecordingHandler(const BASAuthorization&, const void*, plist_t, plist_t response, HelperLog&)
{
    ++g_calls;
    // The error written here must win over the returned value; HandlerMaySetItsOwnError expects
    // 77, not 3.
    if (g_setsOwnError)
        plist_dict_set_item(response, kBASErrorKey, plist_new_uint(77));
    int ends[2];
    // The write end is closed at once. The read end's number goes under kBASDescriptorArrayKey,
    // which makes the connection treat it as a descriptor to hand over to the peer.
    if (g_handsOutDescriptor && pipe(ends) == 0) {
        close(ends[1]);
        plist_t array = plist_new_array();
        plist_array_append_item(array, plist_new_uint(static_cast<uint64_t>(ends[0])));
        plist_dict_set_item(response, kBASDescriptorArrayKey, array);
    }
    return g_result;
}

// Both tables end with an all-null entry. Guarded needs a right whose rule is "allow", while Open
// names no right and runs without a check.
const BASCommandEntry kCommands[] = {
    {"Guarded", "com.zerith.test.guarded", "allow", "Needs a right.", nullptr},
    {"Open", nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The handlers line up with kCommands by index.
const BASCommandHandler kProcs[] = {RecordingHandler, RecordingHandler, nullptr};

// One connection served by the helper side over a socketpair, with a chosen authorization answer.
class BASHandleConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_calls = 0;
        g_result = 0;
        g_setsOwnError = false;
        g_handsOutDescriptor = false;
        m_authorization = std::make_shared<FakeAuthorizationService>();
        Platform::Install<AuthorizationService>(m_authorization);
    }
    void TearDown() override
    {
        Platform::Install<AuthorizationService>(nullptr);
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    // Sends the external form and the request; returns the response's error number.
    int64_t Serve(plist_t request)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        OSStatus connectionStatus = -1;
        // The helper side runs on its own thread because it blocks while reading the request that
        // this thread writes afterwards.
        std::thread helper([&] {
            HelperLog log("HelperToolsTest");
            connectionStatus = BASHandleConnection(log, kCommands, kProcs, ends[1]);
            close(ends[1]);
        });
        const BASAuthorization::ExternalForm form{};
        EXPECT_EQ(BASWrite(ends[0], form.data(), form.size(), nullptr), 0);
        EXPECT_EQ(BASWriteDictionary(request, ends[0]), 0);
        plist_t response = nullptr;
        EXPECT_EQ(BASReadDictioanaryTranslatingDescriptors(ends[0], &response), 0);
        helper.join();
        close(ends[0]);
        // Refusals and lookup failures still count as a served connection with status 0; the
        // failure appears only in the response's error key.
        EXPECT_EQ(connectionStatus, 0);
        // The handle frees the response after the number has been read from it.
        PlistHandle owner(response);
        return helpertest::NumberAt(response, kBASErrorKey);
    }

    std::shared_ptr<FakeAuthorizationService> m_authorization;
};

}  // namespace

TEST_F(BASHandleConnectionTest, RightIsCheckedForThePeerProcess)
{
    g_result = 5;
    EXPECT_EQ(Serve(helpertest::Request("Guarded").get()), 5);
    EXPECT_EQ(g_calls, 1);
    const auto checks = m_authorization->Checks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].right, "com.zerith.test.guarded");
    EXPECT_EQ(checks[0].subject.pid, getpid());
    EXPECT_EQ(checks[0].subject.uid, getuid());
    // The check names the connecting process by pid, uid and start time, so the check cannot match
    // a later process that reuses the pid.
    EXPECT_EQ(checks[0].subject.startTime, ProcessStartTime(getpid()).value());
}

TEST_F(BASHandleConnectionTest, RefusedRightsNeverReachTheHandler)
{
    const struct {
        Decision decision;
        int64_t status;
    } cases[] = {{Decision::Denied, -60005}, {Decision::Cancelled, -60006}, {Decision::Unavailable, -60008}};
    for (const auto& c : cases) {
        m_authorization->SetDecision(c.decision);
        EXPECT_EQ(Serve(helpertest::Request("Guarded").get()), c.status);
    }
    EXPECT_EQ(g_calls, 0);
}

TEST_F(BASHandleConnectionTest, CommandLookupFailures)
{
    EXPECT_EQ(Serve(helpertest::Request("Missing").get()), 100002);
    // Lookup is exact and case-sensitive, so lower-case "guarded" is unknown as well.
    EXPECT_EQ(Serve(helpertest::Request("guarded").get()), 100002);
    // An over-long name, a name with a 0xff byte and a number in place of a string are each
    // rejected with -50, before any right check.
    EXPECT_EQ(Serve(helpertest::Request(std::string(1025, 'a')).get()), -50);
    EXPECT_EQ(Serve(helpertest::Request("Bad\xff").get()), -50);
    PlistHandle numeric(plist_new_dict());
    plist_dict_set_item(numeric.get(), kBASCommandKey, plist_new_uint(1));
    EXPECT_EQ(Serve(numeric.get()), -50);
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(m_authorization->Checks().empty());
}

TEST_F(BASHandleConnectionTest, CommandWithoutRightRunsWithoutCheck)
{
    m_authorization->SetDecision(Decision::Denied);
    // Denied would refuse Guarded, yet Open runs, because it names no right to check.
    EXPECT_EQ(Serve(helpertest::Request("Open").get()), 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_TRUE(m_authorization->Checks().empty());
}

TEST_F(BASHandleConnectionTest, HandlerMaySetItsOwnError)
{
    g_setsOwnError = true;
    g_result = 3;
    EXPECT_EQ(Serve(helpertest::Request("Open").get()), 77);
}

TEST_F(BASHandleConnectionTest, BrokenRequestEndsWithoutResponse)
{
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const BASAuthorization::ExternalForm form{};
    ASSERT_EQ(BASWrite(ends[0], form.data(), form.size(), nullptr), 0);
    // A zero length prefix makes the request unreadable. The helper fails with 100000 + EINVAL and
    // writes nothing, so the read below sees end of file.
    const unsigned char zeroLength[4] = {0, 0, 0, 0};
    ASSERT_EQ(BASWrite(ends[0], zeroLength, 4, nullptr), 0);
    HelperLog log("HelperToolsTest");
    EXPECT_EQ(BASHandleConnection(log, kCommands, kProcs, ends[1]), 100000 + EINVAL);
    close(ends[1]);
    char byte;
    EXPECT_EQ(read(ends[0], &byte, 1), 0);
    close(ends[0]);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(BASHandleConnectionTest, StallingPeerIsDroppedAfterTheTimeOut)
{
    // The 10 s a peer has for each part of the exchange become 0.1 s.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.01));
    const auto sendForm = [](int fd) {
        const BASAuthorization::ExternalForm form{};
        BASWrite(fd, form.data(), form.size(), nullptr);
    };
    // Each peer stalls at a different step: before the form, inside the length prefix, inside the
    // request body, or after the response while a descriptor waits to be acknowledged.
    const struct {
        const char* name;
        std::function<void(int)> peer;
        bool handlerRuns;
    } cases[] = {
        {"sends nothing", [](int) {}, false},
        {"stops inside its request",
         [&](int fd) {
             sendForm(fd);
             // Two of the four length bytes are sent, then nothing more.
             BASWrite(fd, "\0\0", 2, nullptr);
         },
         false},
        {"trickles its request, a byte at a time well within the time-out",
         [&](int fd) {
             sendForm(fd);
             // At one byte every 20 ms, 1 MiB would take about 5.8 hours. The time-out must
             // therefore cover the whole request, not each single read.
             const unsigned char header[4] = {0, 0x10, 0, 0};  // 1 MiB to come
             BASWrite(fd, header, sizeof header, nullptr);
             // Sending stops once the helper has closed its end; MSG_NOSIGNAL makes send fail
             // there instead of raising SIGPIPE.
             while (send(fd, "<", 1, MSG_NOSIGNAL) == 1)
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
         },
         false},
        {"never acknowledges a descriptor",
         [&](int fd) {
             sendForm(fd);
             PlistHandle request = helpertest::Request("Open");
             BASWriteDictionary(request.get(), fd);
             plist_t response = nullptr;
             // The peer reads the response but never acknowledges the descriptor, so the helper
             // waits after its handler has already run.
             BASReadDictionary(fd, &response);
             plist_free(response);
         },
         true},
    };
    for (const auto& c : cases) {
        g_calls = 0;
        // Only the last case makes the handler hand out a descriptor.
        g_handsOutDescriptor = c.handlerRuns;
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // After its script the peer reads until the helper's end closes, which keeps the
        // connection open without writing anything more.
        std::thread peer([&] {
            c.peer(ends[0]);
            char byte;
            while (read(ends[0], &byte, 1) > 0) {
            }
        });
        std::packaged_task<OSStatus()> serve([&] {
            HelperLog log("HelperToolsTest");
            return BASHandleConnection(log, kCommands, kProcs, ends[1]);
        });
        std::future<OSStatus> served = serve.get_future();
        std::thread helper(std::move(serve));
        // Far beyond the scaled time-out: a connection still open then would never have ended by itself.
        const bool endedByItself = served.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // A shutdown releases a helper that is still stuck, so join returns and the test fails
        // instead of hanging.
        if (!endedByItself)
            shutdown(ends[1], SHUT_RDWR);
        helper.join();
        close(ends[1]);
        peer.join();
        close(ends[0]);
        EXPECT_TRUE(endedByItself) << c.name;
        EXPECT_EQ(served.get(), BASErrnoToOSStatus(ETIMEDOUT)) << c.name;
        // The handler runs only when the stall comes after a complete request.
        EXPECT_EQ(g_calls, c.handlerRuns ? 1 : 0) << c.name;
    }
}
