/*
 * Runs the privileged helper. It takes its listening socket from the service manager, then serves
 * connections one at a time from an epoll loop until no connection arrives within the idle
 * time-out. For each connection it reads the peer's external form, credentials and request under
 * one deadline. It then repeats the client's command lookup and right check, runs the handler at
 * the same index, and sends the response and its descriptors under a fresh deadline. An alarm acts
 * as a watchdog over each request, and setup errors collect in one error text that skips the later
 * steps and makes the run return 1.
 */
#include "mac/ZerithPrivilegedHelper/BASHelperTool.h"

#include "mac/ZerithPrivilegedHelper/BASAuthorization.h"
#include "mac/ZerithPrivilegedHelper/BASCommandLookup.h"
#include "mac/ZerithPrivilegedHelper/BASStatus.h"
#include "mac/ZerithPrivilegedHelper/BASWire.h"
#include "mac/ZerithPrivilegedHelper/HelperLog.h"
#include "platform/Sleeper.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kMasterSocketName[] = "MasterSocket";

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    // Closes any descriptor it held before taking the new one, so reusing a Descriptor does not
    // leak.
    void Reset(int fd)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

std::string ErrorText(const char* prefix, int errNum)
{
    return std::string(prefix) + ": " + std::strerror(errNum);
}

// Takes the listening socket that the service manager passed: the descriptors named "MasterSocket",
// of which the first is used. Returns -1 with errorText set on failure.
int CheckIn(HelperLog& log, std::string& errorText)
{
    char** names = nullptr;
    // The 1 asks libsystemd to clear its listen-fd environment variables. The names come back
    // allocated and are freed in the loop below.
    const int count = sd_listen_fds_with_names(1, &names);
    if (count < 0) {
        errorText = ErrorText("Error checking in", -count);
        return -1;
    }
    if (count == 0) {
        errorText = ErrorText("Checkin failed", ESRCH);
        return -1;
    }
    std::vector<std::string> distinctNames;
    std::vector<int> masterSockets;
    // Passed descriptors are numbered in order from SD_LISTEN_FDS_START. Each one not named
    // MasterSocket is closed at once.
    for (int i = 0; i < count; ++i) {
        const std::string name = names[i] != nullptr ? names[i] : "";
        bool seen = false;
        for (const auto& known : distinctNames)
            seen = seen || known == name;
        if (!seen)
            distinctNames.push_back(name);
        if (name == kMasterSocketName)
            masterSockets.push_back(SD_LISTEN_FDS_START + i);
        else
            close(SD_LISTEN_FDS_START + i);
        std::free(names[i]);
    }
    std::free(names);

    // More than one distinct name means some passed sockets were not the master socket.
    if (distinctNames.size() > 1)
        log.Log(LOG_WARNING, "Some sockets in dictionary will be ignored");
    if (masterSockets.empty()) {
        errorText = ErrorText("Could not get file descriptor array", ENOENT);
        return -1;
    }
    if (masterSockets.size() > 1)
        log.Log(LOG_WARNING, "Some sockets in array will be ignored");
    for (size_t i = 1; i < masterSockets.size(); ++i)
        close(masterSockets[i]);
    const int listener = masterSockets[0];
    // Requires a UNIX stream socket that is already listening (the 1). Anything else is closed and
    // refused.
    if (sd_is_socket_unix(listener, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        close(listener);
        errorText = "Could not get file descriptor array entry: Type mismatch";
        return -1;
    }
    return listener;
}

bool SetBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    // Only O_NONBLOCK changes; the other status flags are written back as they were read.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) == 0;
}

// Must equal CommandCount, because a command's index also selects its handler.
size_t HandlerCount(const BASCommandHandler* commandProcs)
{
    size_t count = 0;
    while (commandProcs[count] != nullptr)
        ++count;
    return count;
}

size_t CommandCount(const BASCommandEntry* commands)
{
    size_t count = 0;
    while (commands[count].commandName != nullptr)
        ++count;
    return count;
}

// The moment by which the peer must have finished its part of the exchange that starts now.
BASDeadline PeerDeadline()
{
    return std::chrono::steady_clock::now() + ProtocolTime(std::chrono::seconds(kBASConnectionTimeoutSeconds));
}

}  // namespace

