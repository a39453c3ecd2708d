/*
 * Drives ClientAuthenticator against a FakeServer that records each call and answers from scripted
 * texts. A client side whose callbacks log events and keep each sent body as a framed wire message
 * completes the setup. Results meant for the bridge are OAEP-SHA1 encrypted with the development
 * public key, and Unwrap opens what the authenticator sends with the private key. The tests cover
 * the hello block and the bridge number it sets, and the arguments and blob sizes of validation.
 * They also cover the wrapped answer and its session key, silent failures, and the notice for an
 * unavailable service.
 */
#include "shared/messages/ClientAuthenticator.h"

#include "shared/common/Settings.h"
#include "shared/link/FrameCodec.h"
#include "shared/messages/Credentials.h"
#include "shared/security/Crypto.h"
#include "shared/security/SecuritySettings.h"
#include "shared/security/Server.h"

#include "ClientSession.h"
#include "OpenSslReference.h"
#include "SoapText.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace {

using reference::Bytes;

// The hello block carries the SHA-256 digest of this text.
const char* const kHostText = "service.unit.example";

std::string Hex(const Bytes& bytes)
{
    // Uses the bridge's own converter, so the hex text has the letter case the code under test
    // reads.
    return Crypto::ConvertToAsciiHex(bytes.data(), static_cast<int>(bytes.size())).get();
}

using soaptext::Element;
using soaptext::FromHex;

// The development key pair the bridge's crypto toolkit is loaded with.
struct DevKeys {
    Bytes privateDer;
    Bytes publicDer;
};

// Loaded once through a function-local static. A settings failure is reported as a test failure,
// yet the key files are still read.
const DevKeys& Keys()
{
    static const DevKeys keys = [] {
        Settings settings;
        std::string error;
        DevKeys loaded;
        if (!settings.LoadFile(testpaths::DevSettingsFile(), error) || !LoadSecuritySettings(settings, error))
            ADD_FAILURE() << error;
        loaded.privateDer = reference::ReadFileBytes(settings.GetPath(securitysettings::kPrivateKeyFile));
        loaded.publicDer = reference::ReadFileBytes(settings.GetPath(securitysettings::kPublicKeyFile));
        return loaded;
    }();
    return keys;
}

// Encrypted for the bridge's private key, as the service sends its results.
Bytes ForBridge(const Bytes& plain) { return reference::OaepEncrypt(Keys().publicDer, false, "SHA1", plain); }

// A failed decryption is recorded as a failure and gives an empty or partial result rather than
// stopping the test.
Bytes Unwrap(const Bytes& block)
{
    Bytes plain;
    EXPECT_TRUE(reference::OaepDecrypt(Keys().privateDer, "SHA1", block, plain));
    return plain;
}

// Two string elements, each a key in hex, inside the result element the authenticator parses.
std::string ValidationAnswer(const Bytes& key1, const Bytes& key2)
{
    return "<validateBridgeUserResult><string>" + Hex(key1) + "</string><string>" + Hex(key2) +
           "</string></validateBridgeUserResult>";
}

// A web service that answers each method with a scripted text (no answer when none is scripted)
// and records every call.
class FakeServer : public Server {
public:
    FakeServer() : Server(kHostText) {}

    struct Call {
        std::string method;
        std::string body;
    };

    // Every call is recorded before the lookup. With no scripted answer it returns null and leaves
    // length as it was. Otherwise it copies the text with its NUL and reports the length without
    // it.
    std::unique_ptr<char[]> MakeServerRequest(const char* method, const char* body, int& length) override
    {
        calls.push_back({method, body});
        const auto answer = answers.find(method);
        if (answer == answers.end())
            return nullptr;
        auto text = std::make_unique<char[]>(answer->second.size() + 1);
        std::memcpy(text.get(), answer->second.c_str(), answer->second.size() + 1);
        length = static_cast<int>(answer->second.size());
        return text;
    }

    // Calls of one method, in the order they were made.
    std::vector<Call> CallsOf(const std::string& method) const
    {
        std::vector<Call> found;
        for (const auto& call : calls)
            if (call.method == method)
                found.push_back(call);
        return found;
    }

    std::map<std::string, std::string> answers;
    std::vector<Call> calls;
};

