#pragma once

#include "OpenSslReference.h"

#include <cstddef>

// The machine's side of a counter-mode stream, made independently of the bridge through OpenSSL's
// AES: the key stream is AES-256 of a 16-byte counter block that starts at the IV and counts up as
// one little-endian integer (byte 0 least significant). One object is one direction of a link.
class ReferenceCtrStream {
public:
    ReferenceCtrStream(const reference::Bytes& key, const reference::Bytes& iv);

    // Encrypts or decrypts (the same operation) the next bytes of the stream.
    reference::Bytes Apply(const reference::Bytes& data);

private:
    void NextBlock();

    reference::Bytes m_key;
    reference::Bytes m_counter;
    reference::Bytes m_keyStream;
    size_t m_used;
};
