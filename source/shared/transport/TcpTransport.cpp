#include "shared/transport/TcpTransport.h"

#include "platform/Sleeper.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <optional>

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr int kDrainPiece = 256;

std::chrono::microseconds NominalWait(std::chrono::milliseconds timeout)
{
    return ProtocolTime(std::max(timeout, std::chrono::milliseconds(0)));
}

}  // namespace

TcpTransport::TcpTransport() : m_socket(m_io), m_timer(m_io) {}

TcpTransport::~TcpTransport()
{
    Close();
}

template <class Start>
std::pair<error_code, std::size_t> TcpTransport::RunWithTimeout(Start start, std::chrono::microseconds timeout)
{
    std::optional<std::pair<error_code, std::size_t>> result;
    m_io.restart();
    start([&result](const error_code& error, std::size_t count) { result.emplace(error, count); });
    m_timer.expires_after(timeout);
    bool timerDone = false;
    m_timer.async_wait([this, &result, &timerDone](const error_code& error) {
        timerDone = true;
        // Cancelled by a completed operation, or the operation completed in the same round.
        if (!error && !result)
            m_socket.cancel();
    });
    // Each run_one waits for the next completion: the operation's, the timer's or a close posted by
    // another thread. Both handlers have run when the loop ends, so none refers to this frame later.
    while ((!result || !timerDone) && m_io.run_one()) {
        if (result && !timerDone)
            m_timer.cancel();
    }
    return result.value_or(std::make_pair(error_code(asio::error::operation_aborted), std::size_t{0}));
}

std::shared_ptr<TcpTransport> TcpTransport::Connect(const std::string& address, unsigned short port,
                                                    std::chrono::milliseconds timeout)
{
    error_code error;
    const auto ip = asio::ip::make_address(address, error);
    if (error)
        return nullptr;
    auto transport = Unconnected();
    return transport->ConnectTo(ip, port, timeout) == ConnectResult::Connected ? transport : nullptr;
}

std::shared_ptr<TcpTransport> TcpTransport::Unconnected()
{
    return std::shared_ptr<TcpTransport>(new TcpTransport());
}

TcpTransport::ConnectResult TcpTransport::ConnectTo(const asio::ip::address& address, unsigned short port,
                                                    std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(m_ioMutex);
    // A Close that came first finds no attempt to end: this one would go on unheeded.
    if (m_closed)
        return ConnectResult::Failed;
    const asio::ip::tcp::endpoint endpoint(address, port);
    const auto result = RunWithTimeout(
        [this, &endpoint](auto handler) {
            m_socket.async_connect(endpoint, [handler](const error_code& e) { handler(e, 0); });
        },
        NominalWait(timeout));
    if (result.first) {
        error_code ignored;
        m_socket.close(ignored);
        // Only the timer or a Close cancels the attempt.
        return result.first == asio::error::operation_aborted && !m_closed ? ConnectResult::TimedOut
                                                                            : ConnectResult::Failed;
    }
    error_code error;
    m_socket.set_option(asio::ip::tcp::no_delay(true), error);
    m_connected = true;
    return ConnectResult::Connected;
}

int TcpTransport::Write(const unsigned char* data, int length)
{
    std::lock_guard<std::mutex> lock(m_ioMutex);
    if (!m_connected || data == nullptr || length <= 0)
        return 0;
    const auto result = RunWithTimeout(
        [this, data, length](auto handler) {
            asio::async_write(m_socket, asio::buffer(data, static_cast<std::size_t>(length)), handler);
        },
        NominalWait(kWriteTimeout));
    if (result.first && result.first != asio::error::operation_aborted)
        Disconnect();
    return static_cast<int>(std::min(result.second, static_cast<std::size_t>(length)));
}

int TcpTransport::Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(m_ioMutex);
    if (!m_connected || buffer == nullptr || length <= 0)
        return 0;
    const auto result = RunWithTimeout(
        [this, buffer, length](auto handler) {
            asio::async_read(m_socket, asio::buffer(buffer, static_cast<std::size_t>(length)), handler);
        },
        NominalWait(timeout));
    // A time-out leaves the connection as it is; the peer's close or a failure ends it.
    if (result.first && result.first != asio::error::operation_aborted)
        Disconnect();
    return static_cast<int>(std::min(result.second, static_cast<std::size_t>(length)));
}

int TcpTransport::ReadSome(unsigned char* buffer, int length, std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(m_ioMutex);
    if (!m_connected || buffer == nullptr || length <= 0)
        return 0;
    const auto result = RunWithTimeout(
        [this, buffer, length](auto handler) {
            m_socket.async_read_some(asio::buffer(buffer, static_cast<std::size_t>(length)), handler);
        },
        NominalWait(timeout));
    if (result.first && result.first != asio::error::operation_aborted)
        Disconnect();
    return result.first ? 0 : static_cast<int>(std::min(result.second, static_cast<std::size_t>(length)));
}

int TcpTransport::Drain(int mostBytes)
{
    std::lock_guard<std::mutex> lock(m_ioMutex);
    unsigned char discard[kDrainPiece];
    int drained = 0;
    while (m_connected && drained < mostBytes) {
        error_code error;
        const std::size_t waiting = m_socket.available(error);
        if (error || waiting == 0)
            break;
        const std::size_t piece = std::min({waiting, sizeof(discard), static_cast<std::size_t>(mostBytes - drained)});
        // The bytes are there already, so this read does not block.
        const std::size_t count = m_socket.read_some(asio::buffer(discard, piece), error);
        if (error) {
            Disconnect();
            break;
        }
        drained += static_cast<int>(count);
    }
    return drained;
}

void TcpTransport::Disconnect()
{
    m_connected = false;
    error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

void TcpTransport::Close()
{
    m_closed = true;
    m_connected = false;
    // An operation in progress on another thread runs the I/O context: the close runs there and ends
    // that operation, which then lets the lock go. Whatever is left runs here.
    asio::post(m_io, [this] { Disconnect(); });
    std::lock_guard<std::mutex> lock(m_ioMutex);
    m_io.restart();
    m_io.poll();
}
