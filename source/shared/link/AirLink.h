#pragma once

#include "common/Sharable.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/signals2/signal.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class Crypto;

// The TCP endpoint of the design client on the loopback address. It accepts one client at a time,
// reads the connection on a thread of its own and reports accepted connections, received bytes
// and a lost connection through signals. Frames to the client are written whole, plain or with
// their body encrypted by the session key. The link knows nothing of what the bytes mean.
class AirLink : public Sharable<AirLink> {
public:
    using LinkSignal = boost::signals2::signal<void(std::shared_ptr<AirLink>)>;

    static const char* const s_address;
    static constexpr int kReceiveCapacity = 1024;

    // Opens nothing yet. Only ownIoThread = true is supported: the link runs its own I/O thread.
    AirLink(int port, bool ownIoThread);
    ~AirLink();
    AirLink(const AirLink&) = delete;
    AirLink& operator=(const AirLink&) = delete;

    // Opens the listener on s_address and the low 16 bits of the port and arms one accept; any
    // previous listener and connection are closed first. False when the listener cannot be opened.
    bool StartListening();
    // After the client left: closes the connection and arms one accept on the listener that stayed
    // open, so a client already waiting in its backlog is served next. Opens the listener afresh
    // when there is none. False when no listener can be opened.
    bool AcceptNextClient();
    // Starts the connection thread on the accepted socket (called by the accept handler).
    void StartCommandThread();
    bool SocketActive() const { return m_socketActive; }
    // The port the listener is bound to (useful when the link was created on port 0); 0 when closed.
    int ListeningPort() const;

    // Copies at most capacity bytes of the last read and returns how many bytes that read delivered.
    // Valid only inside a handler of m_receiveSignal.
    int Receive(unsigned char* buffer, int capacity);
    // Writes the bytes in one blocking send; false when inactive or when the send fails.
    bool Send(const unsigned char* data, int length);
    // Encrypts the body of a frame (between its length field and its closing byte) with the session
    // key and writes the re-framed result; false when inactive, on a bad frame or a failed encryption.
    bool SendEncrypted(const std::shared_ptr<Crypto>& crypto, const unsigned char* frame, int length);
    // Stops both threads and closes the listener and the connection. Safe to call repeatedly and
    // from the link's own threads (which are then not waited for).
    void Close();

    LinkSignal m_receiveSignal;
    LinkSignal m_acceptSignal;
    // The client closed the connection or it failed; not emitted when Close ended it.
    LinkSignal m_socketResetSignal;

private:
    void ArmAccept();
    void AcceptProc(const boost::system::error_code& error);
    void CommandThreadProc(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
    void localioServiceRun(std::shared_ptr<boost::asio::io_context> ioService);

    const bool m_ownIoThread;
    // The port listened on; when the link was created on port 0, the one the system picked first,
    // so that listening again after a lost client keeps the same port.
    unsigned short m_listenPort;

    // Guards the objects below that are replaced by StartListening and Close, and the threads.
    mutable std::mutex m_stateMutex;
    std::shared_ptr<boost::asio::io_context> m_ioService;
    std::shared_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::shared_ptr<boost::asio::ip::tcp::socket> m_socket;
    std::thread m_ioThread;
    std::thread m_commandThread;

    // Serialises writes, so that every frame reaches the client whole.
    std::mutex m_writeMutex;

    std::atomic<bool> m_socketActive{false};
    std::atomic<bool> m_listening{false};

    // Written and read only on the connection thread.
    std::array<unsigned char, kReceiveCapacity> m_receiveBuffer{};
    int m_receivedLength = 0;
};
