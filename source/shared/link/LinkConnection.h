#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class StreamSockets;

// One accepted client connection. The link's connection thread reads it; what is sent to the
// client goes into an outgoing queue that a writer thread of the connection's own empties, so a
// client that stops reading never blocks the main loop or a machine's thread. A client that leaves
// more than the queue's bound unread is treated as gone: the connection is shut down, which ends
// its reading too.
class LinkConnection {
public:
    // A client may leave this much unread, plus one frame of any size when nothing else waits.
    static constexpr size_t kDefaultOutgoingLimit = 64u * 1024u * 1024u;

    // Takes ownership of the connected socket, which the sockets serve.
    LinkConnection(std::shared_ptr<StreamSockets> sockets, int socket, size_t outgoingLimit);
    ~LinkConnection();
    LinkConnection(const LinkConnection&) = delete;
    LinkConnection& operator=(const LinkConnection&) = delete;

    // Blocks until bytes arrive: their count, 0 at the end of the client's stream, -1 on an error
    // or after Shutdown.
    int Read(unsigned char* buffer, size_t capacity);
    // Queues bytes for the client without waiting. False when the connection is shut down or the
    // bytes would take the unread output over the bound (the connection is then shut down).
    bool Queue(const unsigned char* data, size_t length);
    // Lets the writer send what is queued, waiting at most flushTimeout for a client that reads
    // slowly, then shuts the connection down.
    void Finish(std::chrono::milliseconds flushTimeout);
    // Shuts the connection down at once: a blocked Read returns, queued output is dropped and the
    // writer thread is joined. The socket itself is closed by the destructor, once no reader is
    // left. Safe to call repeatedly.
    void Shutdown();

    bool IsShutDown() const;
    size_t Unsent() const;

private:
    void WriterProc();
    bool WriteAll(const std::vector<unsigned char>& bytes);
    // With m_mutex held.
    void ShutdownLocked();

    const std::shared_ptr<StreamSockets> m_sockets;
    const int m_socket;
    const size_t m_outgoingLimit;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<unsigned char> m_outgoing;
    // Bytes the writer has taken but not yet handed to the kernel.
    size_t m_inFlight = 0;
    bool m_shutDown = false;
    std::thread m_writer;
};
