#pragma once

#include "BodyChannel.h"
#include "ClientConnection.h"
#include "ClientSession.h"

#include <mutex>

// Bodies travel through an authenticated session: every body sent is encrypted under the session
// key; every body received is decrypted, except the bridge's own control replies, which it sends
// plain. One thread may send while another reads (job control typed during a cut).
class SessionBodyChannel : public BodyChannel {
public:
    SessionBodyChannel(ClientConnection& connection, const ClientSession& session)
        : m_connection(connection), m_session(session)
    {
    }
    // Refuses (false, nothing sent) while the session is not active, so that a body never leaves
    // in the clear on a link the bridge expects to be encrypted.
    bool SendBody(const clientframing::Bytes& body) override;
    std::optional<clientframing::Bytes> ReadBody(std::chrono::milliseconds timeout) override;
    bool PeerClosed() const override { return m_connection.PeerClosed(); }
    bool Padded() const override { return true; }

    // True for a body the bridge sends plain even after authentication: 0xFF and a reply letter,
    // which encrypted bodies cannot be told from only by their length (they are whole blocks);
    // a whole-block body counts as plain only when it is a text reply ("R" and printable text).
    static bool IsPlainReply(const clientframing::Bytes& body);

private:
    ClientConnection& m_connection;
    const ClientSession& m_session;
    std::mutex m_sendMutex;
};
