#pragma once

#include "common/Sharable.h"

#include <vector>

// One framed message waiting for dispatch: for a client frame, the frame without its length field
// (the body followed by the closing byte); for a device's command, the bytes it queued.
class Message : public Sharable<Message> {
public:
    Message(const unsigned char* data, int length, bool internal);

    const unsigned char* Data() const { return m_data.data(); }
    unsigned char* Data() { return m_data.data(); }
    int Length() const { return static_cast<int>(m_data.size()); }
    // True when a device issued the message rather than the client.
    bool Internal() const { return m_internal; }

private:
    std::vector<unsigned char> m_data;
    bool m_internal;
};
