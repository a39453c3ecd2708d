// Feeds arbitrary bytes to the helper's request reading: the 32-byte authorization form, the length
// field and the property-list payload, read through a socket exactly as a connection would be, plus
// the payload parser on its own.
#include "mac/ZerithPrivilegedHelper/BASCommandLookup.h"
#include "mac/ZerithPrivilegedHelper/BASWire.h"
#include "mac/ZerithPrivilegedHelper/PrivilegedHelperCommandSet.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const PrivilegedHelperCommandSet commands("com.zerith.fuzz.unload", "com.zerith.fuzz.load");

    plist_t parsed = nullptr;
    if (BASParseDictionaryData(data, size, &parsed) == 0) {
        PlistHandle owner(parsed);
        size_t index = 0;
        BASFindCommand(commands.Entries(), parsed, &index);
    }

    int ends[2];
    if (size > 200000 || socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return 0;
    // The whole input fits the socket buffer, so writing it before reading cannot block.
    const int buffer = 512 * 1024;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (size > 0 && BASWrite(ends[1], data, size, nullptr) != 0) {
        close(ends[0]);
        close(ends[1]);
        return 0;
    }
    close(ends[1]);
    unsigned char form[32];
    plist_t request = nullptr;
    if (BASRead(ends[0], form, sizeof form, nullptr) == 0 && BASReadDictionary(ends[0], &request) == 0) {
        PlistHandle owner(request);
        size_t index = 0;
        BASFindCommand(commands.Entries(), request, &index);
        plist_t response = nullptr;
        BASReadDictioanaryTranslatingDescriptors(ends[0], &response);
        PlistHandle responseOwner(response);
    }
    close(ends[0]);
    return 0;
}
