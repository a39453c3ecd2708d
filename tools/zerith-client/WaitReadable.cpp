/*
 * Polls one descriptor for input, restarting after EINTR with the full timeout each time.
 */
#include "WaitReadable.h"

#include <poll.h>

#include <cerrno>

bool WaitReadable(int fd, std::chrono::milliseconds timeout)
{
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}
