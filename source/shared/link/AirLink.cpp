#include "link/AirLink.h"

#include "security/Crypto.h"

#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

using boost::asio::ip::tcp;

const char* const AirLink::s_address = "127.0.0.1";

namespace {

// A thread cannot wait for itself; the link's own threads keep the link alive while they run, so
// letting such a thread finish on its own is safe.
void JoinOrDetach(std::thread& thread)
{
    if (!thread.joinable())
        return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

}  // namespace

AirLink::AirLink(int port, bool ownIoThread)
    : m_ownIoThread(ownIoThread), m_listenPort(static_cast<unsigned short>(port & 0xFFFF))
{
}

AirLink::~AirLink()
{
    Close();
    m_listening = false;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    JoinOrDetach(m_ioThread);
    JoinOrDetach(m_commandThread);
    m_socket.reset();
    m_acceptor.reset();
    m_ioService.reset();
}

bool AirLink::StartListening()
{
    if (!m_ownIoThread)
        return false;
    Close();

    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_socket.reset();
    m_acceptor.reset();
    m_ioService = std::make_shared<boost::asio::io_context>();
    try {
        const tcp::endpoint endpoint(boost::asio::ip::make_address(s_address), m_listenPort);
        m_acceptor = std::make_shared<tcp::acceptor>(*m_ioService);
        m_acceptor->open(endpoint.protocol());
        m_acceptor->set_option(tcp::acceptor::reuse_address(true));
        m_acceptor->bind(endpoint);
        m_acceptor->listen(128);
        m_listenPort = m_acceptor->local_endpoint().port();
    } catch (const boost::system::system_error&) {
        m_acceptor.reset();
        m_ioService.reset();
        return false;
    }
    m_socket = std::make_shared<tcp::socket>(*m_ioService);
    ArmAccept();
    m_listening = true;
    m_ioThread = std::thread(&AirLink::localioServiceRun, this, m_ioService);
    return true;
}

bool AirLink::AcceptNextClient()
{
    bool listenerOpen;
    std::thread ioThread;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        listenerOpen = m_ioService && m_acceptor && m_acceptor->is_open();
        ioThread = std::move(m_ioThread);
    }
    // The I/O thread has nothing left to do once the previous accept completed.
    JoinOrDetach(ioThread);
    if (!listenerOpen)
        return StartListening();

    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_socketActive = false;
    if (m_socket) {
        std::lock_guard<std::mutex> writeLock(m_writeMutex);
        boost::system::error_code ignored;
        m_socket->close(ignored);
    }
    m_ioService->restart();
    m_socket = std::make_shared<tcp::socket>(*m_ioService);
    ArmAccept();
    m_listening = true;
    m_ioThread = std::thread(&AirLink::localioServiceRun, this, m_ioService);
    return true;
}

void AirLink::ArmAccept()
{
    // Called with m_stateMutex held. The I/O thread is joined by Close and the destructor, so the
    // completion never outlives the link.
    m_acceptor->async_accept(*m_socket, [this](const boost::system::error_code& error) { AcceptProc(error); });
}

void AirLink::AcceptProc(const boost::system::error_code& error)
{
    if (error) {
        // A transient accept failure would otherwise start a connection thread on a socket that
        // was never connected; keep waiting for a client instead.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_listening && error != boost::asio::error::operation_aborted && m_acceptor && m_acceptor->is_open()) {
            m_socket = std::make_shared<tcp::socket>(*m_ioService);
            ArmAccept();
        }
        return;
    }
    m_acceptSignal(SharedThis());
}

void AirLink::localioServiceRun(std::shared_ptr<boost::asio::io_context> ioService)
{
    // Runs until the armed accept has completed (and its handlers returned) or Close stops it.
    boost::system::error_code ignored;
    ioService->run(ignored);
}

