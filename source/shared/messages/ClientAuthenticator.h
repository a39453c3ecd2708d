#pragma once

#include <functional>
#include <memory>
#include <vector>

class Credentials;
class Crypto;
class Server;

// The bridge hello and the client authentication: proves the bridge to the web service, hands the
// user's key material to the service for validation, and answers the client with the service's
// keys and a fresh session key, wrapped with the key the client supplied. From the answer on, the
// handler encrypts the client link with the session key held by the shared Crypto.
//
// Runs on the main thread only. The results go to the credentials record, under its lock.
class ClientAuthenticator {
public:
    // Bytes of the client key blob: the wrapping key, then the IV, then anything else the service
    // wants; RSA takes at most kMaxBlobLength of it.
    static constexpr int kWrappingKeyLength = 32;
    static constexpr int kIVLength = 16;
    static constexpr int kMinBlobLength = kWrappingKeyLength + kIVLength;
    static constexpr int kMaxBlobLength = 86;
    // A first key shorter than this means the service cannot serve the user now.
    static constexpr int kMinFirstKeyLength = 64;
    // The bridge number by which the service says it is unavailable.
    static constexpr int kUnavailableBridgeID = 255;
    static constexpr int kHelloBlockLength = 36;
    static constexpr int kNoticeLength = 64;
    static constexpr const char* kNoticeText = "Vexa Orvale Service is not available at this time.";

    // What the authentication needs of the client side of the handler.
    struct ClientSide {
        std::function<bool()> linkExists;
        // Frames a body and writes it, never encrypted.
        std::function<void(const unsigned char* body, int length)> sendPlain;
        // Puts the session encryption in force.
        std::function<void()> setAuthenticated;
        // The client may now be told about machines: called right after the answer was sent.
        std::function<void()> clientReady;
    };

    ClientAuthenticator(std::shared_ptr<Crypto> crypto, std::shared_ptr<Server> server, Credentials& credentials,
                        ClientSide client);

    // The bridge hello; a failure leaves the bridge number as it was. Always true.
    bool SayHelloToServer();
    // The "A" arguments: a 32-bit little-endian user number, then the key blob. Requests that do
    // not fit, and every failure of the exchange, get no answer. False only when memory runs out.
    bool CheckAuthentication(const unsigned char* data, int length);
    // Builds and sends the answer from the service's two results.
    void UserKeyResponse(const unsigned char* key1, int length1, const unsigned char* key2, int length2);

    // The body of the service-unavailable notice, a control reply whose frame is kNoticeLength bytes.
    static std::vector<unsigned char> UnavailableNotice();

private:
    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<Server> m_server;
    Credentials& m_credentials;
    ClientSide m_client;
};
