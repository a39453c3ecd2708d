/*
 * Drives the client request functions and the helper's connection handling together inside one
 * process. InProcessHelper listens on a UNIX socket in the temporary folder and passes each
 * accepted connection to BASHandleConnection on a background thread, while the test thread acts as
 * the client. The fixture fills the Settings singleton with the label, rights, socket folder,
 * sysfs root and state file. It installs a FakeAuthorizationService through Platform::Install and
 * builds a small sysfs tree: USB device 3-1 has an interface 3-1:1.0 whose driver link points at
 * ftdi_sio. The tests read that driver's bind and unbind files to see what the helper wrote.
 */
#include "FakeAuthorizationService.h"
#include "HelperTestSupport.h"
#include "mac/ZerithPrivilegedHelper/BASAuthorization.h"
#include "mac/ZerithPrivilegedHelper/BASClient.h"
#include "mac/ZerithPrivilegedHelper/BASHelperTool.h"
#include "mac/ZerithPrivilegedHelper/BASWire.h"
#include "mac/ZerithPrivilegedHelper/HelperCommandHandlers.h"
#include "mac/ZerithPrivilegedHelper/HelperLog.h"
#include "mac/ZerithPrivilegedHelper/PrivilegedHelperCommandSet.h"
#include "mac/ZerithPrivilegedHelper/ZerithPrivilegedHelperRequests.h"
#include "shared/common/Settings.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr char kLabel[] = "com.zerith.test.helper";

// The helper's side on a real UNIX socket in a temporary folder: serves a given number of
// connections on its own thread with the given command set.
class InProcessHelper {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as construction returns. If bind or listen fails, the constructor throws and no thread is
    // created.
    InProcessHelper(const std::string& socketDirectory, const BASCommandEntry* commands, const BASCommandHandler* procs,
                    int connections)
        : m_commands(commands), m_procs(procs)
    {
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketDirectory + "/" + kLabel + ".socket";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listener, 4) != 0)
            throw std::runtime_error("cannot listen on " + path);
        // The thread serves exactly the given number of connections, one after another, and ends
        // early only if accept fails. The destructor joins it, so a test must open that many
        // connections or it blocks at the end of scope.
        m_thread = std::thread([this, connections] {
            HelperLog log("HelperToolsTest");
            for (int i = 0; i < connections; ++i) {
                const int connection = accept(m_listener, nullptr, nullptr);
                if (connection < 0)
                    return;
                BASHandleConnection(log, m_commands, m_procs, connection);
                close(connection);
            }
        });
    }
    ~InProcessHelper()
    {
        // The thread is joined before the listener closes, so accept is never pending on a
        // descriptor that has already been closed.
        m_thread.join();
        close(m_listener);
    }

private:
    const BASCommandEntry* m_commands;
    const BASCommandHandler* m_procs;
    int m_listener = -1;
    std::thread m_thread;
};

class HelperRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings& settings = Settings::Instance();
        // Clearing first keeps settings left by an earlier test out of this one.
        settings.Clear();
        settings.Set("helper.label", kLabel);
        settings.Set("helper.right.unload", "com.zerith.test.unload");
        settings.Set("helper.right.load", "com.zerith.test.load");
        settings.Set("helper.socket_dir", m_folder.Path());
        settings.Set("helper.sysfs_root", Sysfs());
        settings.Set("helper.state_file", m_folder.Path() + "/unbound");
        m_authorization = std::make_shared<FakeAuthorizationService>();
        // The fake must be installed before any client or helper code runs, because both sides ask
        // this service for their checks.
        Platform::Install<AuthorizationService>(m_authorization);

        helpertest::WriteFile(Sysfs() + "/bus/usb/devices/3-1/idVendor", "0403\n");
        helpertest::WriteFile(Sysfs() + "/bus/usb/devices/3-1/idProduct", "6001\n");
        helpertest::WriteFile(Sysfs() + "/bus/usb/drivers/ftdi_sio/bind", "");
        helpertest::WriteFile(Sysfs() + "/bus/usb/drivers/ftdi_sio/unbind", "");
        fs::create_directories(Sysfs() + "/bus/usb/devices/3-1:1.0");
        // The driver link gives interface 3-1:1.0 a bound driver inside the fake tree.
        fs::create_directory_symlink(Sysfs() + "/bus/usb/drivers/ftdi_sio", Sysfs() + "/bus/usb/devices/3-1:1.0/driver");
    }
    void TearDown() override
    {
        // Removing the service and clearing the settings leaves later tests starting from nothing
        // installed.
        Platform::Install<AuthorizationService>(nullptr);
        Settings::Instance().Clear();
    }
    std::string Sysfs() const { return m_folder.Path() + "/sys"; }

    helpertest::TemporaryFolder m_folder;
    std::shared_ptr<FakeAuthorizationService> m_authorization;
};

// Command handler that creates a pipe, writes the 15 bytes of "from the helper" into it and closes
// the write end. The read end's number goes into the response's descriptor array. A reader of that
// end gets those 15 bytes and then end-of-file. On a pipe or write failure it returns 1.
OSStatus HandOutPipe(const BASAuthorization&, const void*, plist_t, plist_t response, HelperLog&)
{
    int ends[2];
    if (pipe(ends) != 0)
        return 1;
    if (write(ends[1], "from the helper", 15) != 15)
        return 1;
    close(ends[1]);
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_uint(static_cast<uint64_t>(ends[0])));
    plist_dict_set_item(response, kBASDescriptorArrayKey, array);
    return 0;
}

}  // namespace

