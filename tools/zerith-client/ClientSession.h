#pragma once

#include "ClientFraming.h"

#include <cstdint>
#include <optional>

// The design client's side of the session encryption. It holds the key blob of the authentication
// request (bytes 0-31 the wrapping key, 32-47 the IV), unwraps the bridge's answer with it, takes
// the session key from the answer's last 32 bytes, and from then on encrypts and decrypts frame
// bodies with AES-256-CBC under the session key and the blob's IV (zero padding to whole blocks).
class ClientSession {
public:
    static constexpr size_t kMinBlobLength = 48;
    static constexpr size_t kSessionKeyLength = 32;

    // A blob of `length` random bytes.
    static clientframing::Bytes RandomBlob(size_t length = kMinBlobLength);

    explicit ClientSession(clientframing::Bytes keyBlob);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    const clientframing::Bytes& KeyBlob() const { return m_blob; }
    // The arguments of the "A" command: the user number (32-bit little-endian), then the blob.
    clientframing::Bytes AuthenticationArguments(uint32_t userID) const;

    // Takes the bridge's answer frame (0xFF 'A', the wrapped block, closing byte); true when it
    // unwrapped to a block that ends with a session key. The session is active from then on.
    bool Accept(const clientframing::Bytes& answerFrame);
    // The unwrapped block: the service's keys followed by the session key; empty before Accept.
    const clientframing::Bytes& Unwrapped() const { return m_unwrapped; }
    clientframing::Bytes SessionKey() const;
    bool Active() const { return m_active; }
    // Back to plain frames (the client logged out with "U").
    void End();

    // The body as it travels: encrypted while the session is active, else unchanged.
    clientframing::Bytes Seal(const clientframing::Bytes& body) const;
    clientframing::Bytes FrameOf(const clientframing::Bytes& body) const { return clientframing::Frame(Seal(body)); }
    // The plain body of an encrypted frame body (padding kept); nothing when the session is not
    // active or the body is not whole blocks.
    std::optional<clientframing::Bytes> Open(const clientframing::Bytes& body) const;

    // Kinds of control frame the authentication ends with.
    static bool IsAuthenticationAnswer(const clientframing::Bytes& frame);
    static bool IsUnavailableNotice(const clientframing::Bytes& frame);

private:
    clientframing::Bytes m_blob;
    clientframing::Bytes m_unwrapped;
    bool m_active = false;
};
