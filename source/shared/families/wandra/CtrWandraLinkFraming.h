#pragma once

#include "shared/families/wandra/WandraLinkFraming.h"
#include "shared/security/CtrLinkFraming.h"

// The handheld designer's secure framing: the CTR framing of the packet-protocol machines.
class CtrWandraLinkFraming : public WandraLinkFraming {
public:
    explicit CtrWandraLinkFraming(std::shared_ptr<Crypto> crypto);

    int Write(ByteTransport& transport, const unsigned char* data, int length) override;
    int Read(ByteTransport& transport, unsigned char* buffer, int capacity, std::chrono::milliseconds timeout) override;

private:
    CtrLinkFraming m_framing;
};
