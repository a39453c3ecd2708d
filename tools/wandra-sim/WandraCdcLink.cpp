#include "WandraCdcLink.h"

WandraCdcLink::WandraCdcLink(std::shared_ptr<FakeSerialUnit> unit) : m_line(std::move(unit)) {}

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
    while (!m_line.Stopping()) {
        if (m_handshake) {
            LinkHandshake::Bytes answer;
            used += m_handshake->Feed(m_raw.data() + used, m_raw.size() - used, answer);
            const auto& keys = m_handshake->Finished();
            {
                std::lock_guard<std::mutex> lock(m_writeMutex);
                // The link is secure before the last answer reaches the bridge, which may write
                // encrypted at once; that answer itself still goes plain.
                if (keys) {
                    m_readStream.emplace(keys->readKey, keys->readIv);
                    m_writeStream.emplace(keys->writeKey, keys->writeIv);
                    m_secure = true;
                }
                if (!answer.empty() && !m_line.WriteAll(answer.data(), answer.size()))
                    break;
            }
            if (!keys)
                break;
            m_handshake.reset();
            continue;
        }
        if (m_raw.size() - used < Packet64::kSize)
            break;
        Packet64::Bytes packet;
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

Packet64::Bytes WandraCdcLink::SecureFrame(const Packet64::Bytes& packet)
{
    Packet64::Bytes frame = packet;
    const uint32_t following = Packet64::kSize - 8;
    for (int i = 0; i < 4; ++i)
        frame[4 + i] = static_cast<uint8_t>(following >> (8 * i));
    return frame;
}

bool WandraCdcLink::Send(const Packet64::Bytes& packet)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_writeStream)
        return m_line.WriteAll(packet.data(), packet.size());
    Packet64::Bytes frame = SecureFrame(packet);
    m_writeStream->Apply(frame.data(), frame.size());
    return m_line.WriteAll(frame.data(), frame.size());
}
