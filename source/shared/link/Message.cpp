#include "shared/link/Message.h"

Message::Message(const unsigned char* data, int length, bool internal, uint64_t session)
    : m_internal(internal), m_session(session)
{
    if (data != nullptr && length > 0)
        m_data.assign(data, data + length);
}

std::shared_ptr<Message> Message::SessionEnd(uint64_t session)
{
    auto marker = std::make_shared<Message>(nullptr, 0, false, session);
    marker->m_endsSession = true;
    return marker;
}
