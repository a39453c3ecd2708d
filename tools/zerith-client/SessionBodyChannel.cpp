/*
 * Bodies go out through the session: SendBody frames each body with the session and writes it
 * under m_sendMutex, so two senders never interleave their bytes. ReadBody reads one frame and
 * passes empty bodies and plain bridge replies through untouched; every other body is opened with
 * the session.
 */
#include "SessionBodyChannel.h"

#include <algorithm>
#include <cctype>

using clientframing::Bytes;

bool SessionBodyChannel::IsPlainReply(const Bytes& body)
{
    constexpr size_t kBlock = 16;
    if (body.size() < 2 || body[0] != 0xFF)
        return false;
    // A body that starts with 0xFF and whose length is not a multiple of 16 cannot be whole
    // blocks, so it is plain; 18 bytes is plain at once, while 32 bytes must pass the text-reply
    // test.
    if (body.size() % kBlock != 0)
        return true;
    return body[1] == 'R' &&
           std::all_of(body.begin() + 2, body.end(), [](uint8_t c) { return std::isprint(c) != 0; });
}

bool SessionBodyChannel::SendBody(const Bytes& body)
{
    if (!m_session.Active() || body.empty())
        return false;
    const Bytes frame = m_session.FrameOf(body);
    if (frame.size() <= 5)
        return false;
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return m_connection.SendRaw(frame);
}

std::optional<Bytes> SessionBodyChannel::ReadBody(std::chrono::milliseconds timeout)
{
    auto frame = m_connection.ReadFrame(timeout);
    if (!frame)
        return std::nullopt;
    Bytes body = clientframing::BodyOf(*frame);
    if (body.empty() || IsPlainReply(body))
        return body;
    if (auto plain = m_session.Open(body))
        return plain;
    // Neither a reply nor whole blocks: shown as it came, so that the fault is visible.
    return body;
}
