/*
 * Switches a machine's plain link to encryption by proving the bridge and the machine to the web
 * service, which hands back wrapped keys. Run repeats Attempt. Attempt first synchronises with
 * zero blocks and swaps IVs with the machine. It then passes the service's public-key packet and
 * AES-key packet to the machine, hands each answer back to the service, and unwraps the bridge's
 * and then the machine's key and IV. FinishHandshake gives all four to the crypto toolkit and
 * raises the channel's secure flag. The steps share m_keys, which Run wipes after every attempt.
 * MayGoOn is checked between steps so a cleared flag or a closed link stops the attempt early.
 */
#include "shared/security/DeviceSecureHandshake.h"

#include "shared/common/CommonTypes.h"
#include "shared/common/SecureWipe.h"
#include "shared/messages/Credentials.h"
#include "shared/security/Crypto.h"
#include "shared/security/DeviceHandshakeChannel.h"
#include "shared/security/Server.h"

#include "platform/Sleeper.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace {

constexpr std::chrono::milliseconds kAttemptPause(1000);
constexpr std::chrono::milliseconds kSynchronisePause(500);
constexpr int kZeroBlockLength = 16;
// The AES-key answer is read into a buffer this much longer than the packet, filled with a
// marker, so that a transport that delivers more than asked cannot run past it.
constexpr int kAnswerSlack = 50;
constexpr unsigned char kAnswerFill = 0xEE;
// The machine's AES-key answer must not end in this many zero bytes.
constexpr int kAnswerTailLength = 6;

// The service's three key packets and the bridge's wrapped keys, wiped when the attempt ends.
struct ServiceBuffer {
    // Sized to the service's largest output; the destructor wipes the bytes on every return path
    // out of Attempt, including the early failures.
    unsigned char bytes[Server::kOutputCapacity] = {};
    int length = 0;
    ~ServiceBuffer() { SecureWipe(bytes, sizeof bytes); }
};

}  // namespace

DeviceSecureHandshake::DeviceSecureHandshake(DeviceHandshakeChannel& channel, std::shared_ptr<Server> server,
                                             std::shared_ptr<const Credentials> credentials,
                                             std::shared_ptr<Crypto> crypto, Variant variant)
    : m_channel(channel),
      m_server(std::move(server)),
      m_credentials(std::move(credentials)),
      m_crypto(std::move(crypto)),
      m_variant(variant)
{
}

// Run has already wiped the keys after each attempt; this also covers an object that is destroyed
// during an attempt.
DeviceSecureHandshake::~DeviceSecureHandshake() { SecureWipe(&m_keys, sizeof m_keys); }

bool DeviceSecureHandshake::MayGoOn(const std::atomic<bool>& active) const { return active && m_channel.IsOpen(); }

bool DeviceSecureHandshake::Run(const std::atomic<bool>& active)
{
    if (!m_server || !m_crypto)
        return false;
    // Reset for every Run, so one silent run does not block the next.
    m_machineSilent = false;
    for (int attempt = 1; attempt <= kMaxAttempts && MayGoOn(active); ++attempt) {
        const bool secure = Attempt(active);
        // Wiped before the result is checked, so even a successful run leaves no key material
        // here.
        SecureWipe(&m_keys, sizeof m_keys);
        if (secure)
            return true;
        // A silent machine ends the run at once instead of taking up to ten attempts.
        if (m_machineSilent)
            return false;
        // No pause after the last attempt or once the caller has stopped.
        if (attempt < kMaxAttempts && MayGoOn(active))
            ProtocolSleep(kAttemptPause);
    }
    return false;
}

