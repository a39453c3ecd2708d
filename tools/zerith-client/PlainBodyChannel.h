#pragma once

#include "BodyChannel.h"
#include "ClientConnection.h"

// Bodies travel as they stand: the link before the client has authenticated.
class PlainBodyChannel : public BodyChannel {
public:
    explicit PlainBodyChannel(ClientConnection& connection) : m_connection(connection) {}
    bool SendBody(const clientframing::Bytes& body) override { return m_connection.SendBody(body); }
    std::optional<clientframing::Bytes> ReadBody(std::chrono::milliseconds timeout) override;
    bool PeerClosed() const override { return m_connection.PeerClosed(); }

private:
    ClientConnection& m_connection;
};
