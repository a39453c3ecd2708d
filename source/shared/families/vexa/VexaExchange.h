#pragma once

#include "shared/families/vexa/VexaWire.h"
#include "shared/security/MachineKeyChannel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class ByteTransport;
class Crypto;

// Every exchange with one serial cutter, under the machine's one link lock: client and cut packets
// (input drained first, sealed in the secure envelope while a link key is in force, answered as the
// command's rule says), the version query, the boot loader's records, and the machine's side of the
// link-key agreement.
//
// The link lock is recursive: a caller that needs several exchanges (or a reconnect and a key
// agreement) to follow each other with nothing between holds LinkLock() across them; each exchange
// takes it as well. It is never held while a signal is emitted.
class VexaExchange : public MachineKeyChannel {
public:
    struct Reply {
        std::vector<unsigned char> bytes;
        int count = 0;
    };

    // The machine answered a sealed packet with zeros: it could not open the envelope.
    static constexpr int kRestartHandshake = -6;
    // A babbling machine must not keep an input drain going for ever.
    static constexpr int kMostDrainedBytes = 4096;
    static constexpr int kHandshakeStartReply = 17;
    static constexpr std::chrono::milliseconds kAnswerTimeout{1000};

    VexaExchange(std::shared_ptr<ByteTransport> transport, std::shared_ptr<Crypto> crypto);

    std::recursive_mutex& LinkLock() { return m_linkMutex; }
    bool IsSecure() const { return m_secure; }
    // The key in force no longer counts (the link was closed): packets go out plain.
    void EndSecureLink() { m_secure = false; }

    // A client or cut packet: drains waiting input, then sends the packet and reads its answer by
    // the command's rule. count is the bytes written (write-only packets) or read, 0 when nothing
    // went or came, kRestartHandshake when a sealed packet was answered with zeros; bytes is the
    // answer (opened, when it came sealed).
    Reply Transfer(const unsigned char* packet, int length);
    // The same into `answer` (kPrefixedReadBuffer bytes), without an allocation: the cutting
    // thread's form. Returns the count as above; answerLength is the bytes of the answer.
    int Transfer(const unsigned char* packet, int length, unsigned char* answer, int& answerLength);
    // One byte-wise write and, when it went out, one read of the answer; the answer's length.
    int AskOnce(const unsigned char* packet, int length, unsigned char* reply, int replyLength,
                std::chrono::milliseconds timeout);
    // Write and read with the wire's retries; the answer's length.
    int Ask(const unsigned char* packet, int length, unsigned char* reply, int replyLength,
            std::chrono::milliseconds timeout);
    // The boot loader's pace: the whole buffer in one write, and plain reads.
    int SendWhole(const unsigned char* data, int length);
    int Receive(unsigned char* buffer, int length, std::chrono::milliseconds timeout);

    bool IsOpen() const override;
    // The handshake opener (a random challenge), then the settling machine's input drained, then
    // the key packet and its answer.
    bool DeliverKeyPacket(const unsigned char* packet, int length, unsigned char* reply, int replyLength) override;
    void InstallLinkKey(const unsigned char* key) override;

private:
    // Reads and discards input until none comes within a millisecond (bounded).
    void DrainLateInput();

    const std::shared_ptr<ByteTransport> m_transport;
    const std::shared_ptr<Crypto> m_crypto;
    VexaWire m_wire;
    std::recursive_mutex m_linkMutex;
    std::atomic<bool> m_secure{false};
};
