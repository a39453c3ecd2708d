/*
 * Tests PolkitAuthorizationService against a polkit authority served on a private dbus-daemon
 * started for each test. SetUp points DBUS_SYSTEM_BUS_ADDRESS at that daemon, so the service
 * reaches StandInAuthority as if it were the system authority. StandInAuthority registers the
 * authority's well-known name, object path and interface and runs an sd-bus loop on its own
 * thread. Its constructor waits until that thread reports whether registration worked.
 * CheckAuthorization decodes each call into m_seen under m_mutex and answers according to
 * m_answer; the destructor ends the loop through an eventfd. SetUp waits for the daemon to print
 * its address before the authority connects, and TearDown restores the environment variable.
 */
#include "HelperTestSupport.h"
#include "platform/linux/PolkitAuthorizationService.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// What the stand-in authority saw in the last CheckAuthorization call.
struct SeenCheck {
    // Fields keep their defaults, pid 0 and uid -1, when the subject details lack that key.
    std::string subjectKind;
    uint32_t pid = 0;
    uint64_t startTime = 0;
    int32_t uid = -1;
    std::string action;
    uint32_t flags = 0;
};

// A polkit authority on a private bus: answers CheckAuthorization with a chosen result and records
// the call, so the real client code is exercised down to the D-Bus signature.
class StandInAuthority {
public:
    enum class Answer { Allow, Deny, Dismiss };

