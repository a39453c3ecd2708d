/*
 * Adapts CtrLinkFraming to the WandraLinkFraming interface: writes and reads pass transport,
 * buffer and time-out through unchanged and return the framing's result.
 */
#include "shared/families/wandra/CtrWandraLinkFraming.h"

CtrWandraLinkFraming::CtrWandraLinkFraming(std::shared_ptr<Crypto> crypto) : m_framing(std::move(crypto)) {}

int CtrWandraLinkFraming::Write(ByteTransport& transport, const unsigned char* data, int length)
{
    return m_framing.Write(transport, data, length);
}

int CtrWandraLinkFraming::Read(ByteTransport& transport, unsigned char* buffer, int capacity,
                               std::chrono::milliseconds timeout)
{
    return m_framing.Read(transport, buffer, capacity, timeout);
}
