#pragma once

#include "shared/transport/ByteTransport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

// The byte transport over a TCP connection (machines on the network). Every operation waits on the
// socket and a timer together and ends with whichever comes first; nothing spins. Operations take
// turns: one reads or writes at a time, and Close from another thread ends the one in progress.
class TcpTransport : public ByteTransport {
public:
    // A write that the peer does not take within this (nominal) time ends with what went.
    static constexpr std::chrono::milliseconds kWriteTimeout{5000};

    enum class ConnectResult { Connected, Failed, TimedOut };

    // Connects to the IPv4 or IPv6 address within the (nominal) time-out; null when the connection
    // is refused, fails, or does not come about in time.
    static std::shared_ptr<TcpTransport> Connect(const std::string& address, unsigned short port,
                                                 std::chrono::milliseconds timeout);
    // A transport whose connection is still to be made with ConnectTo; it can be handed to another
    // thread first, whose Close then ends the attempt.
    static std::shared_ptr<TcpTransport> Unconnected();
    // One attempt (a closed transport fails at once): refused and failed attempts differ from one
    // that neither connects nor fails within the (nominal) time-out.
    ConnectResult ConnectTo(const boost::asio::ip::address& address, unsigned short port,
                            std::chrono::milliseconds timeout);
    ~TcpTransport() override;
    TcpTransport(const TcpTransport&) = delete;
    TcpTransport& operator=(const TcpTransport&) = delete;

    int Write(const unsigned char* data, int length) override;
    int Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout) override;
    // What has arrived (at least one byte, at most length), waiting at most the time-out for it; 0
    // when nothing came in time or the connection ended.
    int ReadSome(unsigned char* buffer, int length, std::chrono::milliseconds timeout);
    int Drain(int mostBytes) override;
    void Close() override;
    bool IsConnected() const override { return m_connected; }

private:
    TcpTransport();
    // Starts the operation, runs the I/O until it completes or the timer expires (then cancels it and
    // waits for its completion); the operation's result and byte count. Called with m_ioMutex held.
    template <class Start>
    std::pair<boost::system::error_code, std::size_t> RunWithTimeout(Start start, std::chrono::microseconds timeout);
    // Ends the connection after a failure or a close seen by an operation.
    void Disconnect();

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_timer;
    std::mutex m_ioMutex;  // one operation at a time runs the I/O context
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_closed{false};
};