    // The thread starts in the constructor body, after every member, including m_stopEvent, is
    // initialized. The constructor then blocks until Run sets m_ready to 1 (registered) or 2
    // (failed).
    explicit StandInAuthority(const std::string& address) : m_address(address)
    {
        m_thread = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_readyCondition.wait(lock, [this] { return m_ready != 0; });
    }
    ~StandInAuthority()
    {
        const uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which ends Run's poll loop. If the write fails,
        // the process aborts, because the join below could otherwise wait forever.
        if (write(m_stopEvent, &one, sizeof one) != sizeof one)
            std::abort();
        m_thread.join();
        close(m_stopEvent);
    }
    // Ready is true only for 1; 2 means a setup step in Run failed and the thread has already
    // returned.
    bool Ready() const { return m_ready == 1; }
    void SetAnswer(Answer answer) { m_answer = answer; }
    SeenCheck Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    // Decodes the call's arguments in order: the subject struct of kind plus a details dictionary,
    // the action id, a string dictionary that is skipped, and the flags. The trailing string
    // argument is left unread. Of the subject details only pid (u), start-time (t) and uid (i) are
    // read; every other entry is skipped.
    static int CheckAuthorization(sd_bus_message* call, void* userData, sd_bus_error*)
    {
        auto* self = static_cast<StandInAuthority*>(userData);
        SeenCheck seen;
        const char* kind = nullptr;
        sd_bus_message_enter_container(call, 'r', "sa{sv}");
        sd_bus_message_read(call, "s", &kind);
        seen.subjectKind = kind != nullptr ? kind : "";
        sd_bus_message_enter_container(call, 'a', "{sv}");
        // enter_container returns 0 once the dictionary has no more entries, which ends the loop.
        while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(call, "s", &key);
            if (std::strcmp(key, "pid") == 0)
                sd_bus_message_read(call, "v", "u", &seen.pid);
            else if (std::strcmp(key, "start-time") == 0)
                sd_bus_message_read(call, "v", "t", &seen.startTime);
            else if (std::strcmp(key, "uid") == 0)
                sd_bus_message_read(call, "v", "i", &seen.uid);
            else
                sd_bus_message_skip(call, "v");
            sd_bus_message_exit_container(call);
        }
        sd_bus_message_exit_container(call);
        sd_bus_message_exit_container(call);
        const char* action = nullptr;
        sd_bus_message_read(call, "s", &action);
        seen.action = action != nullptr ? action : "";
        sd_bus_message_skip(call, "a{ss}");
        sd_bus_message_read(call, "u", &seen.flags);
        {
            // Seen reads m_seen from the test thread, so the copy is stored under the same mutex.
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_seen = seen;
        }
        switch (self->m_answer.load()) {
        case Answer::Allow:
            // The reply is (authorized, challenge, details). The last 0 is an empty details
            // dictionary, so Allow answers (true, false, {}) and Deny (false, false, {}).
            return sd_bus_reply_method_return(call, "(bba{ss})", 1, 0, 0);
        case Answer::Deny:
            return sd_bus_reply_method_return(call, "(bba{ss})", 0, 0, 0);
        case Answer::Dismiss:
            break;
        }
        // Dismiss answers not authorized, with one detail entry, polkit.dismissed set to "true".
        return sd_bus_reply_method_return(call, "(bba{ss})", 0, 0, 1, "polkit.dismissed", "true");
    }

    // Replies with a single action entry whose first field is the id com.zerith.test.unload, and
    // an empty trailing dictionary. Only that id is listed, whatever the locale argument.
    static int EnumerateActions(sd_bus_message* call, void*, sd_bus_error*)
    {
        sd_bus_message* reply = nullptr;
        sd_bus_message_new_method_return(call, &reply);
        sd_bus_message_open_container(reply, 'a', "(ssssssuuua{ss})");
        sd_bus_message_append(reply, "(ssssssuuua{ss})", "com.zerith.test.unload", "d", "m", "v", "u", "i", 0u, 0u, 2u,
                              0);
        sd_bus_message_close_container(reply);
        // With a null bus, sd_bus_send uses the bus the reply message belongs to.
        const int sent = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return sent;
    }

    void Run()
    {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", CheckAuthorization,
                          SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_METHOD("EnumerateActions", "s", "a(ssssssuuua{ss})", EnumerateActions, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        sd_bus* bus = nullptr;
        // Each step runs only if the previous one succeeded: connect to the private bus as a
        // client, export the object, then claim the authority name. The first failure leaves ok
        // false.
        bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, m_address.c_str()) >= 0 &&
                  sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                  sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                           "org.freedesktop.PolicyKit1.Authority", vtable, this) >= 0 &&
                  sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0) >= 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The result is published under the mutex the constructor waits on, and then waiters
            // are woken.
            m_ready = ok ? 1 : 2;
        }
        m_readyCondition.notify_all();
        // sd_bus_process is called until it reports nothing left to do, and only then does the
        // thread poll the bus descriptor together with the stop event.
        while (ok) {
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0)
                break;
            if (processed > 0)
                continue;
            pollfd waits[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                               {m_stopEvent, POLLIN, 0}};
            uint64_t timeout = 0;
            sd_bus_get_timeout(bus, &timeout);
            // Blocks indefinitely when sd-bus has no deadline. Otherwise it wakes every 100 ms to
            // let sd_bus_process handle the deadline, rather than computing the wait from it.
            poll(waits, 2, timeout == UINT64_MAX ? -1 : 100);
            if (waits[1].revents != 0)
                break;
        }
        // Pending replies are flushed before the connection closes.
        sd_bus_flush_close_unref(bus);
    }

    std::string m_address;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_readyCondition;
    int m_ready = 0;
    int m_stopEvent = eventfd(0, EFD_CLOEXEC);
    // Atomic, because the bus thread reads it while the test thread may change it through
    // SetAnswer.
    std::atomic<Answer> m_answer{Answer::Allow};
    SeenCheck m_seen;
};

