#include "link/Message.h"

Message::Message(const unsigned char* data, int length, bool internal) : m_internal(internal)
{
    if (data != nullptr && length > 0)
        m_data.assign(data, data + length);
}
