/*
 * Matches a request's command string against a command set that ends with a null name, and checks
 * that a set is well formed. The string is bounded in bytes, refused if it holds a NUL, checked as
 * UTF-8 and counted in characters. Only then is it compared byte for byte with each name.
 */
#include "mac/ZerithPrivilegedHelper/BASCommandLookup.h"

#include "mac/ZerithPrivilegedHelper/BASStatus.h"

#include <cerrno>
#include <cstring>

namespace {

// Checks each lead byte and that the right number of continuation bytes follows it inside the
// buffer. Leads 0xC0, 0xC1 and anything above 0xF4 are refused.
bool IsUtf8(const char* text, size_t length)
{
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        if (lead < 0x80)
            extra = 0;
        else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2)
            extra = 1;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2;
        else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4)
            extra = 3;
        else
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if (i + k >= length || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

size_t CharacterCount(const char* text, size_t length)
{
    size_t count = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), so valid UTF-8 counts once per
    // code point. A two-byte 'é' counts 1.
    for (size_t i = 0; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

}  // namespace

OSStatus BASFindCommand(const BASCommandEntry* commands, plist_t request, size_t* commandIndex)
{
    if (commands == nullptr || request == nullptr || plist_get_node_type(request) != PLIST_DICT)
        return kBASParamError;
    plist_t value = plist_dict_get_item(request, kBASCommandKey);
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING)
        return kBASParamError;
    // The pointer form never asserts on a string holding a NUL (the copying form aborts the process).
    uint64_t length = 0;
    const char* raw = plist_get_string_ptr(value, &length);
    // A character takes at most four bytes, so a byte length above kBASMaxNameLength * 4 cannot be
    // within the character limit and is refused before scanning.
    if (raw == nullptr || length > kBASMaxNameLength * 4 || std::memchr(raw, '\0', length) != nullptr)
        return kBASParamError;
    if (!IsUtf8(raw, length) || CharacterCount(raw, length) > kBASMaxNameLength)
        return kBASParamError;
    for (size_t index = 0; commands[index].commandName != nullptr; ++index) {
        // Comparing lengths first keeps memcmp within the name, and makes a mere prefix fail to
        // match.
        if (std::strlen(commands[index].commandName) == length &&
            std::memcmp(commands[index].commandName, raw, length) == 0) {
            *commandIndex = index;
            return kBASNoError;
        }
    }
    return BASErrnoToOSStatus(ENOENT);
}

bool BASIsCommandSetValid(const BASCommandEntry* commands)
{
    // An empty set, whose terminator comes first, is invalid.
    if (commands == nullptr || commands[0].commandName == nullptr)
        return false;
    for (size_t index = 0; commands[index].commandName != nullptr; ++index) {
        const BASCommandEntry& entry = commands[index];
        if ((entry.rightName == nullptr) != (entry.rightDefaultRule == nullptr))
            return false;
        if (entry.rightDescriptionKey != nullptr && entry.rightName == nullptr)
            return false;
    }
    return true;
}
