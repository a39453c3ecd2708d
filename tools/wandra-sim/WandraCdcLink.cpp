#include "WandraCdcLink.h"

#include "platform/fake/FakeSerialUnit.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

WandraCdcLink::WandraCdcLink(std::shared_ptr<FakeSerialUnit> unit)
    : m_unit(std::move(unit)), m_master(m_unit->MasterDescriptor())
{
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
    // Writes wait for room with the wake pipe beside them, so that Stop can end them.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

WandraCdcLink::~WandraCdcLink()
{
    Stop();
    for (int fd : m_wakePipe)
        if (fd >= 0)
            close(fd);
}

void WandraCdcLink::Start(PacketHandler handler)
{
    m_handler = std::move(handler);
    m_thread = std::thread([this] { Run(); });
}

void WandraCdcLink::Stop()
{
    if (!m_stopping.exchange(true) && m_wakePipe[1] >= 0) {
        const char wake = 1;
        (void)!write(m_wakePipe[1], &wake, 1);
    }
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void WandraCdcLink::Run()
{
    uint8_t buffer[4096];
    while (!m_stopping) {
        pollfd fds[2] = {{m_master, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_stopping || (fds[0].revents & (POLLERR | POLLNVAL)))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return;
        }
        m_raw.insert(m_raw.end(), buffer, buffer + n);
        Process();
    }
}

void WandraCdcLink::Process()
{
    size_t used = 0;
    while (!m_stopping) {
        if (m_handshake) {
            WandraHandshake::Bytes answer;
            used += m_handshake->Feed(m_raw.data() + used, m_raw.size() - used, answer);
            if (!answer.empty()) {
                std::lock_guard<std::mutex> lock(m_writeMutex);
                if (!WriteAll(answer.data(), answer.size()))
                    break;
            }
            const auto& keys = m_handshake->Finished();
            if (!keys)
                break;
            m_readStream.emplace(keys->readKey, keys->readIv);
            {
                std::lock_guard<std::mutex> lock(m_writeMutex);
                m_writeStream.emplace(keys->writeKey, keys->writeIv);
            }
            m_secure = true;
            m_handshake.reset();
            continue;
        }
        if (m_raw.size() - used < WandraPacket::kSize)
            break;
        WandraPacket::Bytes packet;
        std::copy(m_raw.begin() + static_cast<long>(used), m_raw.begin() + static_cast<long>(used + packet.size()),
                  packet.begin());
        used += packet.size();
        if (m_secure && m_readStream)
            m_readStream->Apply(packet.data(), packet.size());
        m_handler(packet);
    }
    m_raw.erase(m_raw.begin(), m_raw.begin() + static_cast<long>(used));
}

void WandraCdcLink::BeginHandshake()
{
    EndSecure();
    m_handshake.emplace();
}

void WandraCdcLink::EndSecure()
{
    m_secure = false;
    m_readStream.reset();
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_writeStream.reset();
}

WandraPacket::Bytes WandraCdcLink::SecureFrame(const WandraPacket::Bytes& packet)
{
    WandraPacket::Bytes frame = packet;
    const uint32_t following = WandraPacket::kSize - 8;
    for (int i = 0; i < 4; ++i)
        frame[4 + i] = static_cast<uint8_t>(following >> (8 * i));
    return frame;
}

bool WandraCdcLink::Send(const WandraPacket::Bytes& packet)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_writeStream)
        return WriteAll(packet.data(), packet.size());
    WandraPacket::Bytes frame = SecureFrame(packet);
    m_writeStream->Apply(frame.data(), frame.size());
    return WriteAll(frame.data(), frame.size());
}

bool WandraCdcLink::WriteAll(const uint8_t* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        if (m_stopping)
            return false;
        const ssize_t n = write(m_master, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        pollfd fds[2] = {{m_master, POLLOUT, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
    }
    return true;
}