// A private message bus for the test; skipped where dbus-daemon is not installed.
class PolkitAuthorityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests are skipped, not failed, where /usr/bin/dbus-daemon is missing.
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon is not installed";
        int addressPipe[2];
        ASSERT_EQ(pipe(addressPipe), 0);
        const std::string listen = "--address=unix:path=" + m_folder.Path() + "/bus";
        // pipe is not close-on-exec, so the daemon inherits the write end under this same
        // descriptor number and prints its address to it.
        const std::string print = "--print-address=" + std::to_string(addressPipe[1]);
        m_daemon = fork();
        if (m_daemon == 0) {
            close(addressPipe[0]);
            execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
                  print.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Once the parent's write end is closed, a daemon that exits without printing leaves read
        // at end-of-file, an empty address, and a failed assertion.
        close(addressPipe[1]);
        // The daemon prints its address once it serves.
        char buffer[512];
        ssize_t got;
        // The address may arrive in pieces, so reading goes on until a newline appears.
        while ((got = read(addressPipe[0], buffer, sizeof buffer)) > 0) {
            m_address.append(buffer, static_cast<size_t>(got));
            if (m_address.find('\n') != std::string::npos)
                break;
        }
        close(addressPipe[0]);
        m_address = m_address.substr(0, m_address.find('\n'));
        ASSERT_FALSE(m_address.empty());
        // The previous value is saved so TearDown can restore or remove the variable.
        const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_hadAddress = saved != nullptr;
        m_savedAddress = saved != nullptr ? saved : "";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
        m_authority = std::make_unique<StandInAuthority>(m_address);
        ASSERT_TRUE(m_authority->Ready());
    }
    void TearDown() override
    {
        // The authority is destroyed first, so its thread leaves the bus before the daemon is
        // killed.
        m_authority.reset();
        if (m_daemon > 0) {
            kill(m_daemon, SIGTERM);
            waitpid(m_daemon, nullptr, 0);
        }
        if (m_hadAddress)
            setenv("DBUS_SYSTEM_BUS_ADDRESS", m_savedAddress.c_str(), 1);
        else
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    helpertest::TemporaryFolder m_folder;
    std::string m_address;
    pid_t m_daemon = -1;
    bool m_hadAddress = false;
    std::string m_savedAddress;
    std::unique_ptr<StandInAuthority> m_authority;
};

}  // namespace

TEST_F(PolkitAuthorityTest, ChecksTheSubjectProcessForTheAction)
{
    PolkitAuthorizationService service;
    AuthorizationSubject subject;
    subject.pid = 4242;
    subject.uid = 1000;
    subject.startTime = 987654321;
    // A true third argument must arrive as flags 1, and the subject must be sent as a unix-process
    // with the given pid, start time and uid.
    EXPECT_EQ(service.CheckRight(subject, "com.zerith.test.unload", true), AuthorizationService::Decision::Allowed);
    const SeenCheck seen = m_authority->Seen();
    EXPECT_EQ(seen.subjectKind, "unix-process");
    EXPECT_EQ(seen.pid, 4242u);
    EXPECT_EQ(seen.startTime, 987654321u);
    EXPECT_EQ(seen.uid, 1000);
    EXPECT_EQ(seen.action, "com.zerith.test.unload");
    EXPECT_EQ(seen.flags, 1u);

    EXPECT_EQ(service.CheckRight(subject, "com.zerith.test.load", false), AuthorizationService::Decision::Allowed);
    // A false third argument must arrive as flags 0.
    EXPECT_EQ(m_authority->Seen().flags, 0u);
}

TEST_F(PolkitAuthorityTest, RefusalAndDismissal)
{
    PolkitAuthorizationService service;
    const AuthorizationSubject subject;
    m_authority->SetAnswer(StandInAuthority::Answer::Deny);
    EXPECT_EQ(service.CheckRight(subject, "com.zerith.test.unload", true), AuthorizationService::Decision::Denied);
    m_authority->SetAnswer(StandInAuthority::Answer::Dismiss);
    EXPECT_EQ(service.CheckRight(subject, "com.zerith.test.unload", true), AuthorizationService::Decision::Cancelled);
}

TEST_F(PolkitAuthorityTest, KnownActions)
{
    PolkitAuthorizationService service;
    EXPECT_TRUE(service.RightExists("com.zerith.test.unload"));
    // Only the unload id appears in EnumerateActions' reply, so load must be reported as unknown.
    EXPECT_FALSE(service.RightExists("com.zerith.test.load"));
}