TEST_F(HelperRequestsTest, UnloadThenLoadThroughTheHelper)
{
    const PrivilegedHelperCommandSet commands = PrivilegedHelperCommandSet::FromSettings();
    // Two connections, one for the unload request and one for the load request.
    InProcessHelper helper(m_folder.Path(), commands.Entries(), kPrivilegedHelperCommandProcs, 2);

    EXPECT_TRUE(zerithPrivilegedHelper_unloadFtdiKext());
    EXPECT_EQ(helpertest::ReadFile(Sysfs() + "/bus/usb/drivers/ftdi_sio/unbind"), "3-1:1.0");
    // The driver link is removed before the load request, so the interface no longer points at
    // ftdi_sio.
    fs::remove(Sysfs() + "/bus/usb/devices/3-1:1.0/driver");

    EXPECT_TRUE(zerithPrivilegedHelper_loadFtdiKext());
    EXPECT_EQ(helpertest::ReadFile(Sysfs() + "/bus/usb/drivers/ftdi_sio/bind"), "3-1:1.0");

    // Client and helper each checked the right of this process.
    const auto checks = m_authorization->Checks();
    // Each request makes two checks, one by the client and one by the helper. Both requests give
    // 4, in request order. The subject pid is this process for all of them, since client and
    // helper share it.
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(checks[0].right, "com.zerith.test.unload");
    EXPECT_EQ(checks[1].right, "com.zerith.test.unload");
    EXPECT_EQ(checks[2].right, "com.zerith.test.load");
    for (const auto& check : checks)
        EXPECT_EQ(check.subject.pid, getpid());
}

TEST_F(HelperRequestsTest, HelperChecksTheRightItself)
{
    const PrivilegedHelperCommandSet commands = PrivilegedHelperCommandSet::FromSettings();
    InProcessHelper helper(m_folder.Path(), commands.Entries(), kPrivilegedHelperCommandProcs, 1);
    // The client's pre-authorization passes, the helper's own check is refused.
    m_authorization->QueueDecisions({AuthorizationService::Decision::Allowed, AuthorizationService::Decision::Denied});

    const auto authorization = BASAuthorization::Create();
    PlistHandle request = helpertest::Request("UnloadKext");
    plist_t response = nullptr;
    // A return of 0 only means the exchange with the helper worked. The helper's refusal arrives
    // as the error inside the response.
    ASSERT_EQ(BASExecuteRequestInHelperTool(*authorization, commands.Entries(), kLabel, request.get(), &response), 0);
    PlistHandle owner(response);
    EXPECT_EQ(BASGetErrorFromResponse(response), -60005);
    // An empty unbind file shows that the command's handler did not run.
    EXPECT_EQ(helpertest::ReadFile(Sysfs() + "/bus/usb/drivers/ftdi_sio/unbind"), "");
}

TEST_F(HelperRequestsTest, CancelledAuthorizationFailsBeforeTheHelper)
{
    // No InProcessHelper exists in this test. The unbind file must stay empty.
    m_authorization->SetDecision(AuthorizationService::Decision::Cancelled);
    EXPECT_FALSE(zerithPrivilegedHelper_unloadFtdiKext());
    EXPECT_EQ(helpertest::ReadFile(Sysfs() + "/bus/usb/drivers/ftdi_sio/unbind"), "");
}

TEST_F(HelperRequestsTest, NoHelperListeningFails)
{
    // No helper is listening, so the socket file does not exist in the temporary folder.
    EXPECT_FALSE(zerithPrivilegedHelper_loadFtdiKext());
}

TEST_F(HelperRequestsTest, ResponseDescriptorsArriveUsable)
{
    // Both tables end with a null row. Each handler sits at the same index as its command, so
    // HandOutPipe serves OpenLog.
    const BASCommandEntry commands[] = {{"OpenLog", "com.zerith.test.log", "allow", nullptr, nullptr},
                                        {nullptr, nullptr, nullptr, nullptr, nullptr}};
    const BASCommandHandler procs[] = {HandOutPipe, nullptr};
    InProcessHelper helper(m_folder.Path(), commands, procs, 1);

    const auto authorization = BASAuthorization::Create();
    PlistHandle request = helpertest::Request("OpenLog");
    plist_t response = nullptr;
    ASSERT_EQ(BASExecuteRequestInHelperTool(*authorization, commands, kLabel, request.get(), &response), 0);
    PlistHandle owner(response);
    EXPECT_EQ(BASGetErrorFromResponse(response), 0);
    plist_t descriptors = plist_dict_get_item(response, kBASDescriptorArrayKey);
    ASSERT_EQ(plist_array_get_size(descriptors), 1u);
    int64_t local = -1;
    // The number read here is the descriptor as the client received it in this process.
    ASSERT_TRUE(BASNumberValue(plist_array_get_item(descriptors, 0), &local));
    char text[32] = {};
    // The buffer is zeroed and larger than the 15 bytes, so the text is terminated for
    // EXPECT_STREQ.
    EXPECT_EQ(read(static_cast<int>(local), text, sizeof text), 15);
    EXPECT_STREQ(text, "from the helper");
    // Closes the descriptors the response delivered.
    BASCloseDescriptorArray(descriptors);
}
