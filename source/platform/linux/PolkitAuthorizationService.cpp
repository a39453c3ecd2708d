/*
 * Asks polkit over the system D-Bus whether a process may use an action, and whether an action is
 * registered. Each call opens its own bus connection, sends one method call and parses the reply
 * with sd-bus. The handle types free the bus and messages on every return path. CreateRight always
 * returns false.
 */
#include "platform/linux/PolkitAuthorizationService.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <memory>

namespace {

constexpr char kDestination[] = "org.freedesktop.PolicyKit1";
constexpr char kPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kInterface[] = "org.freedesktop.PolicyKit1.Authority";
// The CheckAuthorization flag bit that lets polkit show an authentication dialog.
constexpr uint32_t kAllowUserInteraction = 1;
// An interactive check waits for the user at the password dialog.
constexpr uint64_t kInteractiveTimeoutUsec = 60ull * 1000 * 1000;

struct BusDeleter {
    // Flushes any queued output before closing and releasing the connection.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusHandle = std::unique_ptr<sd_bus, BusDeleter>;
using MessageHandle = std::unique_ptr<sd_bus_message, MessageDeleter>;

BusHandle OpenSystemBus()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    return BusHandle(bus);
}

// Reads the details dictionary of a result and says whether the user dismissed the dialog.
bool Dismissed(sd_bus_message* reply)
{
    bool dismissed = false;
    // Called after the two booleans have been read, so the next item is the details array of
    // string pairs.
    if (sd_bus_message_enter_container(reply, 'a', "{ss}") < 0)
        return false;
    const char* key = nullptr;
    const char* value = nullptr;
    // Every entry is read, so the container is fully consumed before it is exited.
    while (sd_bus_message_read(reply, "{ss}", &key, &value) > 0)
        if (std::strcmp(key, "polkit.dismissed") == 0 && std::strcmp(value, "true") == 0)
            dismissed = true;
    sd_bus_message_exit_container(reply);
    return dismissed;
}

}  // namespace

AuthorizationService::Decision PolkitAuthorizationService::CheckRight(const AuthorizationSubject& subject,
                                                                      const std::string& right, bool allowInteraction)
{
    BusHandle bus = OpenSystemBus();
    if (!bus)
        return Decision::Unavailable;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &raw, kDestination, kPath, kInterface, "CheckAuthorization") < 0)
        return Decision::Unavailable;
    MessageHandle call(raw);
    // The subject is ("unix-process", {pid, start-time, uid}) with three variant entries. It is
    // followed by the action id, an empty details dictionary (count 0), the flags and an empty
    // cancellation id.
    const int appended = sd_bus_message_append(
        call.get(), "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u", static_cast<uint32_t>(subject.pid), "start-time",
        "t", subject.startTime, "uid", "i", static_cast<int32_t>(subject.uid), right.c_str(), 0,
        allowInteraction ? kAllowUserInteraction : 0u, "");
    if (appended < 0)
        return Decision::Unavailable;

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* replyRaw = nullptr;
    // Waits up to 60 seconds, which leaves time for a user to type a password.
    const int called = sd_bus_call(bus.get(), call.get(), kInteractiveTimeoutUsec, &error, &replyRaw);
    MessageHandle reply(replyRaw);
    // Read before the error is freed. Only polkit's Cancelled error maps to Decision::Cancelled;
    // any other call failure maps to Unavailable.
    const bool cancelled = sd_bus_error_has_name(&error, "org.freedesktop.PolicyKit1.Error.Cancelled");
    sd_bus_error_free(&error);
    if (called < 0)
        return cancelled ? Decision::Cancelled : Decision::Unavailable;

    int authorized = 0;
    int challenge = 0;
    // The reply is a struct of is_authorized, is_challenge and a details dictionary.
    if (sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply.get(), "bb", &authorized, &challenge) < 0)
        return Decision::Unavailable;
    if (authorized)
        return Decision::Allowed;
    // A denial whose details carry polkit.dismissed=true means the user closed the dialog, and it
    // is reported as Cancelled.
    return Dismissed(reply.get()) ? Decision::Cancelled : Decision::Denied;
}

bool PolkitAuthorizationService::RightExists(const std::string& right)
{
    BusHandle bus = OpenSystemBus();
    if (!bus)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* replyRaw = nullptr;
    // The empty string is the locale argument; the reply lists every registered action.
    const int called =
        sd_bus_call_method(bus.get(), kDestination, kPath, kInterface, "EnumerateActions", &error, &replyRaw, "s", "");
    MessageHandle reply(replyRaw);
    sd_bus_error_free(&error);
    if (called < 0 || sd_bus_message_enter_container(reply.get(), 'a', "(ssssssuuua{ss})") < 0)
        return false;
    // Each action is a struct whose first string is its id; the remaining fields are skipped.
    while (sd_bus_message_enter_container(reply.get(), 'r', "ssssssuuua{ss}") > 0) {
        const char* actionId = nullptr;
        if (sd_bus_message_read(reply.get(), "s", &actionId) < 0 ||
            sd_bus_message_skip(reply.get(), "sssssuuua{ss}") < 0)
            return false;
        // Returns on the first match, and the reply handle releases the message.
        if (right == actionId)
            return true;
        sd_bus_message_exit_container(reply.get());
    }
    return false;
}

bool PolkitAuthorizationService::CreateRight(const std::string&, const std::string&, const std::string&)
{
    return false;
}
