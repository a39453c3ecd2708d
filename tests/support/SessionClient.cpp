/*
 * Drives a logged-in design client: outgoing bodies are framed and sealed by the session, and
 * incoming frames are opened when they look sealed. Bodies that arrive before the caller asks for
 * them wait in m_early in arrival order. LogIn and WaitForDispatch fill that queue; NextBody
 * empties it before it reads the socket, and SkipUntil reads through NextBody. Close drops the
 * session along with any unread bodies.
 */
#include "SessionClient.h"

#include "ClientLogin.h"

bool SessionClient::Connect(int port)
{
    return m_client.ConnectTo(port) && m_client.Ping();
}

bool SessionClient::LogIn(uint32_t user)
{
    std::vector<Bytes> early;
    // Frames that the login exchange received besides its own come back in early, and are opened
    // and queued ahead of any later read.
    if (::LogIn(m_client, m_session, user, m_frameTimeout, &early) != LoginOutcome::Authenticated)
        return false;
    for (const Bytes& frame : early)
        m_early.push_back(Open(clientframing::BodyOf(frame)));
    return true;
}

void SessionClient::Close()
{
    m_client.Close();
    m_session.End();
    m_early.clear();
}

bool SessionClient::SendToDevice(uint8_t index, const Bytes& payload)
{
    return m_client.SendRaw(m_session.FrameOf(clientframing::DeviceBody(index, payload)));
}

bool SessionClient::SendControl(const std::string& word, const Bytes& arguments)
{
    return m_client.SendRaw(m_session.FrameOf(clientframing::ControlBody(word, arguments)));
}

bool SessionClient::WaitForDispatch()
{
    if (!m_client.SendRaw(m_session.FrameOf(clientframing::ControlBody("ping"))))
        return false;
    // Whole raw frames are compared with this fixed frame, not opened bodies; every other frame
    // read before it is opened and queued.
    const Bytes pong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};
    for (auto frame = m_client.ReadFrame(m_frameTimeout); frame; frame = m_client.ReadFrame(m_frameTimeout)) {
        if (*frame == pong)
            return true;
        m_early.push_back(Open(clientframing::BodyOf(*frame)));
    }
    return false;
}

std::optional<clientframing::Bytes> SessionClient::NextBody()
{
    if (!m_early.empty()) {
        Bytes body = m_early.front();
        // Taking from the front keeps the queue in arrival order.
        m_early.erase(m_early.begin());
        return body;
    }
    const auto frame = m_client.ReadFrame(m_frameTimeout);
    if (!frame)
        return std::nullopt;
    return Open(clientframing::BodyOf(*frame));
}

clientframing::Bytes SessionClient::Padded(Bytes body) const
{
    // Rounds up to a multiple of 16 with zero bytes: a 5-byte body becomes 16 bytes, a 16-byte
    // body stays 16, and an empty body stays empty.
    if (m_session.Active())
        body.resize((body.size() + 15) / 16 * 16, 0);
    return body;
}

bool SessionClient::SkipUntil(const Bytes& expected)
{
    for (auto body = NextBody(); body; body = NextBody())
        if (*body == Padded(expected))
            return true;
    return false;
}

clientframing::Bytes SessionClient::Open(const Bytes& body) const
{
    // Only a nonempty whole number of 16-byte blocks is tried. A body that fails to open, or any
    // body while the session is inactive, comes back unchanged.
    if (m_session.Active() && !body.empty() && body.size() % 16 == 0) {
        if (const auto opened = m_session.Open(body))
            return *opened;
    }
    return body;
}
