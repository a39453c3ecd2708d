#pragma once

#include <cstddef>
#include <memory>

// The TCP sockets of the client link, as plain descriptors: a listener, the connections it accepts,
// and their reads and writes. Every socket made here is close-on-exec, so that programs the bridge
// runs (the helper's version check, the installer) do not inherit the client's port.
class StreamSockets {
public:
    // What an accept gave.
    struct Accepted {
        // The connection, or -1 when the accept failed.
        int socket;
        // A failed accept that is worth retrying at once (no connection was waiting, interrupted,
        // or the client gave up before it was taken).
        bool transient;
    };

    virtual ~StreamSockets() = default;

    // A non-blocking listener on the IPv4 address (dotted text) and port, with address reuse and
    // the given backlog; -1 when it cannot be opened.
    virtual int OpenListener(const char* address, unsigned short port, int backlog) = 0;
    virtual Accepted Accept(int listener) = 0;
    // Blocks until bytes arrive: their count, 0 at the end of the peer's stream, -1 on a failure.
    // Interrupted waits are resumed.
    virtual long Receive(int socket, unsigned char* buffer, std::size_t capacity) = 0;
    // Hands the kernel what it takes without waiting: the count taken (0 when it takes nothing
    // now), -1 when the connection failed.
    virtual long SendNow(int socket, const unsigned char* data, std::size_t length) = 0;
    // Blocks until the kernel takes some of the bytes: their count, -1 when the connection failed.
    // Interrupted waits are resumed. A peer that left never raises a signal.
    virtual long Send(int socket, const unsigned char* data, std::size_t length) = 0;
    // Ends both directions: a blocked Receive or Send returns.
    virtual void Shutdown(int socket) = 0;
    virtual void Close(int socket) = 0;
};

// The installed sockets; the operating system's own when none were installed, so that a link made
// without the rest of the platform works as well.
std::shared_ptr<StreamSockets> InstalledStreamSockets();
