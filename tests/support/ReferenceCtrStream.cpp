/*
 * Apply XORs data with key-stream bytes, and NextBlock encrypts the counter for the next block
 * once the current one is used up.
 */
#include "ReferenceCtrStream.h"

ReferenceCtrStream::ReferenceCtrStream(const reference::Bytes& key, const reference::Bytes& iv)
    : m_key(key), m_counter(iv), m_used(0)
{
}

reference::Bytes ReferenceCtrStream::Apply(const reference::Bytes& data)
{
    reference::Bytes out(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        // The key stream starts empty, so the very first byte fetches a block.
        if (m_used == m_keyStream.size())
            NextBlock();
        out[i] = data[i] ^ m_keyStream[m_used++];
    }
    return out;
}

void ReferenceCtrStream::NextBlock()
{
    m_keyStream = reference::AesEcbEncrypt(m_key, m_counter);
    m_used = 0;
    // The carry runs from byte 0 upward: ff 00 … becomes 00 01 ….
    for (auto& byte : m_counter)
        if (++byte != 0)
            break;
}
