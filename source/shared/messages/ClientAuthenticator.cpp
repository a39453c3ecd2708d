/*
 * Runs the bridge hello and the client's key exchange against the web service, and keeps every
 * intermediate result in the shared credentials record. SayHelloToServer encrypts a hash of the
 * service URL plus the current time and stores it as the hello block. CheckAuthentication later
 * reads the user number and key blob, sets up the keys in Crypto, and sends the service a snapshot
 * that includes that hello block. UserKeyResponse then either sends the unavailable notice, or
 * decrypts the service's two keys and encrypts them with a session key for the client. Secret
 * intermediates are wiped when they go away.
 */
#include "shared/messages/ClientAuthenticator.h"

#include "shared/common/BridgeLog.h"
#include "shared/common/CommonTypes.h"
#include "shared/common/SecureWipe.h"
#include "shared/link/FrameCodec.h"
#include "shared/messages/Credentials.h"
#include "shared/security/Crypto.h"
#include "shared/security/Server.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

namespace {

// A buffer from the crypto toolkit with its length; its bytes are wiped when it goes away.
struct SecretBuffer {
    ByteBuffer data;
    int length = 0;

    SecretBuffer() = default;
    SecretBuffer(SecretBuffer&&) = default;
    SecretBuffer& operator=(SecretBuffer&&) = delete;
    // A length of zero or less wipes nothing.
    ~SecretBuffer() { SecureWipe(data.get(), length > 0 ? static_cast<size_t>(length) : 0); }

    // False when the toolkit returned no buffer or a zero length, which is how Decrypt reports
    // failure.
    explicit operator bool() const { return data != nullptr && length > 0; }
    const unsigned char* begin() const { return data.get(); }
    const unsigned char* end() const { return data.get() + length; }
};

SecretBuffer Decrypt(Crypto& crypto, const unsigned char* data, int length)
{
    SecretBuffer plain;
    plain.data = crypto.DecryptDataWithPrivateKey(data, length);
    // On failure the length becomes 0, so the buffer tests false and its destructor wipes nothing.
    plain.length = plain.data ? length : 0;
    return plain;
}

// A vector whose bytes are wiped when it goes away.
struct SecretBytes {
    std::vector<unsigned char> bytes;
    ~SecretBytes() { SecureWipe(bytes.data(), bytes.size()); }
};

}  // namespace

ClientAuthenticator::ClientAuthenticator(std::shared_ptr<Crypto> crypto, std::shared_ptr<Server> server,
                                         Credentials& credentials, ClientSide client)
    : m_crypto(std::move(crypto)), m_server(std::move(server)), m_credentials(credentials), m_client(std::move(client))
{
}

std::vector<unsigned char> ClientAuthenticator::UnavailableNotice()
{
    // The text, padded with zeros, fills the rest of a frame of kNoticeLength bytes after the
    // control marker and the kind letter.
    std::vector<unsigned char> reply(kNoticeLength - framecodec::kFrameOverhead - 1, 0);
    // Byte 0 is the kind letter 'E'; the notice text follows it, and the zeros left over pad the
    // body.
    reply[0] = 'E';
    const std::string text = kNoticeText;
    std::copy(text.begin(), text.end(), reply.begin() + 1);
    return framecodec::ControlReply(reply);
}

bool ClientAuthenticator::SayHelloToServer()
{
    // Until the block is encrypted again, no stale hello goes to the service with later calls.
    m_credentials.SetHmac({});
    // Without crypto no hello is made, the cleared block stays empty, and the call still reports
    // success.
    if (!m_crypto)
        return true;

    const std::string host = m_server ? m_server->GetURL() : std::string();
    const ByteBuffer digest =
        m_crypto->CreateHash(reinterpret_cast<const unsigned char*>(host.data()), static_cast<int>(host.size()));
    if (!digest)
        return true;

    std::array<unsigned char, kHelloBlockLength> block{};
    // The block is the first 32 digest bytes followed by the current time as four little-endian
    // bytes: a time of 0x01020304 puts 04 03 02 01 at offsets 32 to 35.
    std::copy(digest.get(), digest.get() + 32, block.begin());
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    for (int i = 0; i < 4; ++i)
        block[static_cast<size_t>(32 + i)] = static_cast<unsigned char>(now >> (8 * i));

    // The length is in and out: it passes in the block size and comes back holding the encrypted
    // size.
    int length = kHelloBlockLength;
    const ByteBuffer hmac = m_crypto->EncryptDataWithPublicKey(block.data(), length);
    if (!hmac || length <= 0)
        return true;
    // The encrypted block is stored even if the service call below fails, so later snapshots still
    // carry a hello.
    m_credentials.SetHmac(std::vector<unsigned char>(hmac.get(), hmac.get() + length));

    // The bridge number changes only when the service accepts the hello.
    int bridgeID = -1;
    if (m_server && m_server->SayHello(hmac.get(), length, &bridgeID))
        m_credentials.SetBridgeID(bridgeID);
    return true;
}

