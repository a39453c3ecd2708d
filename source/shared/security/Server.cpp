/*
 * Turns each web-service method into a SOAP body and reads its result back. Byte arguments are
 * hex-encoded by Hex, and Common builds the four identifying values that every method but the
 * hello sends. Call checks the body size and hands the body to the transport's MakeServerRequest.
 * A SoapResponse over the answer then writes the results into the caller's buffers through Out. An
 * argument that cannot be encoded or a missing length pointer fails a method before anything is
 * sent, and the methods keep no state between calls.
 */
#include "shared/security/Server.h"

#include "shared/security/Crypto.h"
#include "shared/security/SoapResponse.h"

#include <optional>

namespace {

// Each IV argument is read as exactly this many bytes, so it is sent as 32 hex characters.
constexpr int kIVLength = 16;

// Lower-case hex of the bytes; nullopt for a missing buffer or a negative length.
std::optional<std::string> Hex(const unsigned char* data, int length)
{
    // A zero length yields an empty text without calling the converter, so a null buffer with
    // length 0 is accepted and sent as an empty element.
    if (length == 0)
        return std::string();
    auto text = Crypto::ConvertToAsciiHex(data, length);
    if (!text)
        return std::nullopt;
    return std::string(text.get());
}

// The text is inserted unchanged; in this file it is always hex or decimal, for example
// Element("hmac", "0a1b") gives <hmac>0a1b</hmac>.
std::string Element(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

std::string Decimal(int number) { return std::to_string(number); }

// A null buffer gets capacity 0, so DecodeHex still takes it but fails as soon as one byte must be
// written: a missing buffer accepts only an empty result.
SoapResponse::Output Out(unsigned char* data, int* length)
{
    return SoapResponse::Output{data, length, data != nullptr ? Server::kOutputCapacity : 0};
}

// The four values every method but the hello carries, in their order.
std::optional<std::string> Common(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                                  int hmacUKLength, const unsigned char* hmac, int hmacLength)
{
    const auto hmacUKText = Hex(hmacUK, hmacUKLength);
    const auto hmacText = Hex(hmac, hmacLength);
    if (!hmacUKText || !hmacText)
        return std::nullopt;
    // Both identifiers are written as signed decimals: a bridge number of -1 (no hello yet) stays -1.
    return Element("userID", Decimal(static_cast<int>(userID))) + Element("HmacUK", *hmacUKText) +
           Element("bridgeID", Decimal(static_cast<int>(bridgeID))) + Element("hmac", *hmacText);
}

}  // namespace

std::unique_ptr<char[]> Server::Call(const char* method, const std::string& body, int& length)
{
    // Cleared first so that every failing return leaves the length at 0.
    length = 0;
    // The limit counts the body alone: a body of 2047 characters is sent, one of 2048 is refused
    // without contacting the service.
    if (body.size() >= kBodyCapacity)
        return nullptr;
    std::unique_ptr<char[]> answer = MakeServerRequest(method, body.c_str(), length);
    // A negative length is treated like no answer, since the callers cast it to size_t for the
    // parser.
    if (!answer || length < 0)
        return nullptr;
    return answer;
}

bool Server::SayHello(const unsigned char* hmac, int length, int* result)
{
    // The hello sends only the hex hmac, without the values of Common; a null result pointer fails
    // the call before any request.
    const auto hmacText = Hex(hmac, length);
    if (!hmacText || result == nullptr)
        return false;
    int answerLength = 0;
    const auto answer = Call("bridgeHello", "<hmac>" + *hmacText + "</hmac>\r\n", answerLength);
    if (!answer)
        return false;
    // ParseHello leaves *result at -1 unless the answer holds a whole decimal number.
    return SoapResponse(answer.get(), static_cast<size_t>(answerLength)).ParseHello(result);
}

bool Server::ValidateBridgeUser(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                                int hmacUKLength, const unsigned char* hmac, int hmacLength, unsigned char* key1,
                                int* length1, unsigned char* key2, int* length2)
{
    // The key buffers may be null (then only an empty key passes), but both length pointers must
    // be given.
    const auto common = Common(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength);
    if (!common || length1 == nullptr || length2 == nullptr)
        return false;
    int answerLength = 0;
    const auto answer = Call("validateBridgeUser", *common, answerLength);
    if (!answer)
        return false;
    // With requireTwoChars false, the pair is accepted only when the second string's text ends at
    // '<'.
    return SoapResponse(answer.get(), static_cast<size_t>(answerLength))
        .ParseStringPair("<validateBridgeUserResult>", Out(key1, length1), Out(key2, length2), false);
}

bool Server::RequestSolvaneKey(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                               int hmacUKLength, const unsigned char* hmac, int hmacLength, int machineType,
                               unsigned char* keyPacket, int* keyPacketLength)
{
    const auto common = Common(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength);
    if (!common || keyPacketLength == nullptr)
        return false;
    int answerLength = 0;
    // The machine type follows the common values as a signed decimal in its own element.
    const auto answer = Call("requestSolvaneKey", *common + Element("vexaType", Decimal(machineType)), answerLength);
    if (!answer)
        return false;
    // The result may be absent: the call then succeeds with *keyPacketLength 0.
    return SoapResponse(answer.get(), static_cast<size_t>(answerLength))
        .ParseOptional("<requestSolvaneKeyResult>", Out(keyPacket, keyPacketLength));
}

bool Server::RequestSessionKey(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                               int hmacUKLength, const unsigned char* hmac, int hmacLength, const unsigned char* reply,
                               int replyLength, unsigned char* sessionData, int* sessionDataLength)
{
    const auto common = Common(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength);
    const auto replyText = Hex(reply, replyLength);
    if (!common || !replyText || sessionDataLength == nullptr)
        return false;
    int answerLength = 0;
    const auto answer = Call("requestSessionKey", *common + Element("solvaneKey", *replyText), answerLength);
    if (!answer)
        return false;
    return SoapResponse(answer.get(), static_cast<size_t>(answerLength))
        .ParseOptional("<requestSessionKeyResult>", Out(sessionData, sessionDataLength));
}

bool Server::GeneratePublicKeyPacket(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                                     int hmacUKLength, const unsigned char* hmac, int hmacLength,
                                     const unsigned char* iv, unsigned char* packet, int* packetLength)
{
    const auto common = Common(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength);
    // The IV pointer carries no length of its own; 16 bytes are read from it.
    const auto ivText = Hex(iv, kIVLength);
    if (!common || !ivText || packetLength == nullptr)
        return false;
    int answerLength = 0;
    const auto answer = Call("generatePublicKeyPacket", *common + Element("tessalyIV", *ivText), answerLength);
    if (!answer)
        return false;
    // A missing result or one of fewer than two characters fails the call with *packetLength at 0.
    return SoapResponse(answer.get(), static_cast<size_t>(answerLength))
        .ParseRequired("<generatePublicKeyPacketResult>", Out(packet, packetLength));
}

bool Server::ValidateMiravaPublicKeyPacket(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                                           int hmacUKLength, const unsigned char* hmac, int hmacLength,
                                           const unsigned char* bridgeIV, const unsigned char* machineIV,
                                           const unsigned char* packet, int packetLength, unsigned char* aesKeyPacket,
                                           int* aesKeyPacketLength, unsigned char* bridgeKeys, int* bridgeKeysLength)
{
    const auto common = Common(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength);
    const auto bridgeIVText = Hex(bridgeIV, kIVLength);
    const auto machineIVText = Hex(machineIV, kIVLength);
    const auto packetText = Hex(packet, packetLength);
    if (!common || !bridgeIVText || !machineIVText || !packetText || aesKeyPacketLength == nullptr ||
        bridgeKeysLength == nullptr)
        return false;
    int answerLength = 0;
    // Element order in the body: the common values, the bridge IV, the machine IV, then the
    // packet.
    const auto answer = Call("validateMiravaPublicKeyPacket",
                             *common + Element("tessalyIV", *bridgeIVText) + Element("miravaIV", *machineIVText) +
                                 Element("encryptedPublicKeyPacket", *packetText),
                             answerLength);
    if (!answer)
        return false;
    // With requireTwoChars true, each of the two strings needs two characters at least, but the
    // second need not end at '<'.
    return SoapResponse(answer.get(), static_cast<size_t>(answerLength))
        .ParseStringPair("<validateMiravaPublicKeyPacketResult>", Out(aesKeyPacket, aesKeyPacketLength),
                         Out(bridgeKeys, bridgeKeysLength), true);
}

bool Server::ValidateMiravaAESKeyPacket(unsigned int userID, unsigned int bridgeID, const unsigned char* hmacUK,
                                        int hmacUKLength, const unsigned char* hmac, int hmacLength,
                                        const unsigned char* machineIV, const unsigned char* packet, int packetLength,
                                        unsigned char* machineKeys, int* machineKeysLength)
{
    const auto common = Common(userID, bridgeID, hmacUK, hmacUKLength, hmac, hmacLength);
    const auto machineIVText = Hex(machineIV, kIVLength);
    const auto packetText = Hex(packet, packetLength);
    if (!common || !machineIVText || !packetText || machineKeysLength == nullptr)
        return false;
    int answerLength = 0;
    const auto answer = Call("validateMiravaAESKeyPacket",
                             *common + Element("miravaIV", *machineIVText) +
                                 Element("encryptedAESKeyPacket", *packetText),
                             answerLength);
    if (!answer)
        return false;
    return SoapResponse(answer.get(), static_cast<size_t>(answerLength))
        .ParseRequired("<validateMiravaAESKeyPacketResult>", Out(machineKeys, machineKeysLength));
}
