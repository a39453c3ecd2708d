/*
 * Builds the bridge's authentication answer frame for a test client: the block is AES-CBC
 * encrypted with the key blob's first 32 bytes as key and its next 16 as IV.
 */
#include "AuthenticationAnswer.h"

#include "OpenSslReference.h"

#include <algorithm>

clientframing::Bytes AuthenticationAnswerFor(const clientframing::Bytes& blob, const clientframing::Bytes& block)
{
    using clientframing::Bytes;
    // The blob must hold at least 48 bytes, since both slices are cut from its start.
    const Bytes wrapped = reference::AesCbcEncrypt(Bytes(blob.begin(), blob.begin() + 32),
                                                   Bytes(blob.begin() + 32, blob.begin() + 48), block);
    // The two marker bytes come before the ciphertext, and clientframing::Frame wraps the whole
    // body.
    Bytes body(2 + wrapped.size());
    body[0] = 0xFF;
    body[1] = 'A';
    std::copy(wrapped.begin(), wrapped.end(), body.begin() + 2);
    return clientframing::Frame(body);
}
