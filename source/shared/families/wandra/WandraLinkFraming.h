#pragma once

#include <chrono>
#include <functional>
#include <memory>

class ByteTransport;
class Crypto;

// How the handheld designer's CDC transfers are framed while the link is secure: the CTR cipher's
// pieces out, an encrypted header and its announced bytes in. The transport speaks to the framing
// only through this interface, so that a test can stand in for the cipher.
class WandraLinkFraming {
public:
    virtual ~WandraLinkFraming() = default;
    // The bytes of data written.
    virtual int Write(ByteTransport& transport, const unsigned char* data, int length) = 0;
    // The bytes delivered into buffer, header included, never more than capacity; 0 when no whole
    // header came, -6 for a header of zeros.
    virtual int Read(ByteTransport& transport, unsigned char* buffer, int capacity,
                     std::chrono::milliseconds timeout) = 0;
};

using WandraLinkFramingMaker = std::function<std::unique_ptr<WandraLinkFraming>(std::shared_ptr<Crypto> crypto)>;

// The maker of every framing made from then on (tests); null restores the CTR framing.
void InstallWandraLinkFraming(WandraLinkFramingMaker maker);
// The framing for a link secured with this cipher; null when an installed maker makes none.
std::unique_ptr<WandraLinkFraming> MakeWandraLinkFraming(std::shared_ptr<Crypto> crypto);
