#pragma once

#include "shared/common/Sharable.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class Crypto;
class LinkConnection;
class StreamSockets;

// The TCP endpoint of the design client on the loopback address. It accepts one client at a time,
// reads the connection on a thread of its own and reports accepted connections, received bytes
// and the end of the client's stream through signals. Bodies for the client are framed once, plain
// or after encryption with the session key, queued whole and written by the connection's own
// writer, so sending never waits for the client. The link knows nothing of what the bodies mean.
class AirLink : public Sharable<AirLink> {
public:
    using LinkSignal = boost::signals2::signal<void(std::shared_ptr<AirLink>)>;

    static const char* const s_address;
    // The most one read into the link's own buffer delivers. No peer sees it: the client's stream is
    // cut into frames after it.
    static constexpr int kReceiveCapacity = 64 * 1024;
    // Memory a listener offers for the next read, e.g. the rest of a large frame it is assembling.
    struct ReceiveTarget {
        unsigned char* data = nullptr;
        size_t capacity = 0;
    };
    // Asked on the connection thread before each read.
    using ReceiveTargetSource = std::function<ReceiveTarget()>;
    // How long a departing client may take to read the replies still queued for it.
    static constexpr std::chrono::milliseconds kDefaultFlushTimeout{5000};

    // Opens nothing yet. Only ownIoThread = true is supported: the link runs its own I/O thread.
    AirLink(int port, bool ownIoThread);
    ~AirLink();
    AirLink(const AirLink&) = delete;
    AirLink& operator=(const AirLink&) = delete;

    // Opens the listener on s_address and the low 16 bits of the port and arms one accept; any
    // previous listener and connection are closed first. False when the listener cannot be opened.
    bool StartListening();
    // After the client's stream ended: lets the connection deliver what is queued for it (bounded by
    // the flush time-out), closes it and arms one accept on the listener that stayed open, so a
    // client already waiting in its backlog is served next. Opens the listener afresh when there is
    // none. False when no listener can be opened.
    bool AcceptNextClient();
    // Starts the connection thread on the accepted connection (called by the accept handler).
    void StartCommandThread();
    // True while a client is connected and its stream has not ended.
    bool SocketActive() const { return m_socketActive; }
    // True when the current client can no longer be written to: it left too much unread, or a
    // write failed because it is gone for good.
    bool ClientLost() const;
    // The port the listener is bound to (useful when the link was created on port 0); 0 when closed.
    int ListeningPort() const;

    // Bounds for a client that does not read: the unread bytes it may leave queued, and how long
    // a departing client is given to read its last replies.
    void SetOutgoingLimit(size_t bytes) { m_outgoingLimit = bytes; }
    void SetFlushTimeout(std::chrono::milliseconds timeout) { m_flushTimeout = timeout; }

    // Set before StartListening. Each read goes to the target the source offers when that target is
    // at least as large as the link's own buffer (a smaller one would only split what one read
    // into the buffer takes), else to the buffer. Whoever offers a target must keep it valid until
    // the read into it is reported or the stream has ended.
    void SetReceiveTarget(ReceiveTargetSource source);
    // Copies at most capacity bytes of the last read and returns how many bytes that read delivered.
    // Valid only inside a handler of m_receiveSignal.
    int Receive(unsigned char* buffer, int capacity);
    // The bytes of the last read where they landed, for a handler that takes them without a copy
    // of its own. Valid only inside a handler of m_receiveSignal.
    const unsigned char* ReceivedData() const { return m_receivedData; }
    int ReceivedLength() const { return m_receivedLength; }
    // True when the last read went to the offered target rather than to the link's own buffer.
    bool ReceivedIntoTarget() const { return m_receivedIntoTarget; }
    // Frames the body and queues the frame for the client of the current connection, also after
    // the client shut its side down for writing; false when there is no connection or it was shut
    // down (a client over the bound of unread output is shut down and reported like one that left).
    bool SendPlain(const unsigned char* body, int length);
    // Encrypts the body with the session key, then frames and queues it like SendPlain; false also
    // when the encryption fails (an empty body, no session key).
    bool SendEncrypted(const std::shared_ptr<Crypto>& crypto, const unsigned char* body, int length);
    // Stops both threads and closes the listener and the connection. Safe to call repeatedly and
    // from the link's own threads (which are then not waited for).
    void Close();

    LinkSignal m_receiveSignal;
    LinkSignal m_acceptSignal;
    // The client's stream ended (closed, shut down for writing, failed, or shut down for leaving too
    // much unread); not emitted when Close ended it. The connection stays writable until
    // AcceptNextClient, so replies to what it sent before can still reach it.
    LinkSignal m_socketResetSignal;

private:
    // With m_stateMutex held.
    bool OpenListener();
    void ArmAccept();
    void AcceptProc(const boost::system::error_code& error);
    void CommandThreadProc(std::shared_ptr<LinkConnection> connection, ReceiveTargetSource targetSource);
    void localioServiceRun(std::shared_ptr<boost::asio::io_context> ioService);
    std::shared_ptr<LinkConnection> Connection() const;
    bool QueueFrame(const std::vector<unsigned char>& frame);

    const std::shared_ptr<StreamSockets> m_sockets;
    const bool m_ownIoThread;
    // The port listened on; when the link was created on port 0, the one the system picked first,
    // so that listening again after a lost client keeps the same port.
    unsigned short m_listenPort;
    std::atomic<size_t> m_outgoingLimit;
    std::atomic<std::chrono::milliseconds> m_flushTimeout{kDefaultFlushTimeout};

    // Guards the objects below that are replaced by StartListening, AcceptNextClient and Close, and
    // the threads.
    mutable std::mutex m_stateMutex;
    std::shared_ptr<boost::asio::io_context> m_ioService;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::shared_ptr<LinkConnection> m_connection;
    std::thread m_ioThread;
    std::thread m_commandThread;
    ReceiveTargetSource m_receiveTargetSource;

    std::atomic<bool> m_socketActive{false};
    std::atomic<bool> m_listening{false};

    // Written and read only on the connection thread. Left uninitialised, so that an idle link
    // touches only the pages its reads have filled.
    std::array<unsigned char, kReceiveCapacity> m_receiveBuffer;
    const unsigned char* m_receivedData = m_receiveBuffer.data();
    int m_receivedLength = 0;
    bool m_receivedIntoTarget = false;
};
