#pragma once

#include "ClientFraming.h"

#include <chrono>
#include <optional>

// Where the machine commands send message bodies and read the bridge's bodies: plain over the
// connection, or through an authenticated session that enciphers them.
class BodyChannel {
public:
    virtual ~BodyChannel() = default;
    virtual bool SendBody(const clientframing::Bytes& body) = 0;
    // The next body, waiting at most timeout; nothing on time-out or when the bridge closed.
    virtual std::optional<clientframing::Bytes> ReadBody(std::chrono::milliseconds timeout) = 0;
    virtual bool PeerClosed() const = 0;
    // True when received bodies may carry the session encryption's zero padding to whole blocks.
    virtual bool Padded() const { return false; }
};