bool DeviceSecureHandshake::Attempt(const std::atomic<bool>& active)
{
    if (!StartHandshake(active) || !MayGoOn(active))
        return false;

    // With no credentials the service is asked with empty fields. The pointers below point into
    // this snapshot, which lives until the attempt ends.
    const CredentialsSnapshot credentials = m_credentials ? m_credentials->Snapshot() : CredentialsSnapshot{};
    const auto userID = credentials.userID;
    const auto bridgeID = static_cast<unsigned int>(credentials.bridgeID);
    const unsigned char* hmacUK = credentials.hmacUK.data();
    const auto hmacUKLength = static_cast<int>(credentials.hmacUK.size());
    const unsigned char* hmac = credentials.hmac.data();
    const auto hmacLength = static_cast<int>(credentials.hmac.size());

    ServiceBuffer publicKeyPacket;
    if (!m_server->GeneratePublicKeyPacket(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength,
                                           m_keys.machineIV.data(), publicKeyPacket.bytes, &publicKeyPacket.length) ||
        !MayGoOn(active))
        return false;

    ServiceBuffer machinePublicKeyPacket;
    // ExchangePacket reads an answer exactly as long as the packet sent, so the machine's packet
    // has the same length.
    machinePublicKeyPacket.length = publicKeyPacket.length;
    if (!ExchangePublicKeyPackets(publicKeyPacket.bytes, publicKeyPacket.length, machinePublicKeyPacket.bytes) ||
        !MayGoOn(active))
        return false;

    ServiceBuffer aesKeyPacket;
    ServiceBuffer wrappedBridgeKeys;
    if (!m_server->ValidateMiravaPublicKeyPacket(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength,
                                                 m_keys.bridgeIV.data(), m_keys.machineIV.data(),
                                                 machinePublicKeyPacket.bytes, machinePublicKeyPacket.length,
                                                 aesKeyPacket.bytes, &aesKeyPacket.length, wrappedBridgeKeys.bytes,
                                                 &wrappedBridgeKeys.length) ||
        !MayGoOn(active))
        return false;

    // Overwrites the bridge IV chosen in StartHandshake with the IV the service wrapped for the
    // bridge.
    if (!UnwrapKeys(wrappedBridgeKeys.bytes, wrappedBridgeKeys.length, m_keys.bridgeKey.data(), m_keys.bridgeIV.data()) ||
        !MayGoOn(active))
        return false;

    // Sized for the packet plus 50 bytes of slack; std::max keeps a negative service length from
    // becoming a huge size.
    std::vector<unsigned char> machineAESKeyPacket(static_cast<size_t>(std::max(aesKeyPacket.length, 0) + kAnswerSlack));
    if (!ExchangeAESKeyPackets(aesKeyPacket.bytes, aesKeyPacket.length, machineAESKeyPacket.data()) || !MayGoOn(active))
        return false;

    ServiceBuffer wrappedMachineKeys;
    // The machine's answer is passed with the sent packet's length, which is the length
    // ExchangePacket required it to have.
    if (!m_server->ValidateMiravaAESKeyPacket(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength,
                                              m_keys.machineIV.data(), machineAESKeyPacket.data(), aesKeyPacket.length,
                                              wrappedMachineKeys.bytes, &wrappedMachineKeys.length) ||
        !MayGoOn(active))
        return false;

    // Likewise replaces the machine IV read from the link with the wrapped one.
    if (!UnwrapKeys(wrappedMachineKeys.bytes, wrappedMachineKeys.length, m_keys.machineKey.data(),
                    m_keys.machineIV.data()) ||
        !MayGoOn(active))
        return false;
    return FinishHandshake();
}

bool DeviceSecureHandshake::StartHandshake(const std::atomic<bool>& active)
{
    // Cleared first so every handshake byte goes over the link unencrypted, including on a retry
    // after a failed attempt.
    m_channel.SetSecure(false);
    if (!m_channel.IsOpen())
        return false;
    if (!Synchronise(active) || !m_channel.IsOpen())
        return false;
    // One zero block more; a link that fails here fails the IV's write just after.
    WriteZeroBlock();
    ChooseBridgeIV();
    // The bridge IV goes out unframed, before the machine sends its own.
    if (m_channel.Write(m_keys.bridgeIV.data(), kIVLength) < 1)
        return false;
    return ReadMachineIV();
}

bool DeviceSecureHandshake::WriteZeroBlock()
{
    const unsigned char zeros[kZeroBlockLength] = {};
    return m_channel.Write(zeros, kZeroBlockLength) > 0;
}

int DeviceSecureHandshake::SynchroniseOnce()
{
    unsigned char answer[kZeroBlockLength] = {};
    // Only the read's result is used; the bytes are discarded.
    return m_channel.Read(answer, kZeroBlockLength);
}

bool DeviceSecureHandshake::Synchronise(const std::atomic<bool>& active)
{
    if (m_variant == Variant::HandheldDesigner) {
        // Both writes are made, and the read below happens even when a write failed, but success
        // needs both the zero-block answer and both writes.
        const bool written = WriteZeroBlock() && WriteZeroBlock();
        return SynchroniseOnce() == DeviceHandshakeChannel::kZeroBlock && written;
    }
    // The print-and-cut machine may be busy with a job: it is asked again every 500 ms, but not
    // for ever, and not at all once it has stayed silent for a few tries.
    int silentTries = 0;
    // At most 20 tries with a 500 ms pause each, about 10 seconds, before this attempt fails.
    for (int tries = 0; tries < kMaxSynchroniseTries && MayGoOn(active); ++tries) {
        if (!WriteZeroBlock())
            return false;
        ProtocolSleep(kSynchronisePause);
        const int answer = SynchroniseOnce();
        if (answer == DeviceHandshakeChannel::kZeroBlock)
            return true;
        // Only consecutive silences count; an answer other than the zero block resets the count.
        // Answers 0, 5, 0, 0, 0 mark the machine silent on the fifth try.
        silentTries = answer == 0 ? silentTries + 1 : 0;
        if (silentTries >= kMostSilentSynchroniseTries) {
            // Run reads this flag and makes no further attempt.
            m_machineSilent = true;
            return false;
        }
    }
    return false;
}