int AirLink::ListeningPort() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_acceptor || !m_acceptor->is_open())
        return 0;
    boost::system::error_code error;
    const auto endpoint = m_acceptor->local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void AirLink::StartCommandThread()
{
    // The previous connection thread has left its loop by now (it ended with its connection); it
    // is waited for outside the lock, since its last steps may still need it.
    std::thread previous;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        previous = std::move(m_commandThread);
    }
    JoinOrDetach(previous);

    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_socket || !m_socket->is_open())
        return;
    // Set before the thread starts, so that the accept handler that waits for it cannot miss it
    // even if the connection fails at once.
    m_socketActive = true;
    m_commandThread = std::thread(&AirLink::CommandThreadProc, this, m_socket);
}

void AirLink::CommandThreadProc(std::shared_ptr<tcp::socket> socket)
{
    // Keep the link alive for as long as this thread runs, even if its owner lets go of it.
    const auto self = SharedThis();
    while (m_socketActive) {
        boost::system::error_code error;
        const size_t received = socket->read_some(boost::asio::buffer(m_receiveBuffer), error);
        if (error || received == 0) {
            // An orderly close by the client reads as end-of-file; either way the connection is
            // over. The socket itself is closed by whoever listens again or closes the link, under
            // the locks that keep it from senders.
            const bool lostByPeer = m_socketActive.exchange(false);
            if (lostByPeer)
                m_socketResetSignal(self);
            return;
        }
        m_receivedLength = static_cast<int>(received);
        m_receiveSignal(self);
    }
}

int AirLink::Receive(unsigned char* buffer, int capacity)
{
    if (buffer != nullptr && capacity > 0)
        std::memcpy(buffer, m_receiveBuffer.data(), static_cast<size_t>(std::min(capacity, m_receivedLength)));
    return m_receivedLength;
}

bool AirLink::Send(const unsigned char* data, int length)
{
    if (!m_socketActive || data == nullptr || length < 0)
        return false;
    std::shared_ptr<tcp::socket> socket;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        socket = m_socket;
    }
    if (!socket)
        return false;
    std::lock_guard<std::mutex> writeLock(m_writeMutex);
    if (!m_socketActive || !socket->is_open())
        return false;
    boost::system::error_code error;
    boost::asio::write(*socket, boost::asio::buffer(data, static_cast<size_t>(length)), error);
    return !error;
}

bool AirLink::SendEncrypted(const std::shared_ptr<Crypto>& crypto, const unsigned char* frame, int length)
{
    if (!m_socketActive || !crypto || frame == nullptr || length < 5)
        return false;
    int encryptedLength = length - 5;
    const ByteBuffer encrypted = crypto->EncryptDataWithCBCKey(frame + 4, encryptedLength);
    if (!encrypted || encryptedLength < 0)
        return false;
    const uint32_t total = static_cast<uint32_t>(encryptedLength) + 5;
    std::vector<unsigned char> out(total);
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<unsigned char>(total >> (8 * i));
    std::memcpy(out.data() + 4, encrypted.get(), static_cast<size_t>(encryptedLength));
    out[total - 1] = 0xFF;
    return Send(out.data(), static_cast<int>(total));
}

void AirLink::Close()
{
    std::thread ioThread;
    std::thread commandThread;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_listening = false;
        m_socketActive = false;
        if (m_ioService)
            m_ioService->stop();
        // Wakes the connection thread out of its blocking read.
        if (m_socket && m_socket->is_open())
            ::shutdown(m_socket->native_handle(), SHUT_RDWR);
        ioThread = std::move(m_ioThread);
        if (m_commandThread.get_id() != std::this_thread::get_id())
            commandThread = std::move(m_commandThread);
    }
    JoinOrDetach(ioThread);
    JoinOrDetach(commandThread);

    std::lock_guard<std::mutex> lock(m_stateMutex);
    boost::system::error_code ignored;
    if (m_acceptor)
        m_acceptor->close(ignored);
    if (m_socket) {
        std::lock_guard<std::mutex> writeLock(m_writeMutex);
        m_socket->close(ignored);
    }
}
