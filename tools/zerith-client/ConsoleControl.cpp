/*
 * Runs a poll loop on its own thread that builds lines from standard input and hands each to the
 * callback. The eventfd is the only way to end that loop from outside, and the destructor signals
 * it before joining, so the callback never runs after destruction.
 */
#include "ConsoleControl.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// Characters past this many in one line are dropped, but the line is still delivered at its line
// end, cut to this length.
constexpr size_t kMaxLine = 256;
}

ConsoleControl::ConsoleControl(std::function<void(const std::string&)> onLine) : m_onLine(std::move(onLine))
{
    // Without an eventfd the thread could never be woken, so none is started and no line is ever
    // read.
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_wake >= 0)
        m_thread = std::thread([this] { Run(); });
}

ConsoleControl::~ConsoleControl()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // The write is retried when a signal interrupts it; a lost wake-up would leave join
        // waiting on standard input.
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    if (m_wake >= 0)
        ::close(m_wake);
}

void ConsoleControl::Run()
{
    std::string line;
    for (;;) {
        pollfd entries[2] = {{STDIN_FILENO, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(entries, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll error, or any event on the eventfd, ends the thread even if input is also
        // waiting.
        if (ready < 0 || entries[1].revents != 0)
            return;
        char buffer[128];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // end of input: no more commands
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                if (!line.empty())
                    m_onLine(line);
                line.clear();
            } else if (buffer[i] != '\r' && line.size() < kMaxLine) {
                line += buffer[i];
            }
        }
    }
}
