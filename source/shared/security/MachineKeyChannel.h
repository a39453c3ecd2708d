#pragma once

// A machine's side of a link-key agreement, spoken in the machine family's own framing over its
// transport: MachineKeyExchange hands it what the web service made and takes back the machine's
// answer.
class MachineKeyChannel {
public:
    virtual ~MachineKeyChannel() = default;

    // False once the machine's link has been closed: the agreement stops at its next step.
    virtual bool IsOpen() const = 0;
    // Brings the machine into its key exchange, hands it the service's key packet and puts its
    // answer (replyLength bytes) into reply; false when the machine did not take part.
    virtual bool DeliverKeyPacket(const unsigned char* packet, int length, unsigned char* reply, int replyLength) = 0;
    // The agreed 32-byte link key: from now on every packet is sealed with it.
    virtual void InstallLinkKey(const unsigned char* key) = 0;
};
