/*
 * Tests the client side of the privileged helper protocol: building the socket address from a
 * label, checking the command's right through a fake AuthorizationService, refusing unknown
 * commands, creating default rules, and giving up on a helper that never answers. SetUp clears
 * Settings and points helper.socket_dir at a temporary folder, installs a
 * FakeAuthorizationService, and creates the BASAuthorization that every request is made with.
 * TearDown uninstalls the fake, clears the settings and puts back an unscaled protocol sleeper, so
 * a test that shrinks time-outs does not affect the next one. m_commands supplies the command
 * table, and its two strings are the rights the commands are checked against.
 */
#include "FakeAuthorizationService.h"
#include "HelperTestSupport.h"
#include "mac/ZerithPrivilegedHelper/BASAuthorization.h"
#include "mac/ZerithPrivilegedHelper/BASClient.h"
#include "mac/ZerithPrivilegedHelper/BASStatus.h"
#include "mac/ZerithPrivilegedHelper/PrivilegedHelperCommandSet.h"
#include "shared/common/Settings.h"
#include "platform/Sleeper.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

class BASClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::Instance().Clear();
        Settings::Instance().Set("helper.socket_dir", m_folder.Path());
        m_authorization = std::make_shared<FakeAuthorizationService>();
        Platform::Install<AuthorizationService>(m_authorization);
        m_self = BASAuthorization::Create();
        ASSERT_TRUE(m_self);
    }
    void TearDown() override
    {
        Platform::Install<AuthorizationService>(nullptr);
        Settings::Instance().Clear();
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    // A listening socket where the helper's would be, with room for `queued` connections that
    // nobody accepts yet.
    int ListenAsHelper(const std::string& label, int queued)
    {
        sockaddr_un address{};
        socklen_t length = 0;
        EXPECT_EQ(BASMakeSocketAddress(label, &address, &length), 0);
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(listen(listener, queued), 0);
        return listener;
    }

    helpertest::TemporaryFolder m_folder;
    std::shared_ptr<FakeAuthorizationService> m_authorization;
    std::unique_ptr<BASAuthorization> m_self;
    // LoadKext is checked against the second right, as ClientPreAuthorizesWithInteraction
    // confirms.
    PrivilegedHelperCommandSet m_commands{"com.zerith.test.unload", "com.zerith.test.load"};
};

}  // namespace

TEST_F(BASClientTest, SocketPathMustFitTheAddress)
{
    sockaddr_un address{};
    socklen_t length = 0;
    // room is the longest label that still fits: the size of sun_path minus its terminating NUL,
    // the folder path, the '/' and the 7 characters of ".socket". For example, with a 104-byte
    // sun_path and a 20-character folder, room is 104-1-20-1-7 = 75.
    const size_t room = sizeof address.sun_path - 1 - m_folder.Path().size() - 1 - 7;  // "/" and ".socket"
    EXPECT_EQ(BASMakeSocketAddress(std::string(room, 'a'), &address, &length), 0);
    EXPECT_EQ(std::string(address.sun_path), m_folder.Path() + "/" + std::string(room, 'a') + ".socket");
    // One character more, or an empty label, fails with -50 instead of producing a cut or bare
    // path.
    EXPECT_EQ(BASMakeSocketAddress(std::string(room + 1, 'a'), &address, &length), -50);
    EXPECT_EQ(BASMakeSocketAddress("", &address, &length), -50);
}

TEST_F(BASClientTest, LongLabelFailsWithoutConnecting)
{
    // A listener at the truncated path would be reached if the address were cut to fit.
    const std::string label(200, 'l');
    sockaddr_un address{};
    // The listener is bound at the path the long label would produce if it were cut to fit
    // sun_path, so a client that truncated the path would connect here.
    const std::string truncated = (m_folder.Path() + "/" + label + ".socket").substr(0, sizeof address.sun_path - 1);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, truncated.c_str(), truncated.size() + 1);
    // The socket is non-blocking, so the accept below returns at once with EAGAIN when no client
    // connected, instead of waiting.
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    PlistHandle request = helpertest::Request("UnloadKext");
    plist_t response = nullptr;
    EXPECT_EQ(BASExecuteRequestInHelperTool(*m_self, m_commands.Entries(), label, request.get(), &response), -50);
    EXPECT_EQ(response, nullptr);
    // An empty queue shows that the client refused the label before it tried to connect.
    EXPECT_EQ(accept(listener, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(listener);
}

TEST_F(BASClientTest, ClientPreAuthorizesWithInteraction)
{
    // Each decision of the fake leads to its own client status. Only Allowed goes on to connect,
    // and with no listener at the path, the status is 100000 + ENOENT.
    const struct {
        AuthorizationService::Decision decision;
        OSStatus status;
    } cases[] = {
        {AuthorizationService::Decision::Cancelled, -128},
        {AuthorizationService::Decision::Denied, -60005},
        // Allowed, but nobody listens on the socket.
        {AuthorizationService::Decision::Allowed, 100000 + ENOENT},
    };
    for (const auto& c : cases) {
        m_authorization->SetDecision(c.decision);
        PlistHandle request = helpertest::Request("LoadKext");
        plist_t response = nullptr;
        EXPECT_EQ(BASExecuteRequestInHelperTool(*m_self, m_commands.Entries(), "com.zerith.test", request.get(), &response),
                  c.status);
        EXPECT_EQ(response, nullptr);
    }
    const auto checks = m_authorization->Checks();
    // Every request checks the right once before any connection. The first check names the load
    // right, allows interaction and identifies this process by its pid.
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].right, "com.zerith.test.load");
    EXPECT_TRUE(checks[0].allowInteraction);
    EXPECT_EQ(checks[0].subject.pid, getpid());
}