OSStatus BASHandleConnection(HelperLog& log, const BASCommandEntry* commands, const BASCommandHandler* commandProcs,
                             int fd)
{
    const BASDeadline requestDeadline = PeerDeadline();
    BASAuthorization::ExternalForm form{};
    // The fixed 32 bytes come first on the wire, ahead of the framed request.
    int error = BASRead(fd, form.data(), form.size(), nullptr, requestDeadline);
    ucred credentials{};
    socklen_t credentialsLength = sizeof credentials;
    // SO_PEERCRED gives the pid and uid the kernel recorded for the connecting process, not
    // anything the peer sent.
    if (error == 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsLength) != 0)
        error = errno;
    AuthorizationSubject peer;
    if (error == 0) {
        peer.pid = credentials.pid;
        peer.uid = credentials.uid;
        // Without the start time the pid could name a different process by the time it is checked.
        const auto startTime = ProcessStartTime(peer.pid);
        if (!startTime)
            error = ESRCH;
        else
            peer.startTime = *startTime;
    }
    plist_t read = nullptr;
    if (error == 0)
        error = BASReadDictionary(fd, &read, requestDeadline);
    // Any failure before the request is parsed ends the connection without a response.
    if (error != 0)
        return BASErrnoToOSStatus(error);
    const PlistHandle request(read);
    const std::unique_ptr<BASAuthorization> authorization = BASAuthorization::FromExternalForm(form, peer);
    const PlistHandle response(plist_new_dict());

    size_t commandIndex = 0;
    OSStatus status = BASFindCommand(commands, request.get(), &commandIndex);
    if (status == kBASNoError && commands[commandIndex].rightName != nullptr)
        status = authorization->CopyRight(commands[commandIndex].rightName, true);
    if (status == kBASNoError) {
        // The handler at the command's index gets the entry's userData unchanged.
        status = commandProcs[commandIndex](*authorization, commands[commandIndex].userData, request.get(),
                                            response.get(), log);
        if (status == kBASNoError)
            log.Log(LOG_DEBUG, "Command callback succeeded");
        else
            log.Log(LOG_DEBUG, "Command callback failed: %ld", static_cast<long>(status));
    }
    // A handler may set the error key itself. Otherwise the status is stored through int64 as an
    // unsigned value, so -50 becomes 2^64 - 50.
    if (plist_dict_get_item(response.get(), kBASErrorKey) == nullptr)
        plist_dict_set_item(response.get(), kBASErrorKey, plist_new_uint(static_cast<uint64_t>(int64_t(status))));

    // The right check and the handler may take their time (a password dialog); the peer's new
    // allowance starts once they are done.
    error = BASWriteDictionaryAndDescriptors(response.get(), fd, PeerDeadline());
    // The helper's own copies of the listed descriptors are closed whether or not the send
    // succeeded.
    BASCloseDescriptorArray(plist_dict_get_item(response.get(), kBASDescriptorArrayKey));
    return BASErrnoToOSStatus(error);
}

int BASHelperToolMain(const BASCommandEntry* commands, const BASCommandHandler* commandProcs)
{
    HelperLog log(kBASHelperLogFacility);
    log.Log(LOG_INFO, "Starting up");

    const char* waitForDebugger = std::getenv("BASWaitForDebugger");
    // Any non-zero number in BASWaitForDebugger pauses the helper until a signal arrives, before
    // any setup is done.
    if (waitForDebugger != nullptr && std::strtol(waitForDebugger, nullptr, 0) != 0) {
        log.Log(LOG_DEBUG, "Waiting for debugger");
        pause();
    }

    std::string errorText;
    // Unequal counts would let a command index run past the handler array.
    if (!BASIsCommandSetValid(commands) || commandProcs == nullptr ||
        HandlerCount(commandProcs) != CommandCount(commands))
        errorText = ErrorText("Invalid command set", EINVAL);
    // With SIGPIPE ignored, writing to a closed peer fails with EPIPE instead of ending the
    // helper.
    if (errorText.empty() && signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        errorText = ErrorText("Could not ignore SIGPIPE", errno);

    Descriptor listener;
    if (errorText.empty())
        listener.Reset(CheckIn(log, errorText));

    Descriptor queue;
    if (errorText.empty()) {
        queue.Reset(epoll_create1(EPOLL_CLOEXEC));
        if (queue.Get() < 0)
            errorText = ErrorText("Could not create kqueue", errno);
    }
    if (errorText.empty()) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener.Get();
        if (epoll_ctl(queue.Get(), EPOLL_CTL_ADD, listener.Get(), &event) != 0)
            errorText = ErrorText("Could not add listening socket to kqueue", errno);
    }
    // Non-blocking, an accept after a wake-up whose connection has gone returns EAGAIN instead of
    // stalling the loop.
    if (errorText.empty() && !SetBlocking(listener.Get(), false))
        errorText = ErrorText("Could not check/set socket flags", errno);

    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
        ProtocolTime(std::chrono::seconds(kBASIdleTimeoutSeconds)));
    // A time-out of 0 would make epoll_wait return at once, so at least 1 ms is used.
    const int idleMilliseconds = static_cast<int>(std::max<int64_t>(1, idle.count()));
    while (errorText.empty()) {
        epoll_event event{};
        const int ready = epoll_wait(queue.Get(), &event, 1, idleMilliseconds);
        // No event within the idle time ends the loop with no error, so the helper returns 0.
        if (ready == 0)
            break;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            errorText = ErrorText("Unexpected error while listening for connections", errno);
            break;
        }

        // The watchdog covers accepting and serving this one connection and is cancelled with
        // alarm(0) afterwards.
        alarm(kBASWatchdogSeconds);
        const int connection = accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // A connection withdrawn after epoll reported it is only logged. Any other accept
            // error stops the helper.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
                log.Log(LOG_INFO, "Connection disappeared before we could accept it: %m");
            } else {
                errorText = ErrorText("Unexpected error while accepting a connection", errno);
            }
        } else {
            log.Log(LOG_DEBUG, "Request started");
            // Forces blocking mode on the connection, whatever flags accept4 gave it.
            OSStatus status = SetBlocking(connection, true) ? kBASNoError : BASErrnoToOSStatus(errno);
            if (status == kBASNoError)
                status = BASHandleConnection(log, commands, commandProcs, connection);
            close(connection);
            if (status == kBASNoError) {
                log.Log(LOG_DEBUG, "Request finished");
            } else {
                // The status is turned back into errno so that %m prints its text. A status with
                // no errno form passes unchanged and prints as an unknown error.
                errno = BASOSStatusToErrno(status);
                log.Log(LOG_ERR, "Request failed: %m");
            }
        }
        alarm(0);
    }

    if (!errorText.empty())
        log.Log(LOG_ERR, "%s", errorText.c_str());
    log.Log(LOG_INFO, "Shutting down");
    return errorText.empty() ? 0 : 1;
}
