#include "shared/link/AirLink.h"

#include "platform/StreamSockets.h"
#include "shared/link/FrameCodec.h"
#include "shared/link/LinkConnection.h"
#include "shared/security/Crypto.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <climits>
#include <cstring>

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

// Out of descriptors or memory, a readable listener would be retried at once for ever; the accept
// is armed again after this pause instead.
constexpr std::chrono::milliseconds kAcceptFailurePause(100);

constexpr int kListenBacklog = 128;

}  // namespace

AirLink::AirLink(int port, bool ownIoThread)
    : m_sockets(InstalledStreamSockets()), m_ownIoThread(ownIoThread),
      m_listenPort(static_cast<unsigned short>(port & 0xFFFF)), m_outgoingLimit(LinkConnection::kDefaultOutgoingLimit)
{
}

AirLink::~AirLink()
{
    Close();
    m_listening = false;
    std::lock_guard<std::mutex> lock(m_stateMutex);
    JoinOrDetach(m_ioThread);
    JoinOrDetach(m_commandThread);
    m_connection.reset();
    m_acceptor.reset();
    m_ioService.reset();
}

bool AirLink::StartListening()
{
    if (!m_ownIoThread)
        return false;
    Close();

    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_connection.reset();
    m_acceptor.reset();
    m_ioService = std::make_shared<boost::asio::io_context>();
    if (!OpenListener()) {
        m_acceptor.reset();
        m_ioService.reset();
        return false;
    }
    ArmAccept();
    m_listening = true;
    m_ioThread = std::thread(&AirLink::localioServiceRun, this, m_ioService);
    return true;
}

bool AirLink::OpenListener()
{
    // Made by the platform rather than by the acceptor so that it is close-on-exec from the start:
    // programs the bridge runs must not inherit the client's port.
    const int listener = m_sockets->OpenListener(s_address, m_listenPort, kListenBacklog);
    if (listener < 0)
        return false;
    try {
        m_acceptor = std::make_shared<tcp::acceptor>(*m_ioService);
        m_acceptor->assign(tcp::v4(), listener);
        m_listenPort = m_acceptor->local_endpoint().port();
    } catch (const boost::system::system_error&) {
        if (!m_acceptor || !m_acceptor->is_open())
            m_sockets->Close(listener);
        return false;
    }
    return true;
}

bool AirLink::AcceptNextClient()
{
    bool listenerOpen;
    std::thread ioThread;
    std::thread commandThread;
    std::shared_ptr<LinkConnection> previous;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        listenerOpen = m_ioService && m_acceptor && m_acceptor->is_open();
        ioThread = std::move(m_ioThread);
        if (m_commandThread.get_id() != std::this_thread::get_id())
            commandThread = std::move(m_commandThread);
        m_socketActive = false;
        previous = std::move(m_connection);
    }
    // The departing client gets its last replies; its stream has ended, so its reading thread is
    // finishing or done.
    if (previous)
        previous->Finish(m_flushTimeout.load());
    // The I/O thread has nothing left to do once the previous accept completed.
    JoinOrDetach(ioThread);
    JoinOrDetach(commandThread);
    if (!listenerOpen)
        return StartListening();

    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_ioService->restart();
    ArmAccept();
    m_listening = true;
    m_ioThread = std::thread(&AirLink::localioServiceRun, this, m_ioService);
    return true;
}

void AirLink::ArmAccept()
{
    // Called with m_stateMutex held. The I/O thread is joined by Close and the destructor, so the
    // completion never outlives the link.
    m_acceptor->async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& error) { AcceptProc(error); });
}

void AirLink::AcceptProc(const boost::system::error_code& error)
{
    std::shared_ptr<LinkConnection> connection;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_listening || error == boost::asio::error::operation_aborted || !m_acceptor || !m_acceptor->is_open())
            return;
        const StreamSockets::Accepted accepted =
            error ? StreamSockets::Accepted{-1, false} : m_sockets->Accept(m_acceptor->native_handle());
        if (accepted.socket < 0) {
            // A failed accept must not start a connection thread; keep waiting for a client.
            if (accepted.transient) {
                ArmAccept();
                return;
            }
            auto pause = std::make_shared<boost::asio::steady_timer>(*m_ioService, kAcceptFailurePause);
            pause->async_wait([this, pause](const boost::system::error_code& timerError) {
                std::lock_guard<std::mutex> lock(m_stateMutex);
                if (!timerError && m_listening && m_acceptor && m_acceptor->is_open())
                    ArmAccept();
            });
            return;
        }
        connection = std::make_shared<LinkConnection>(m_sockets, accepted.socket, m_outgoingLimit.load());
        m_connection = connection;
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

