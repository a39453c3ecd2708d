/*
 * BeginHandshake drops any secure state and starts a fresh handshake, which the reading thread
 * then feeds repeatedly. When keys appear, both streams are installed under the write mutex before
 * the handshake's last answer is written. Writes on other threads then encrypt at once, while that
 * answer itself goes through the raw writer.
 */
#include "LineSecurity.h"

void LineSecurity::BeginHandshake()
{
    EndSecure();
    m_handshake.emplace();
}

bool LineSecurity::FeedHandshake(const Bytes& raw, size_t& used)
{
    LinkHandshake::Bytes answer;
    // Requires BeginHandshake first, since m_handshake is dereferenced.
    used += m_handshake->Feed(raw.data() + used, raw.size() - used, answer);
    const auto& keys = m_handshake->Finished();
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        if (keys) {
            m_readStream.emplace(keys->readKey, keys->readIv);
            m_writeStream.emplace(keys->writeKey, keys->writeIv);
            m_secure = true;
            if (m_onSecure)
                m_onSecure();
        }
        // On a failed write the handshake object is kept and false is returned.
        if (!answer.empty() && !m_writer(answer.data(), answer.size()))
            return false;
    }
    if (!keys)
        return false;
    m_handshake.reset();
    return true;
}

void LineSecurity::EndSecure()
{
    // The read stream is reset without the lock because only the reading thread uses it.
    m_secure = false;
    m_readStream.reset();
    std::lock_guard<std::mutex> lock(m_writeMutex);
    m_writeStream.reset();
}

void LineSecurity::Decrypt(uint8_t* data, size_t length)
{
    if (m_readStream)
        m_readStream->Apply(data, length);
}

LineSecurity::Bytes LineSecurity::SecureFrame(const Bytes& answer)
{
    Bytes frame = answer;
    // Frames under 8 bytes pass unchanged. A 20-byte answer gets 12, 0, 0, 0 in bytes 4 to 7,
    // least significant first.
    if (frame.size() >= 8) {
        const auto following = static_cast<uint32_t>(frame.size() - 8);
        for (int i = 0; i < 4; ++i)
            frame[4 + i] = static_cast<uint8_t>(following >> (8 * i));
    }
    return frame;
}

bool LineSecurity::Write(const Bytes& answer)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (!m_writeStream)
        return m_writer(answer.data(), answer.size());
    Bytes frame = SecureFrame(answer);
    m_writeStream->Apply(frame.data(), frame.size());
    return m_writer(frame.data(), frame.size());
}

bool LineSecurity::WritePlain(const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    return m_writer(data, length);
}
