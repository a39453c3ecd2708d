#pragma once

#include <array>
#include <atomic>
#include <memory>

class Credentials;
class Crypto;
class DeviceHandshakeChannel;
class Server;

// Switches a packet-protocol machine's link to encryption. Neither side holds the link keys: the
// bridge and the machine each prove themselves to the web service, which hands each side its CTR
// key and IV wrapped for that side. The machines differ only in how they synchronise and how they
// send their IV; the variant picks those two steps.
//
// Runs on the thread that asked for it; other threads reach it only through the `active` flag and
// the channel's open state, both read between steps. Key material lives in this object only for
// the length of an attempt and is wiped after it; the crypto toolkit keeps the link keys.
class DeviceSecureHandshake {
public:
    enum class Variant { HandheldDesigner, PrintAndCut };

    static constexpr int kMaxAttempts = 10;
    // The print-and-cut machine is asked this many times to synchronise before the attempt fails.
    static constexpr int kMaxSynchroniseTries = 20;
    // A print-and-cut machine that answers none of this many synchronising reads in a row is
    // silent: the handshake ends at once instead of trying again for minutes on the caller's thread.
    static constexpr int kMostSilentSynchroniseTries = 3;
    // Zero bytes the machine may send before (or, print-and-cut, within) its IV.
    static constexpr int kMaxIVZeroBytes = 1000;

    DeviceSecureHandshake(DeviceHandshakeChannel& channel, std::shared_ptr<Server> server,
                          std::shared_ptr<const Credentials> credentials, std::shared_ptr<Crypto> crypto,
                          Variant variant);
    ~DeviceSecureHandshake();
    DeviceSecureHandshake(const DeviceSecureHandshake&) = delete;
    DeviceSecureHandshake& operator=(const DeviceSecureHandshake&) = delete;

    // Up to kMaxAttempts attempts, 1000 ms apart, while `active` stays set and the channel is open.
    // True when the link is secure: the crypto holds the CTR keys (the machine's for sending, the
    // bridge's for receiving) and the channel's secure flag was set. `active` belongs to the caller.
    bool Run(const std::atomic<bool>& active);

private:
    static constexpr int kKeyLength = 32;
    static constexpr int kIVLength = 16;

    // What one attempt learns; wiped after every attempt.
    struct KeyMaterial {
        std::array<unsigned char, kIVLength> bridgeIV{};
        std::array<unsigned char, kIVLength> machineIV{};
        std::array<unsigned char, kKeyLength> bridgeKey{};
        std::array<unsigned char, kKeyLength> machineKey{};
    };

    bool Attempt(const std::atomic<bool>& active);
    bool StartHandshake(const std::atomic<bool>& active);
    bool Synchronise(const std::atomic<bool>& active);
    // The synchronising read's result: the zero block, 0 for silence, or what else came.
    int SynchroniseOnce();
    bool WriteZeroBlock();
    void ChooseBridgeIV();
    bool ReadMachineIV();
    // Writes the packet and reads an answer of the same length into `answer` (sized by the caller).
    bool ExchangePacket(const unsigned char* packet, int length, unsigned char* answer);
    bool ExchangePublicKeyPackets(const unsigned char* packet, int length, unsigned char* answer);
    bool ExchangeAESKeyPackets(const unsigned char* packet, int length, unsigned char* answer);
    // Opens the service's wrapped key and IV with the bridge's private key into key and iv.
    bool UnwrapKeys(const unsigned char* wrapped, int length, unsigned char* key, unsigned char* iv);
    bool FinishHandshake();
    bool MayGoOn(const std::atomic<bool>& active) const;

    DeviceHandshakeChannel& m_channel;
    const std::shared_ptr<Server> m_server;
    const std::shared_ptr<const Credentials> m_credentials;
    const std::shared_ptr<Crypto> m_crypto;
    const Variant m_variant;
    KeyMaterial m_keys;
    // The machine let a synchronisation go by without a word: no further attempt.
    bool m_machineSilent = false;
};
