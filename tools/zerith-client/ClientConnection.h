#pragma once

#include "ClientFraming.h"

#include <chrono>
#include <optional>
#include <string>

// One TCP connection to the bridge's client link, as the design client holds it.
class ClientConnection {
public:
    ClientConnection() = default;
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Connects to host:port; false with a reason when the connection is refused.
    bool Connect(const std::string& host, int port, std::string& error);
    bool Connected() const { return m_fd >= 0; }
    void Close();
    // Ends the sending side only (the bridge reads the end of the stream); replies still arrive.
    bool ShutdownSending();

    // Writes all bytes; false when the connection failed.
    bool SendRaw(const clientframing::Bytes& bytes);
    bool SendBody(const clientframing::Bytes& body) { return SendRaw(clientframing::Frame(body)); }
    bool SendControl(const std::string& word, const clientframing::Bytes& arguments = {})
    {
        return SendBody(clientframing::ControlBody(word, arguments));
    }

    // The next whole frame from the bridge, waiting at most timeout; nothing on time-out or when the
    // bridge closed the connection (then PeerClosed() is true).
    std::optional<clientframing::Bytes> ReadFrame(std::chrono::milliseconds timeout);
    bool PeerClosed() const { return m_peerClosed; }
    // Waits until the bridge closes the connection; false when it stays open for the whole timeout.
    bool WaitForClose(std::chrono::milliseconds timeout);

private:
    // Reads what arrives within the timeout into the frame reader; false on time-out or close.
    bool Fill(std::chrono::milliseconds timeout);

    int m_fd = -1;
    bool m_peerClosed = false;
    clientframing::FrameReader m_reader;
};
