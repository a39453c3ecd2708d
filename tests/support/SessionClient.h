#pragma once

#include "ClientSession.h"
#include "DesignClient.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The design client as the end-to-end tests on simulated machines drive it once it is logged in:
// bodies travel through the session's cipher, and the tests compare what came with what they
// expect. Bodies that arrived during the login are read first.
class SessionClient {
public:
    using Bytes = clientframing::Bytes;

    explicit SessionClient(std::chrono::milliseconds frameTimeout) : m_frameTimeout(frameTimeout) {}

    // Connects to the bridge on 127.0.0.1 and checks that it answers a ping.
    bool Connect(int port);
    // Authenticates as this user; true when the bridge accepted.
    bool LogIn(uint32_t user);
    // The client goes; what it had not read goes with it.
    void Close();

    bool SendToDevice(uint8_t index, const Bytes& payload);
    // A control command (e.g. "P" with a network machine's type and address) through the session.
    bool SendControl(const std::string& word, const Bytes& arguments = {});
    // Sends an encrypted ping and reads until its answer: every message sent before it has been
    // dispatched then. Bodies read meanwhile are kept for NextBody.
    bool WaitForDispatch();

    // The next body, opened when it came sealed; nothing when no frame came in time.
    std::optional<Bytes> NextBody();
    // A body as it arrives: zero-padded to whole blocks while the session is active.
    Bytes Padded(Bytes body) const;
    // Reads bodies until this one (padded); false when it did not come.
    bool SkipUntil(const Bytes& expected);

    DesignClient& Connection() { return m_client; }

private:
    Bytes Open(const Bytes& body) const;

    const std::chrono::milliseconds m_frameTimeout;
    DesignClient m_client;
    ClientSession m_session{ClientSession::RandomBlob()};
    std::vector<Bytes> m_early;
};
