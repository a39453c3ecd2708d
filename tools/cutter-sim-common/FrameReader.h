#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Cuts the byte stream from the host into frames. The bridge writes a packet in pieces (one byte
// or up to 16 bytes a call, by machine), so a frame is only handed on once it is whole; which
// framing applies depends on the machine's state, so the caller names it for each frame.
class FrameReader {
public:
    enum class Framing {
        CountPrefixed,  // a count byte and that many bytes (machine packets, secure envelopes)
        KeyPacket,      // the 65 bytes of a key packet, whatever their first byte
        LoaderRecord,   // a 16-bit big-endian payload length and that many bytes (a serial boot loader)
    };

    void Push(const unsigned char* data, size_t length);
    // The next whole frame, taken out of the stream; nullopt while it is incomplete.
    std::optional<std::vector<uint8_t>> Next(Framing framing);
    void Clear() { m_pending.clear(); }

private:
    std::vector<uint8_t> m_pending;
};
