#include "shared/link/LinkConnection.h"

#include "platform/StreamSockets.h"

namespace {

// A buffer that once held a very large frame gives its memory back rather than keeping it for the
// rest of the session.
constexpr size_t kKeptCapacity = 1024u * 1024u;

void ReleaseIfLarge(std::vector<unsigned char>& buffer)
{
    if (buffer.capacity() > kKeptCapacity)
        std::vector<unsigned char>().swap(buffer);
    else
        buffer.clear();
}

}  // namespace

LinkConnection::LinkConnection(std::shared_ptr<StreamSockets> sockets, int socket, size_t outgoingLimit)
    : m_sockets(std::move(sockets)), m_socket(socket), m_outgoingLimit(outgoingLimit),
      m_writer(&LinkConnection::WriterProc, this)
{
}

LinkConnection::~LinkConnection()
{
    Shutdown();
    m_sockets->Close(m_socket);
}

int LinkConnection::Read(unsigned char* buffer, size_t capacity)
{
    return static_cast<int>(m_sockets->Receive(m_socket, buffer, capacity));
}

bool LinkConnection::Queue(const unsigned char* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutDown)
        return false;
    const size_t unsent = m_outgoing.size() + m_inFlight;
    if (unsent > 0 && unsent + length > m_outgoingLimit) {
        ShutdownLocked();
        return false;
    }
    size_t offset = 0;
    if (unsent == 0) {
        // Nothing is waiting before these bytes: hand them to the kernel at once, without waiting
        // for the writer thread, and queue only what the socket does not take now.
        const long sent = m_sockets->SendNow(m_socket, data, length);
        if (sent < 0) {
            ShutdownLocked();
            return false;
        }
        offset = static_cast<size_t>(sent);
        if (offset == length)
            return true;
    }
    m_outgoing.insert(m_outgoing.end(), data + offset, data + length);
    m_changed.notify_all();
    return true;
}

void LinkConnection::Finish(std::chrono::milliseconds flushTimeout)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, flushTimeout,
                           [this] { return m_shutDown || (m_outgoing.empty() && m_inFlight == 0); });
    }
    Shutdown();
}

void LinkConnection::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ShutdownLocked();
    }
    if (m_writer.joinable() && m_writer.get_id() != std::this_thread::get_id())
        m_writer.join();
}

void LinkConnection::ShutdownLocked()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Wakes the connection thread out of its read and the writer out of a send the client does not
    // take.
    m_sockets->Shutdown(m_socket);
    ReleaseIfLarge(m_outgoing);
    m_changed.notify_all();
}

bool LinkConnection::IsShutDown() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shutDown;
}

size_t LinkConnection::Unsent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outgoing.size() + m_inFlight;
}

void LinkConnection::WriterProc()
{
    std::vector<unsigned char> writing;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_shutDown || !m_outgoing.empty(); });
        if (m_shutDown)
            return;
        writing.swap(m_outgoing);
        m_inFlight = writing.size();
        lock.unlock();
        const bool written = WriteAll(writing);
        ReleaseIfLarge(writing);
        lock.lock();
        m_inFlight = 0;
        if (!written) {
            ShutdownLocked();
            return;
        }
        m_changed.notify_all();
    }
}

bool LinkConnection::WriteAll(const std::vector<unsigned char>& bytes)
{
    size_t offset = 0;
    while (offset < bytes.size()) {
        const long sent = m_sockets->Send(m_socket, bytes.data() + offset, bytes.size() - offset);
        if (sent < 0)
            return false;
        offset += static_cast<size_t>(sent);
    }
    return true;
}