TEST_F(BASClientTest, UnknownCommandIsRefusedBeforeConnecting)
{
    PlistHandle request = helpertest::Request("FormatDisk");
    plist_t response = nullptr;
    // An unknown command returns 100002 without any authorization check.
    EXPECT_EQ(BASExecuteRequestInHelperTool(*m_self, m_commands.Entries(), "com.zerith.test", request.get(), &response),
              100002);
    EXPECT_TRUE(m_authorization->Checks().empty());
}

TEST_F(BASClientTest, DefaultRulesOnlyForUnknownRights)
{
    // Because the unload right is already known to the fake, only the load right should get a
    // rule.
    m_authorization->AddKnownRight("com.zerith.test.unload");
    BASSetDefaultRules(*m_self, m_commands.Entries());
    auto created = m_authorization->CreatedRights();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].right, "com.zerith.test.load");
    EXPECT_EQ(created[0].rule, "allow");
    EXPECT_EQ(created[0].description, "Vexa Orvale wants permission to continue.");

    // A second call adds no rule, because the right created by the first call now counts as known.
    BASSetDefaultRules(*m_self, m_commands.Entries());
    EXPECT_EQ(m_authorization->CreatedRights().size(), 1u);
}

TEST_F(BASClientTest, RequestGivesUpOnAHelperThatNeverAnswers)
{
    // The request's 70 s become 70 ms.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.001));
    // The two ways a helper can stall: it accepts the connection but never writes, or its backlog
    // is full so the client's connect never completes.
    const struct {
        const char* name;
        bool queueFull;
    } cases[] = {
        {"accepts and never answers", false},
        {"never accepts, its queue full", true},
    };
    for (const auto& c : cases) {
        // A distinct label per case keeps the two bound socket paths apart.
        const std::string label = std::string("com.zerith.test.") + (c.queueFull ? "full" : "silent");
        // A queue of 0 still takes one connection: the one made here fills it.
        const int listener = ListenAsHelper(label, 0);
        sockaddr_un address{};
        socklen_t length = 0;
        BASMakeSocketAddress(label, &address, &length);
        // In the full case this extra client takes the only backlog slot, so the request's own
        // connect has to wait.
        const int queued = c.queueFull ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        if (c.queueFull) {
            ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), length), 0);
        }

        // The request runs on its own thread so this thread can accept and bound the wait. The
        // packaged_task returns the status through the future.
        std::packaged_task<OSStatus()> execute([&] {
            PlistHandle request = helpertest::Request("UnloadKext");
            plist_t response = nullptr;
            const OSStatus status =
                BASExecuteRequestInHelperTool(*m_self, m_commands.Entries(), label, request.get(), &response);
            EXPECT_EQ(response, nullptr) << c.name;
            return status;
        });
        std::future<OSStatus> executed = execute.get_future();
        std::thread client(std::move(execute));
        // In the silent case the connection is accepted and then left unanswered.
        const int accepted = c.queueFull ? -1 : accept(listener, nullptr, nullptr);
        // Far beyond the scaled time-out: a request still waiting then would have waited for ever.
        const bool gaveUp = executed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // If the client is still blocked, shutting down its peer and closing the listener release
        // it, so join returns and the test fails instead of hanging.
        if (!gaveUp) {
            shutdown(accepted, SHUT_RDWR);
            close(listener);
        }
        client.join();
        EXPECT_TRUE(gaveUp) << c.name;
        // Both kinds of stall must end with the time-out status.
        EXPECT_EQ(executed.get(), BASErrnoToOSStatus(ETIMEDOUT)) << c.name;
        close(accepted);
        close(queued);
        // The listener is closed once, either here or in the stuck branch above.
        if (gaveUp)
            close(listener);
    }
}
