#pragma once

#include "shared/common/Sharable.h"

#include <memory>
#include <string>
#include <utility>

// The web-service client: builds each method's request body, hex-encodes the byte arguments,
// hands the body to the transport and picks the results out of the answer. Every output buffer a
// caller supplies holds kOutputCapacity bytes; a result that does not fit fails the call. Calls
// are synchronous and share no state, so separate objects may be used from separate threads.
class Server : public Sharable<Server> {
public:
    static constexpr int kOutputCapacity = 512;
    static constexpr size_t kBodyCapacity = 2048;

    virtual ~Server() = default;

    // Sends one SOAP method with its body; returns the answer (zero-terminated) and its length, or
    // null when the service did not answer with status 200.
    virtual std::unique_ptr<char[]> MakeServerRequest(const char* method, const char* body, int& length) = 0;

    // The service host name text that the hello hashes (a setting).
    std::string GetURL() const { return m_hostText; }

    bool SayHello(const unsigned char* hmac, int length, int* result);
    bool ValidateBridgeUser(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK, int hmacUKLength,
                            const unsigned char* hmac, int hmacLength, unsigned char* key1, int* length1,
                            unsigned char* key2, int* length2);
    bool RequestSolvaneKey(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK, int hmacUKLength,
                           const unsigned char* hmac, int hmacLength, int machineType, unsigned char* keyPacket,
                           int* keyPacketLength);
    bool RequestSessionKey(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK, int hmacUKLength,
                           const unsigned char* hmac, int hmacLength, const unsigned char* reply, int replyLength,
                           unsigned char* sessionData, int* sessionDataLength);
    bool GeneratePublicKeyPacket(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                                 int hmacUKLength, const unsigned char* hmac, int hmacLength,
                                 const unsigned char* iv, unsigned char* packet, int* packetLength);
    bool ValidateMiravaPublicKeyPacket(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                                       int hmacUKLength, const unsigned char* hmac, int hmacLength,
                                       const unsigned char* bridgeIV, const unsigned char* machineIV,
                                       const unsigned char* packet, int packetLength, unsigned char* aesKeyPacket,
                                       int* aesKeyPacketLength, unsigned char* bridgeKeys, int* bridgeKeysLength);
    bool ValidateMiravaAESKeyPacket(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                                    int hmacUKLength, const unsigned char* hmac, int hmacLength,
                                    const unsigned char* machineIV, const unsigned char* packet, int packetLength,
                                    unsigned char* machineKeys, int* machineKeysLength);

protected:
    explicit Server(std::string hostText = std::string()) : m_hostText(std::move(hostText)) {}

private:
    const std::string m_hostText;

    // Formats the body, sends it and returns the answer; null when the body does not fit, an
    // argument is missing or no answer came.
    std::unique_ptr<char[]> Call(const char* method, const std::string& body, int& length);
};