// The bridge's side with a fake service and a recorded client side.
class ClientAuthenticatorTest : public testing::Test {
protected:
    // Loads the keys before any test runs.
    static void SetUpTestSuite() { Keys(); }

    // Each callback appends to m_events so tests can check their order. sendPlain frames the body,
    // so m_sent holds the bytes as they go on the wire.
    void SetUp() override
    {
        ClientAuthenticator::ClientSide client;
        client.linkExists = [this] { return m_linkExists; };
        client.sendPlain = [this](const unsigned char* body, int length) {
            m_events.push_back("send");
            m_sent.push_back(framecodec::Frame(body, static_cast<size_t>(length)));
        };
        client.setAuthenticated = [this] { m_events.push_back("authenticated"); };
        client.clientReady = [this] { m_events.push_back("ready"); };
        m_authenticator = std::make_unique<ClientAuthenticator>(m_crypto, m_server, m_credentials, client);
    }

    void AnswerHello(int bridgeID)
    {
        m_server->answers["bridgeHello"] = "<bridgeHelloResult>" + std::to_string(bridgeID) + "</bridgeHelloResult>";
    }

    void AnswerValidation(const Bytes& key1, const Bytes& key2)
    {
        m_server->answers["validateBridgeUser"] = ValidationAnswer(key1, key2);
    }

    // The request arguments are the user number as four little-endian bytes, then the blob.
    // 0x01020304 is sent as 04 03 02 01.
    bool Authenticate(uint32_t userID, const Bytes& blob)
    {
        Bytes arguments;
        for (int i = 0; i < 4; ++i)
            arguments.push_back(static_cast<uint8_t>(userID >> (8 * i)));
        arguments.insert(arguments.end(), blob.begin(), blob.end());
        return m_authenticator->CheckAuthentication(arguments.data(), static_cast<int>(arguments.size()));
    }

    std::shared_ptr<Crypto> m_crypto = std::make_shared<Crypto>();
    std::shared_ptr<FakeServer> m_server = std::make_shared<FakeServer>();
    Credentials m_credentials;
    std::unique_ptr<ClientAuthenticator> m_authenticator;
    // Read by linkExists at call time, so a test can change it after SetUp.
    bool m_linkExists = true;
    std::vector<std::string> m_events;
    std::vector<Bytes> m_sent;
};

TEST_F(ClientAuthenticatorTest, HelloCarriesDigestOfTheHostTextAndTheTime)
{
    AnswerHello(42);
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_TRUE(m_authenticator->SayHelloToServer());
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));

    ASSERT_EQ(m_server->CallsOf("bridgeHello").size(), 1u);
    // The 128 hex-decoded bytes are one RSA block for the bridge key.
    const Bytes hmac = FromHex(Element(m_server->calls[0].body, "hmac"));
    ASSERT_EQ(hmac.size(), 128u);
    const Bytes block = Unwrap(hmac);
    // 36 bytes: the 32-byte host digest, then 4 bytes of time.
    ASSERT_EQ(block.size(), 36u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 32),
              reference::Sha256(Bytes(kHostText, kHostText + std::strlen(kHostText))));
    // The time is little-endian and must fall within the seconds around the call.
    const uint32_t time = block[32] | (block[33] << 8) | (block[34] << 16) | (static_cast<uint32_t>(block[35]) << 24);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);

    const CredentialsSnapshot credentials = m_credentials.Snapshot();
    EXPECT_EQ(credentials.bridgeID, 42);
    EXPECT_EQ(credentials.hmac, hmac);
}

// After a good hello gives 42, no answer, a wrong element and an unclosed element each leave 42.
// SayHelloToServer still returns true.
TEST_F(ClientAuthenticatorTest, FailedHelloKeepsTheBridgeNumber)
{
    AnswerHello(42);
    m_authenticator->SayHelloToServer();
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>(), std::optional<std::string>("<other>7</other>"),
          std::optional<std::string>("<bridgeHelloResult>9")}) {
        if (answer)
            m_server->answers["bridgeHello"] = *answer;
        else
            m_server->answers.erase("bridgeHello");
        EXPECT_TRUE(m_authenticator->SayHelloToServer());
        EXPECT_EQ(m_credentials.BridgeID(), 42) << (answer ? *answer : "no answer");
        // The new hello block still replaces the old one: later calls carry the latest.
        EXPECT_EQ(m_credentials.Snapshot().hmac, FromHex(Element(m_server->calls.back().body, "hmac")));
    }
}

