#pragma once

#include "shared/families/mirava/MiravaLink.h"
#include "shared/families/mirava/MiravaMessage.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class ByteTransport;
class CtrLinkFraming;

// The print-and-cut machine's USB serial port (vendor 0x20D3, its model's product). Plain reads
// gather bytes until a read brings nothing, or, for a machine message's answer, until its header's
// count has come. While secure, every transfer is CTR-framed; a secure
// read whose header announces kMostAnnounced bytes or more, or more than the caller's buffer holds
// after the header, ends with 0: its bytes are still read and decrypted, so the stream stays in step.
class MiravaSerialLink : public MiravaLink {
public:
    static constexpr int kVendorId = 0x20D3;
    static constexpr uint32_t kMostAnnounced = MiravaMessage::kMostAnnounced;

    // The port of the unit with this product; null when none opened.
    static std::shared_ptr<MiravaSerialLink> Open(int productId);
    explicit MiravaSerialLink(std::shared_ptr<ByteTransport> transport);
    ~MiravaSerialLink() override;
    MiravaSerialLink(const MiravaSerialLink&) = delete;
    MiravaSerialLink& operator=(const MiravaSerialLink&) = delete;

    int Write(const unsigned char* data, int length) override;
    int Read(unsigned char* data, int length) override;
    int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    int WriteReadAnswer(const unsigned char* out, int outLength, unsigned char* in, int inLength) override;
    // Clamped to what the serial line holds (255 tenths).
    void SetReadTimeout(int milliseconds) override;
    void SetSecure(std::shared_ptr<Crypto> crypto) override;
    bool IsOpen() const override;
    void Close() override;

private:
    // What one operation works with, taken under m_mutex, so that a Close or a change of cipher on
    // another thread never releases it underneath.
    struct State {
        std::shared_ptr<ByteTransport> transport;
        std::shared_ptr<CtrLinkFraming> framing;
        std::chrono::milliseconds readWait{0};
    };
    State Current() const;

    int ReadAs(unsigned char* data, int length, bool answer);
    int WriteReadAs(const unsigned char* out, int outLength, unsigned char* in, int inLength, bool answer);
    // An answer read stops at the length its header counts.
    static int ReadPlain(const State& state, unsigned char* data, int length, bool answer);
    static int ReadSecure(const State& state, unsigned char* data, int length);

    mutable std::mutex m_mutex;
    std::shared_ptr<ByteTransport> m_transport;
    std::shared_ptr<CtrLinkFraming> m_framing;
    std::chrono::milliseconds m_readWait;
};
