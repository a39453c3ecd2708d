#pragma once

#include "DescriptorLine.h"
#include "LineSecurity.h"
#include "Packet64.h"

#include <functional>
#include <memory>
#include <vector>

class FakeSerialUnit;

// The designer's USB CDC line over the pty of a fake serial unit. It cuts the bridge's byte stream
// into 64-byte packets for the machine, carries the secure handshake, and while the link is secure
// decrypts what arrives and frames what leaves: each 64-byte packet goes out encrypted, its bytes 4
// to 7 replaced by the count of the bytes after the 8-byte header (56), as the bridge reads a frame.
class WandraCdcLink {
public:
    using PacketHandler = std::function<void(const Packet64::Bytes&)>;

    explicit WandraCdcLink(std::shared_ptr<FakeSerialUnit> unit);
    WandraCdcLink(const WandraCdcLink&) = delete;
    WandraCdcLink& operator=(const WandraCdcLink&) = delete;

    // Starts reading; packets reach the handler on the link's thread, in order.
    void Start(PacketHandler handler);
    // Ends reading and every write waiting for room; the unit itself stays.
    void Stop() { m_line.Stop(); }

    // Sends one packet (framed and encrypted while secure); false when the line is gone or stopping.
    bool Send(const Packet64::Bytes& packet);
    // Called by the machine on the link's thread: the handshake takes the line from the next byte.
    void BeginHandshake() { m_security.BeginHandshake(); }
    // Called by the machine on the link's thread: plain from the next byte on.
    void EndSecure() { m_security.EndSecure(); }
    bool Secure() const { return m_security.Secure(); }

private:
    void Process();

    PacketHandler m_handler;

    // Used on the link's thread only.
    std::vector<uint8_t> m_raw;

    LineSecurity m_security;
    // Last, so that its thread has ended before what it reads into goes.
    DescriptorLine m_line;
};
