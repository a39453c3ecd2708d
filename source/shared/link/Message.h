#pragma once

#include "shared/common/Sharable.h"
#include "shared/link/FrameAllocator.h"

#include <cstdint>
#include <memory>

// One framed message waiting for dispatch: for a client frame, the frame without its length field
// (the body followed by the closing byte); for a device's command, the bytes it queued. A client's
// message carries the number of the client session it came in; the end of a session is itself a
// message, so that it takes effect only after what the client sent before it.
class Message : public Sharable<Message> {
public:
    Message(const unsigned char* data, int length, bool internal, uint64_t session = 0);
    // Takes the bytes over without copying them (a frame assembled by FrameAssembler).
    Message(FrameBytes data, bool internal, uint64_t session = 0);
    // The marker that ends a client session.
    static std::shared_ptr<Message> SessionEnd(uint64_t session);

    const unsigned char* Data() const { return m_data.data(); }
    unsigned char* Data() { return m_data.data(); }
    int Length() const { return static_cast<int>(m_data.size()); }
    // True when a device issued the message rather than the client.
    bool Internal() const { return m_internal; }
    uint64_t Session() const { return m_session; }
    bool EndsSession() const { return m_endsSession; }

private:
    FrameBytes m_data;
    bool m_internal;
    uint64_t m_session;
    bool m_endsSession = false;
};
