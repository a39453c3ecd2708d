/*
 * Client side of the helper protocol: it builds the helper's socket address from its label, runs
 * one request, registers command rights and reads the status out of a response. A request first
 * goes through command lookup and a right check in this process. It then connects under one
 * deadline, sends the 32-byte external form and the framed request, and reads the framed response
 * with any descriptors it carries. Every failure is funnelled into one OSStatus, which is
 * normalised before it is returned.
 */
#include "mac/ZerithPrivilegedHelper/BASClient.h"

#include "mac/ZerithPrivilegedHelper/BASAuthorization.h"
#include "mac/ZerithPrivilegedHelper/BASCommandLookup.h"
#include "mac/ZerithPrivilegedHelper/BASStatus.h"
#include "mac/ZerithPrivilegedHelper/BASWire.h"
#include "mac/ZerithPrivilegedHelper/HelperSettings.h"
#include "platform/Sleeper.h"
#include "platform/Platform.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Closes the socket on every path out of a request.
class SocketOwner {
public:
    explicit SocketOwner(int fd) : m_fd(fd) {}
    ~SocketOwner()
    {
        // A negative descriptor, from a failed socket(), is never closed.
        if (m_fd >= 0)
            close(m_fd);
    }
    SocketOwner(const SocketOwner&) = delete;
    SocketOwner& operator=(const SocketOwner&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// connect() on a UNIX socket waits while the listener's queue is full; the send time-out bounds that
// wait (the kernel then reports EAGAIN).
int ConnectBefore(int fd, const sockaddr_un& address, socklen_t addressLength,
                  std::chrono::steady_clock::time_point deadline)
{
    // A zero SO_SNDTIMEO means no time-out at all, so a deadline that has already passed becomes 1
    // µs instead. For example, 2,500,000 µs left becomes 2 s and 500,000 µs.
    const auto remaining = std::max<std::chrono::microseconds>(
        std::chrono::microseconds(1),
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()));
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(remaining.count() / 1000000);
    limit.tv_usec = static_cast<suseconds_t>(remaining.count() % 1000000);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
        return errno;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) == 0)
        return 0;
    // EINPROGRESS is counted with EAGAIN as the deadline having passed.
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) ? ETIMEDOUT : errno;
}

}  // namespace

OSStatus BASMakeSocketAddress(const std::string& label, sockaddr_un* address, socklen_t* addressLength)
{
    // The label must be non-empty, at most kBASMaxNameLength bytes, and free of NUL, which would
    // cut the path short.
    if (label.empty() || label.size() > kBASMaxNameLength || label.find('\0') != std::string::npos)
        return kBASParamError;
    const std::string path = HelperSettings::SocketDirectory() + "/" + label + ".socket";
    std::memset(address, 0, sizeof *address);
    // The address is zeroed before this check, so a refused path leaves no partial contents. The
    // extra byte is the terminator, which the length also counts.
    if (path.size() + 1 > sizeof address->sun_path)
        return kBASParamError;
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    *addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return kBASNoError;
}

OSStatus BASExecuteRequestInHelperTool(const BASAuthorization& authorization, const BASCommandEntry* commands,
                                       const std::string& helperLabel, plist_t request, plist_t* response)
{
    // A non-null *response on entry is refused, so no tree the caller owns is overwritten.
    if (response == nullptr || *response != nullptr || !BASIsCommandSetValid(commands))
        return kBASParamError;

    size_t commandIndex = 0;
    OSStatus status = BASFindCommand(commands, request, &commandIndex);
    // Commands with no right skip the check. The helper checks the right again on its own side.
    if (status == kBASNoError && commands[commandIndex].rightName != nullptr)
        status = authorization.CopyRight(commands[commandIndex].rightName, true);

    sockaddr_un address{};
    socklen_t addressLength = 0;
    if (status == kBASNoError)
        status = BASMakeSocketAddress(helperLabel, &address, &addressLength);

    PlistHandle received;
    if (status == kBASNoError) {
        // The right is granted (the user may have been asked): from here on only the helper is waited for.
        const auto deadline =
            std::chrono::steady_clock::now() + ProtocolTime(std::chrono::seconds(kBASRequestTimeoutSeconds));
        // SOCK_CLOEXEC keeps the connection out of child processes, and SocketOwner closes it on
        // every path out of this block.
        SocketOwner socketOwner(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int fd = socketOwner.Get();
        int error = fd < 0 ? errno : 0;
        if (error == 0)
            error = ConnectBefore(fd, address, addressLength, deadline);
        if (error == 0) {
            const auto& form = authorization.MakeExternalForm();
            error = BASWrite(fd, form.data(), form.size(), nullptr, deadline);
        }
        if (error == 0)
            error = BASWriteDictionary(request, fd, deadline);
        plist_t read = nullptr;
        if (error == 0)
            error = BASReadDictioanaryTranslatingDescriptors(fd, &read, deadline);
        received.reset(read);
        // BASErrnoToOSStatus turns 0 into 0, so a complete exchange leaves status at kBASNoError.
        status = BASErrnoToOSStatus(error);
    }

    // After normalising, a cancelled authorization and the status for the original ECANCELED look
    // alike to the caller.
    status = BASNormaliseStatus(status);
    if (status == kBASNoError)
        *response = received.release();
    else if (received)
        BASCloseDescriptorArray(plist_dict_get_item(received.get(), kBASDescriptorArrayKey));
    return status;
}

void BASSetDefaultRules(const BASAuthorization&, const BASCommandEntry* commands)
{
    const auto service = Platform::Get<AuthorizationService>();
    if (!service || !BASIsCommandSetValid(commands))
        return;
    for (size_t index = 0; commands[index].commandName != nullptr; ++index) {
        const BASCommandEntry& entry = commands[index];
        // A right the service already knows is left as it stands.
        if (entry.rightName == nullptr || service->RightExists(entry.rightName))
            continue;
        // Without string tables on this platform the description key is the description itself.
        service->CreateRight(entry.rightName, entry.rightDefaultRule,
                             entry.rightDescriptionKey != nullptr ? entry.rightDescriptionKey : "");
    }
}

OSStatus BASGetErrorFromResponse(plist_t response)
{
    if (response == nullptr || plist_get_node_type(response) != PLIST_DICT)
        return kBASUnknownCFError;
    // The helper stores a negative status as an unsigned number, and BASNumberValue casts it back.
    // So 2^64 - 50 reads as -50 and passes the range check.
    int64_t value = 0;
    // A value that does not fit 32 bits must not wrap round to 0 and pass for success.
    if (!BASNumberValue(plist_dict_get_item(response, kBASErrorKey), &value) || value < INT32_MIN || value > INT32_MAX)
        return kBASUnknownCFError;
    return BASNormaliseStatus(static_cast<OSStatus>(value));
}
