#pragma once

#include "CtrStream.h"
#include "LinkHandshake.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// The device's side of an encrypted line to the bridge (the handheld designer's CDC line, the
// print-and-cut machine's serial line and data connection): the secure handshake while it runs,
// then its two CTR streams (it reads with its own key and IV and writes with the bridge's). While
// secure, each answer leaves encrypted with bytes 4 to 7 of its 8-byte header counting the bytes
// after the header, as the bridge reads a frame. The line's reading thread begins, feeds and ends
// the handshake and decrypts; any thread writes, one write at a time.
class LineSecurity {
public:
    using Bytes = std::vector<uint8_t>;
    // Writes bytes to the line; false when the line is gone or stopping.
    using Writer = std::function<bool(const uint8_t* data, size_t length)>;

    // `onSecure` (may be empty) runs when a handshake finishes, before its last answer leaves.
    explicit LineSecurity(Writer writer, std::function<void()> onSecure = nullptr)
        : m_writer(std::move(writer)), m_onSecure(std::move(onSecure))
    {
    }

    // The handshake takes the line from the next byte; the line is plain until it finishes.
    void BeginHandshake();
    bool HandshakeRunning() const { return m_handshake.has_value(); }
    // Feeds the running handshake from raw[used...], writes its answers and advances `used`. True
    // once it has finished: the line is secure before its last answer leaves, since the bridge may
    // write encrypted at once (that answer itself still goes plain). False while it waits for more
    // bytes or when a write failed.
    bool FeedHandshake(const Bytes& raw, size_t& used);
    // Plain from the next byte on.
    void EndSecure();
    bool Secure() const { return m_secure; }

    // Decrypts bytes read while secure, in place; nothing while plain.
    void Decrypt(uint8_t* data, size_t length);
    // Writes an answer: as it is while plain, framed and encrypted while secure.
    bool Write(const Bytes& answer);
    // Writes bytes as they are in either state (zero blocks).
    bool WritePlain(const uint8_t* data, size_t length);

    // The frame an answer becomes on a secure line, before encryption.
    static Bytes SecureFrame(const Bytes& answer);

private:
    const Writer m_writer;
    const std::function<void()> m_onSecure;

    // Used on the line's reading thread only.
    std::optional<LinkHandshake> m_handshake;
    std::optional<CtrStream> m_readStream;

    std::mutex m_writeMutex;  // one write at a time, and the write stream with it
    std::optional<CtrStream> m_writeStream;
    std::atomic<bool> m_secure{false};
};
