/*
 * Builds dispatch messages either by copying caller bytes or by taking over an assembled frame,
 * and makes the empty marker that closes a client session.
 */
#include "shared/link/Message.h"

#include <cstring>

Message::Message(const unsigned char* data, int length, bool internal, uint64_t session)
    : m_internal(internal), m_session(session)
{
    // A null pointer or a length of zero or less leaves the body empty.
    if (data != nullptr && length > 0) {
        m_data.resize(static_cast<size_t>(length));
        std::memcpy(m_data.data(), data, m_data.size());
    }
}

Message::Message(FrameBytes data, bool internal, uint64_t session)
    : m_data(std::move(data)), m_internal(internal), m_session(session)
{
}

std::shared_ptr<Message> Message::SessionEnd(uint64_t session)
{
    auto marker = std::make_shared<Message>(nullptr, 0, false, session);
    marker->m_endsSession = true;
    return marker;
}