void DeviceSecureHandshake::ChooseBridgeIV()
{
    std::random_device random;
    // Each byte is redrawn until it is non-zero, so the bridge IV never contains a zero.
    for (unsigned char& byte : m_keys.bridgeIV) {
        do
            byte = static_cast<unsigned char>(random() & 0xFF);
        while (byte == 0);
    }
}

bool DeviceSecureHandshake::ReadMachineIV()
{
    int stored = 0;
    int zeroBytes = 0;
    while (stored < kIVLength && m_channel.IsOpen()) {
        unsigned char byte = 0;
        // Read one byte at a time so zero padding can be skipped exactly.
        if (m_channel.Read(&byte, 1) < 1)
            return false;
        // Zero bytes before the IV are padding; the print-and-cut machine's IV has no zero byte,
        // so one within it starts the IV over. The handheld designer's IV may contain zeros.
        const bool restart = byte == 0 && (stored == 0 || m_variant == Variant::PrintAndCut);
        if (restart) {
            stored = 0;
            // The count covers every restarting zero over the whole read, not just one run, so
            // more than 1000 in total fails.
            if (++zeroBytes > kMaxIVZeroBytes)
                return false;
            continue;
        }
        m_keys.machineIV[static_cast<size_t>(stored++)] = byte;
    }
    // The loop also ends when the link closes, leaving fewer than 16 bytes and a false result.
    return stored == kIVLength;
}

bool DeviceSecureHandshake::ExchangePacket(const unsigned char* packet, int length, unsigned char* answer)
{
    // A short answer fails, as does a packet of length zero or less.
    return length > 0 && m_channel.WriteRead(packet, length, answer, length) == length;
}

bool DeviceSecureHandshake::ExchangePublicKeyPackets(const unsigned char* packet, int length, unsigned char* answer)
{
    return ExchangePacket(packet, length, answer);
}

bool DeviceSecureHandshake::ExchangeAESKeyPackets(const unsigned char* packet, int length, unsigned char* answer)
{
    // The tail check below needs at least six answer bytes.
    if (length < kAnswerTailLength)
        return false;
    // Fills the slack as well, so bytes the read leaves unfilled hold the marker, not stale data.
    std::fill(answer, answer + length + kAnswerSlack, kAnswerFill);
    if (!ExchangePacket(packet, length, answer))
        return false;
    const bool tailIsZero = std::all_of(answer + length - kAnswerTailLength, answer + length,
                                        [](unsigned char byte) { return byte == 0; });
    // Rejects an answer whose last six bytes are zero or whose first byte is zero.
    return !tailIsZero && answer[0] != 0;
}

bool DeviceSecureHandshake::UnwrapKeys(const unsigned char* wrapped, int length, unsigned char* key, unsigned char* iv)
{
    // Updated by the decryption to the plain length, which is then checked below.
    int plainLength = length;
    ByteBuffer plain = m_crypto->DecryptDataWithPrivateKey(wrapped, plainLength);
    if (!plain)
        return false;
    // Needs 48 bytes: the 32-byte key followed by the 16-byte IV; extra bytes are ignored.
    const bool complete = plainLength >= kKeyLength + kIVLength;
    if (complete) {
        std::copy(plain.get(), plain.get() + kKeyLength, key);
        std::copy(plain.get() + kKeyLength, plain.get() + kKeyLength + kIVLength, iv);
    }
    // The whole decrypted buffer is wiped, whether or not it held a complete key.
    SecureWipe(plain.get(), static_cast<size_t>(std::max(plainLength, 0)));
    return complete;
}

bool DeviceSecureHandshake::FinishHandshake()
{
    // The keys are in place before the flag is raised: a transport that sees the link secure
    // must find a cipher to use.
    if (m_crypto->CreateCTRKey(m_keys.machineKey.data(), m_keys.machineIV.data(), m_keys.bridgeKey.data(),
                               m_keys.bridgeIV.data()) != 0)
        return false;
    m_channel.SetSecure(true);
    return true;
}