std::shared_ptr<LinkConnection> AirLink::Connection() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_connection;
}

bool AirLink::ClientLost() const
{
    const auto connection = Connection();
    return connection && connection->IsShutDown();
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
    if (!m_connection || m_connection->IsShutDown())
        return;
    // Set before the thread starts, so that the accept handler that waits for it cannot miss it
    // even if the connection fails at once.
    m_socketActive = true;
    m_commandThread = std::thread(&AirLink::CommandThreadProc, this, m_connection, m_receiveTargetSource);
}

void AirLink::SetReceiveTarget(ReceiveTargetSource source)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_receiveTargetSource = std::move(source);
}

void AirLink::CommandThreadProc(std::shared_ptr<LinkConnection> connection, ReceiveTargetSource targetSource)
{
    // Keep the link alive for as long as this thread runs, even if its owner lets go of it.
    const auto self = SharedThis();
    while (m_socketActive) {
        const ReceiveTarget target = targetSource ? targetSource() : ReceiveTarget{};
        const bool intoTarget = target.data != nullptr && target.capacity >= m_receiveBuffer.size();
        unsigned char* const into = intoTarget ? target.data : m_receiveBuffer.data();
        // A read's count is an int for the listeners.
        const size_t capacity = intoTarget ? std::min<size_t>(target.capacity, INT_MAX) : m_receiveBuffer.size();
        const int received = connection->Read(into, capacity);
        if (received <= 0) {
            // End of stream (also a client that only shut down its sending side) or a failure: the
            // client sends nothing more. The connection itself stays until AcceptNextClient or
            // Close, so that what it asked for before can still be answered.
            const bool lostByPeer = m_socketActive.exchange(false);
            if (lostByPeer)
                m_socketResetSignal(self);
            return;
        }
        m_receivedData = into;
        m_receivedLength = received;
        m_receivedIntoTarget = intoTarget;
        m_receiveSignal(self);
    }
}

int AirLink::Receive(unsigned char* buffer, int capacity)
{
    if (buffer != nullptr && capacity > 0)
        std::memcpy(buffer, m_receivedData, static_cast<size_t>(std::min(capacity, m_receivedLength)));
    return m_receivedLength;
}

bool AirLink::SendPlain(const unsigned char* body, int length)
{
    if (length < 0 || (length > 0 && body == nullptr))
        return false;
    return QueueFrame(framecodec::Frame(body, static_cast<size_t>(length)));
}

bool AirLink::SendEncrypted(const std::shared_ptr<Crypto>& crypto, const unsigned char* body, int length)
{
    if (!crypto || body == nullptr || length < 0 || !Connection())
        return false;
    int encryptedLength = length;
    const ByteBuffer encrypted = crypto->EncryptDataWithCBCKey(body, encryptedLength);
    if (!encrypted || encryptedLength < 0)
        return false;
    return QueueFrame(framecodec::Frame(encrypted.get(), static_cast<size_t>(encryptedLength)));
}

bool AirLink::QueueFrame(const std::vector<unsigned char>& frame)
{
    const auto connection = Connection();
    return connection && connection->Queue(frame.data(), frame.size());
}

void AirLink::Close()
{
    std::thread ioThread;
    std::thread commandThread;
    std::shared_ptr<LinkConnection> connection;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_listening = false;
        m_socketActive = false;
        if (m_ioService)
            m_ioService->stop();
        connection = std::move(m_connection);
        ioThread = std::move(m_ioThread);
        if (m_commandThread.get_id() != std::this_thread::get_id())
            commandThread = std::move(m_commandThread);
    }
    // Wakes the connection thread out of its blocking read.
    if (connection)
        connection->Shutdown();
    JoinOrDetach(ioThread);
    JoinOrDetach(commandThread);

    std::lock_guard<std::mutex> lock(m_stateMutex);
    boost::system::error_code ignored;
    if (m_acceptor)
        m_acceptor->close(ignored);
}
