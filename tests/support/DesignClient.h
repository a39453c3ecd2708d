#pragma once

#include "ClientConnection.h"

#include <chrono>

// The design client as the tests drive it: a client connection with patient connecting and
// reading, for a bridge that may still be starting.
class DesignClient : public ClientConnection {
public:
    static constexpr std::chrono::milliseconds kReplyTimeout{5000};

    // Connects to the bridge on 127.0.0.1, retrying while nothing listens yet.
    bool ConnectTo(int port, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    std::optional<clientframing::Bytes> Reply() { return ReadFrame(kReplyTimeout); }
    // Sends "ping" and reads the reply; true when it is the pong frame.
    bool Ping();
};

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