bool ClientAuthenticator::CheckAuthentication(const unsigned char* data, int length)
{
    // Fewer than four bytes cannot hold the user number, so the request is dropped without an
    // answer.
    if (data == nullptr || length < 4)
        return true;
    // The first four bytes form the user number, least significant byte first: 01 00 00 00 gives
    // 1.
    const uint32_t userID = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                            (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    m_credentials.SetUserID(userID);

    const unsigned char* blob = data + 4;
    const int blobLength = length - 4;
    m_credentials.SetUserKey(std::vector<unsigned char>(blob, blob + blobLength));
    // A blob RSA cannot take would fail its encryption below; it is refused before any key is set,
    // with the same outcome: no service call and no answer.
    if (blobLength < kMinBlobLength || blobLength > kMaxBlobLength || !m_crypto || !m_server) {
        LogWarning("client authentication refused: a blob of %d bytes", blobLength);
        return true;
    }

    // The IV is read at offset kWrappingKeyLength, and the 48-byte minimum guarantees the 32-byte
    // wrapping key and the 16-byte IV are both present. The HMAC key is made from the wrapping
    // key.
    Crypto::SetIV(blob + kWrappingKeyLength);
    m_crypto->CreateCBCKey();
    m_crypto->CreateHMACKey(blob, kWrappingKeyLength);

    // In and out again: the whole blob, at most kMaxBlobLength bytes, is encrypted for the
    // service.
    int hmacUKLength = blobLength;
    const ByteBuffer hmacUK = m_crypto->EncryptDataWithPublicKey(blob, hmacUKLength);
    if (!hmacUK || hmacUKLength <= 0)
        return true;
    m_credentials.SetHmacUK(std::vector<unsigned char>(hmacUK.get(), hmacUK.get() + hmacUKLength));

    // One snapshot gives the service a consistent set: the user number and encrypted blob just
    // stored, plus the bridge number and hello block from SayHelloToServer.
    const CredentialsSnapshot credentials = m_credentials.Snapshot();
    // The service writes its two keys into these buffers and returns their sizes through length1
    // and length2; both buffers are wiped after the answer is built.
    std::array<unsigned char, Server::kOutputCapacity> key1{};
    std::array<unsigned char, Server::kOutputCapacity> key2{};
    int length1 = 0;
    int length2 = 0;
    const bool validated = m_server->ValidateBridgeUser(
        credentials.userID, static_cast<unsigned int>(credentials.bridgeID), credentials.hmacUK.data(),
        static_cast<int>(credentials.hmacUK.size()), credentials.hmac.data(), static_cast<int>(credentials.hmac.size()),
        key1.data(), &length1, key2.data(), &length2);
    // A failed validation is only logged, and the client gets no answer.
    if (validated)
        UserKeyResponse(key1.data(), length1, key2.data(), length2);
    else
        LogWarning("client authentication failed: the web service did not validate the user");
    SecureWipe(key1.data(), key1.size());
    SecureWipe(key2.data(), key2.size());
    return true;
}

void ClientAuthenticator::UserKeyResponse(const unsigned char* key1, int length1, const unsigned char* key2,
                                          int length2)
{
    // The link is checked once here, and that result decides both the notice and the session
    // answer below.
    const bool linkExists = m_client.linkExists && m_client.linkExists();
    // The unavailable test comes before the crypto checks, so the notice goes out even without a
    // crypto object, but only over an existing link.
    if (m_credentials.BridgeID() == kUnavailableBridgeID || length1 < kMinFirstKeyLength) {
        LogWarning("client authentication failed: the web service is not available to this bridge");
        if (linkExists && m_client.sendPlain) {
            const auto notice = UnavailableNotice();
            m_client.sendPlain(notice.data(), static_cast<int>(notice.size()));
        }
        return;
    }
    if (!m_crypto || key1 == nullptr || key2 == nullptr || length2 <= 0)
        return;

    // Both keys are decrypted with the bridge's private key. If either fails, or the link is gone
    // by now, the exchange ends silently.
    const SecretBuffer plain1 = Decrypt(*m_crypto, key1, length1);
    const SecretBuffer plain2 = Decrypt(*m_crypto, key2, length2);
    if (!plain1 || !plain2 || !linkExists)
        return;
    SecretBuffer sessionKey;
    sessionKey.data = m_crypto->ExportCBCSessionKey();
    sessionKey.length = 32;
    if (!sessionKey.data)
        return;

    // The answer block holds the first key, the second key and then the session key, in that
    // order, and it is wiped when it goes away.
    SecretBytes block;
    block.bytes.reserve(static_cast<size_t>(plain1.length + plain2.length + sessionKey.length));
    block.bytes.insert(block.bytes.end(), plain1.begin(), plain1.end());
    block.bytes.insert(block.bytes.end(), plain2.begin(), plain2.end());
    block.bytes.insert(block.bytes.end(), sessionKey.begin(), sessionKey.end());

    int wrappedLength = static_cast<int>(block.bytes.size());
    // Encrypted with the key CheckAuthentication made from the client's wrapping key.
    const ByteBuffer wrapped = m_crypto->EncryptDataWithHMACKey(block.bytes.data(), wrappedLength);
    if (!wrapped || wrappedLength <= 0)
        return;

    std::vector<unsigned char> reply;
    reply.reserve(static_cast<size_t>(wrappedLength) + 1);
    // The kind letter 'A' comes before the wrapped block.
    reply.push_back('A');
    reply.insert(reply.end(), wrapped.get(), wrapped.get() + wrappedLength);
    const auto answer = framecodec::ControlReply(reply);

    // Machine data produced from here on is encrypted; the client can read it once it has the answer.
    LogInfo("client authenticated; its messages travel encrypted from now on");
    // Encryption is put in force before the answer goes out, but sendPlain never encrypts, so the
    // answer itself travels in the clear. clientReady runs last, so machine notices follow the
    // answer.
    if (m_client.setAuthenticated)
        m_client.setAuthenticated();
    if (m_client.sendPlain)
        m_client.sendPlain(answer.data(), static_cast<int>(answer.size()));
    if (m_client.clientReady)
        m_client.clientReady();
}
