/*
 * Reads one frame within the timeout and returns its body, or nothing when ReadFrame yields no
 * frame.
 */
#include "PlainBodyChannel.h"

std::optional<clientframing::Bytes> PlainBodyChannel::ReadBody(std::chrono::milliseconds timeout)
{
    auto frame = m_connection.ReadFrame(timeout);
    if (!frame)
        return std::nullopt;
    return clientframing::BodyOf(*frame);
}