// With no hello the bridge number is -1. The blob goes to the service wrapped for the bridge key
// as HmacUK.
TEST_F(ClientAuthenticatorTest, ValidationBeforeAnyHelloCarriesBridgeNumberMinusOne)
{
    const Bytes blob = reference::RandomBytes(48);
    Authenticate(7, blob);
    const auto calls = m_server->CallsOf("validateBridgeUser");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(Element(calls[0].body, "bridgeID"), "-1");
    EXPECT_EQ(Element(calls[0].body, "userID"), "7");
    EXPECT_EQ(Unwrap(FromHex(Element(calls[0].body, "HmacUK"))), blob);
    EXPECT_TRUE(m_events.empty()) << "a refused validation gets no answer";
}

// Blobs from 48 to 86 bytes inclusive are validated. The user number is stored whatever the blob
// length.
TEST_F(ClientAuthenticatorTest, OnlyBlobsOf48To86BytesReachTheService)
{
    AnswerHello(12);
    m_authenticator->SayHelloToServer();
    const struct {
        size_t length;
        bool called;
    } cases[] = {{0, false}, {47, false}, {48, true}, {86, true}, {87, false}, {200, false}};
    for (const auto& c : cases) {
        m_server->calls.clear();
        Authenticate(3, reference::RandomBytes(c.length));
        EXPECT_EQ(m_server->CallsOf("validateBridgeUser").size(), c.called ? 1u : 0u) << c.length;
        EXPECT_EQ(m_credentials.Snapshot().userID, 3u);
    }
    EXPECT_TRUE(m_events.empty());
    // A request too short for its user number is dropped as it stands.
    EXPECT_TRUE(m_authenticator->CheckAuthentication(reinterpret_cast<const unsigned char*>("\x01\x02"), 2));
}

// On success the client is marked authenticated before the answer is sent, and ready comes after.
TEST_F(ClientAuthenticatorTest, AnswerWrapsTheServiceKeysAndTheSessionKeyAfterAuthenticating)
{
    AnswerHello(12);
    m_authenticator->SayHelloToServer();
    const Bytes plain1 = reference::RandomBytes(48);
    const Bytes plain2 = reference::RandomBytes(48);
    AnswerValidation(ForBridge(plain1), ForBridge(plain2));
    Bytes blob = reference::RandomBytes(64);

    Authenticate(0x01020304, blob);

    ASSERT_EQ(m_events, (std::vector<std::string>{"authenticated", "send", "ready"}));
    const Bytes& answer = m_sent.at(0);
    // 4 length bytes, 0xFF, 'A', 128 wrapped bytes and the closing 0xFF make 135, the value in the
    // length field.
    ASSERT_EQ(answer.size(), 128u + 7);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 6), Bytes({135, 0, 0, 0, 0xFF, 'A'}));
    EXPECT_EQ(answer.back(), 0xFF);

    // The client side opens the answer with the blob it sent.
    ClientSession session(blob);
    ASSERT_TRUE(session.Accept(answer));
    Bytes expected = plain1;
    expected.insert(expected.end(), plain2.begin(), plain2.end());
    // 48 + 48 + 32 = 128 plain bytes: both service keys, then the first 32 bytes of the session
    // key.
    int keyLength = 32;
    const ByteBuffer sessionKey = m_crypto->ExportCBCSessionKey();
    expected.insert(expected.end(), sessionKey.get(), sessionKey.get() + keyLength);
    EXPECT_EQ(session.Unwrapped(), expected);

    // Both sides now use the blob's IV and the session key.
    const auto iv = Crypto::GetIV();
    // The IV is bytes 32 to 47 of the blob.
    EXPECT_EQ(Bytes(iv.begin(), iv.end()), Bytes(blob.begin() + 32, blob.begin() + 48));
    const Bytes body{0xFF, 0x00, 0x04, 'p', 'i', 'n', 'g'};
    const Bytes sealed = session.Seal(body);
    int length = static_cast<int>(sealed.size());
    // Only the first body.size() bytes of the opened data are compared.
    const ByteBuffer opened = m_crypto->DecryptDataWithCBCKey(sealed.data(), length);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened.get(), opened.get() + body.size()), body);

    const CredentialsSnapshot credentials = m_credentials.Snapshot();
    EXPECT_EQ(credentials.userID, 0x01020304u);
    EXPECT_EQ(credentials.bridgeID, 12);
    // The stored HmacUK opens to the client's blob.
    EXPECT_EQ(Unwrap(credentials.hmacUK), blob);
}

