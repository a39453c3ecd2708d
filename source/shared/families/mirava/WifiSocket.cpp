/*
 * Keeps one TCP connection to a machine's address and port and swaps in a fresh TcpTransport on
 * each connect, under a mutex. Readers and writers take a shared_ptr copy through Current, so a
 * Close or reconnect on another thread cannot free the transport they are using. Open clears the
 * closed flag and connects, while Close sets it, so a Connect that races a Close gives up. Write
 * reconnects and sends again when the link has dropped.
 */
#include "shared/families/mirava/WifiSocket.h"

#include "shared/transport/SerialReadTimeout.h"
#include "shared/transport/TcpTransport.h"

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <utility>

// The default wait goes through the same SerialReadTimeout rule as SetReadTimeout, so both paths
// store the wait in the same form.
WifiSocket::WifiSocket(unsigned long address, int port)
    : m_address(address), m_port(port),
      m_readWaitMs(static_cast<int>(SerialReadTimeout(kDefaultReadTimeoutMs).Wait().count()))
{
}

WifiSocket::~WifiSocket()
{
    Close();
}

std::shared_ptr<TcpTransport> WifiSocket::Current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport;
}

int WifiSocket::Open()
{
    m_closed = false;
    return Connect();
}

int WifiSocket::Connect()
{
    auto transport = TcpTransport::Unconnected();
    std::shared_ptr<TcpTransport> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Close sets m_closed under this same mutex, so either Close finds and closes the new
        // transport or Connect sees the flag and stops.
        if (m_closed) {
            m_connected = false;
            return kFailed;
        }
        // Published before the attempt, so that a Close meanwhile reaches it.
        previous = std::exchange(m_transport, transport);
    }
    if (previous)
        previous->Close();
    // address_v4 reads the value in host order, so 0xC0A80001 becomes 192.168.0.1.
    const boost::asio::ip::address address{boost::asio::ip::address_v4(static_cast<uint32_t>(m_address))};
    const auto result = transport->ConnectTo(address, static_cast<unsigned short>(m_port), kConnectTimeout);
    // A failure or time-out leaves m_connected false, and reads and drains then return 0 until a
    // later connect succeeds.
    m_connected = result == TcpTransport::ConnectResult::Connected;
    if (result == TcpTransport::ConnectResult::Connected)
        return kConnected;
    return result == TcpTransport::ConnectResult::TimedOut ? kTimedOut : kFailed;
}

void WifiSocket::Close()
{
    std::shared_ptr<TcpTransport> transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_connected = false;
        transport = std::move(m_transport);
    }
    if (transport)
        transport->Close();
}

void WifiSocket::SetReadTimeout(int milliseconds)
{
    m_readWaitMs = static_cast<int>(SerialReadTimeout(milliseconds).Wait().count());
}

int WifiSocket::ReadWithin(unsigned char* data, int length, std::chrono::milliseconds wait)
{
    if (!m_connected)
        return 0;
    const auto transport = Current();
    return transport ? transport->ReadSome(data, length, wait) : 0;
}

int WifiSocket::Read(unsigned char* data, int length)
{
    return ReadWithin(data, length, ReadWait());
}

int WifiSocket::Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout)
{
    int received = 0;
    // With length 10, a first read of 4 asks for the remaining 6 next. The first read that returns
    // 0 or less ends the loop with the partial count.
    while (received < length) {
        const int got = ReadWithin(buffer + received, length - received, timeout);
        if (got <= 0)
            break;
        received += got;
    }
    return received;
}

int WifiSocket::Drain(int mostBytes)
{
    const auto transport = m_connected ? Current() : nullptr;
    return transport ? transport->Drain(mostBytes) : 0;
}

int WifiSocket::Write(const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return 0;
    int sent = 0;
    // A further try happens only after a send returned 0 or less, so there are at most kWriteTries
    // sends. None happens once the socket is closed or not connected.
    for (int attempt = 0; attempt < kWriteTries && sent <= 0 && m_connected && !m_closed; ++attempt) {
        auto transport = Current();
        // The last send failed and ended the connection (or the machine ended it): a new one.
        if (!transport || !transport->IsConnected()) {
            // Connect replaced m_transport, so the new transport must be fetched again.
            if (Connect() != kConnected)
                break;
            transport = Current();
            if (!transport)
                break;
        }
        sent = transport->Write(data, length);
    }
    return sent;
}
