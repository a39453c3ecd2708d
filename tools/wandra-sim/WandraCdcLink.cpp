/*
 * Turns the pty's byte stream into 64-byte packets for the machine's handler and sends the
 * machine's packets back through the security layer. While a handshake runs, the incoming bytes go
 * to that layer instead of being cut into packets. Bytes not yet used wait in m_raw between reads,
 * and only the link's thread touches them.
 */
#include "WandraCdcLink.h"

WandraCdcLink::WandraCdcLink(std::shared_ptr<FakeSerialUnit> unit)
    : m_security([this](const uint8_t* data, size_t length) { return m_line.WriteAll(data, length); }),
      m_line(std::move(unit))
{
}

void WandraCdcLink::Start(PacketHandler handler)
{
    m_handler = std::move(handler);
    m_line.Start([this](const uint8_t* data, size_t length) {
        m_raw.insert(m_raw.end(), data, data + length);
        Process();
        return true;
    });
}

void WandraCdcLink::Process()
{
    size_t used = 0;
    // A handshake may end partway through a read, so the loop checks again each time and cuts the
    // bytes after it into packets.
    while (!m_line.Stopping()) {
        if (m_security.HandshakeRunning()) {
            if (!m_security.FeedHandshake(m_raw, used))
                break;
            continue;
        }
        // Fewer than 64 bytes left over stay in m_raw until the next read completes the packet.
        if (m_raw.size() - used < Packet64::kSize)
            break;
        Packet64::Bytes packet;
        std::copy(m_raw.begin() + static_cast<long>(used), m_raw.begin() + static_cast<long>(used + packet.size()),
                  packet.begin());
        used += packet.size();
        m_security.Decrypt(packet.data(), packet.size());
        m_handler(packet);
    }
    // Used bytes are erased once after the loop, so a partial packet or unfinished handshake bytes
    // remain at the front for the next read.
    m_raw.erase(m_raw.begin(), m_raw.begin() + static_cast<long>(used));
}

bool WandraCdcLink::Send(const Packet64::Bytes& packet)
{
    return m_security.Write(LineSecurity::Bytes(packet.begin(), packet.end()));
}
