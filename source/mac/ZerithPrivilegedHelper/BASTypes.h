#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>

// Status numbers of the helper protocol: 0 is success, errno values travel as 100000 + errno, the
// authorization service's statuses are negative.
using OSStatus = int32_t;

constexpr OSStatus kBASNoError = 0;
constexpr OSStatus kBASParamError = -50;
constexpr OSStatus kBASUserCanceledError = -128;
constexpr OSStatus kBASUnknownCFError = -4960;
constexpr OSStatus kBASAuthorizationDenied = -60005;
constexpr OSStatus kBASAuthorizationCanceled = -60006;
constexpr OSStatus kBASAuthorizationInternal = -60008;

// The most one framed dictionary, or one BASRead/BASWrite call, may carry.
constexpr size_t kBASMaxNumberOfKBytes = 1048576;
// A frame starting with these bytes holds a binary property list, which the protocol refuses.
constexpr char kBASBinaryPlistWatermark[] = "bplist";
constexpr size_t kBASBinaryPlistWatermarkLength = 6;
// The longest command name or helper label accepted.
constexpr size_t kBASMaxNameLength = 1024;

// Dictionary keys, the same on both sides of the socket.
constexpr char kBASCommandKey[] = "com.zerith.helper.Command";
constexpr char kBASErrorKey[] = "com.zerith.helper.Error";
constexpr char kBASDescriptorArrayKey[] = "com.zerith.helper.Descriptors";

class BASAuthorization;
class HelperLog;

// One command of a command set. A set ends with an entry whose commandName is null.
struct BASCommandEntry {
    const char* commandName;
    const char* rightName;            // null: the command needs no right
    const char* rightDefaultRule;     // present exactly when rightName is
    const char* rightDescriptionKey;  // only with a right
    const void* userData;             // handed unchanged to the handler
};

// A command handler. It fills the response and returns 0 on success.
using BASCommandHandler = OSStatus (*)(const BASAuthorization& authorization, const void* userData,
                                       plist_t request, plist_t response, HelperLog& log);

// Owner of a libplist node tree.
struct PlistDeleter {
    void operator()(plist_t node) const
    {
        if (node != nullptr)
            plist_free(node);
    }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;