struct SilentCase {
    const char* name;
    // With no text scripted, the fake service gives no answer.
    std::optional<std::string> validation;  // nothing: the service refuses
    bool link;
};

// The fixture's fake service and recorded client side, run once per SilentCase.
class SilentAuthenticationTest : public ClientAuthenticatorTest, public testing::WithParamInterface<SilentCase> {};

TEST_P(SilentAuthenticationTest, NoAnswerAndStaysUnauthenticated)
{
    AnswerHello(12);
    m_authenticator->SayHelloToServer();
    // A validation text is scripted only for the cases that have one.
    if (GetParam().validation)
        m_server->answers["validateBridgeUser"] = *GetParam().validation;
    // The link flag is set before Authenticate so the NoClientLink case runs without a client
    // link.
    m_linkExists = GetParam().link;
    Authenticate(5, reference::RandomBytes(48));
    // Each case still calls the service once, yet no callback fires.
    EXPECT_EQ(m_server->CallsOf("validateBridgeUser").size(), 1u);
    EXPECT_TRUE(m_events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SilentAuthenticationTest,
    testing::Values(
        SilentCase{"ValidationRefused", std::nullopt, true},
        SilentCase{"ValidationWithoutSecondKey", std::string("<validateBridgeUserResult><string>00</string>"), true},
        // 40 + 48 + 32 bytes are not whole blocks: the wrapping fails.
        SilentCase{"WrappingFails",
                   ValidationAnswer(ForBridge(reference::RandomBytes(40)), ForBridge(reference::RandomBytes(48))), true},
        SilentCase{"SecondKeyDoesNotDecrypt",
                   ValidationAnswer(ForBridge(reference::RandomBytes(48)), reference::RandomBytes(128)), true},
        SilentCase{"NoClientLink",
                   ValidationAnswer(ForBridge(reference::RandomBytes(48)), ForBridge(reference::RandomBytes(48))),
                   false}),
    [](const testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

TEST_F(ClientAuthenticatorTest, UnavailableServiceGetsTheNotice)
{
    // The notice frame is 64 bytes: 4 length bytes, 0xFF, 'E', the text, zero padding up to 63
    // bytes, then the closing 0xFF.
    Bytes notice{64, 0, 0, 0, 0xFF, 'E'};
    const std::string text = "Vexa Orvale Service is not available at this time.";
    notice.insert(notice.end(), text.begin(), text.end());
    notice.resize(63, 0);
    notice.push_back(0xFF);
    ASSERT_EQ(framecodec::Frame(ClientAuthenticator::UnavailableNotice()), notice);

    // The notice goes out for bridge number 255 or a first key under 64 bytes, and only while a
    // link exists. No case marks the client authenticated.
    const struct {
        const char* name;
        int bridgeID;
        size_t firstKeyLength;
        bool link;
        bool noticed;
    } cases[] = {
        {"bridge number 255", 255, 128, true, true},
        {"first key of 63 bytes", 12, 63, true, true},
        {"first key of 64 bytes", 12, 64, true, false},
        {"no link", 255, 128, false, false},
    };
    for (const auto& c : cases) {
        m_credentials.SetBridgeID(c.bridgeID);
        m_linkExists = c.link;
        m_sent.clear();
        m_events.clear();
        const Bytes key1 = reference::RandomBytes(c.firstKeyLength);
        const Bytes key2 = reference::RandomBytes(128);
        // The service's key response is fed in directly, without a validation call.
        m_authenticator->UserKeyResponse(key1.data(), static_cast<int>(key1.size()), key2.data(),
                                         static_cast<int>(key2.size()));
        if (c.noticed) {
            ASSERT_EQ(m_sent.size(), 1u) << c.name;
            EXPECT_EQ(m_sent[0], notice) << c.name;
        } else {
            EXPECT_TRUE(m_sent.empty()) << c.name;
        }
        EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "authenticated"), 0) << c.name;
    }
}

}  // namespace
