/*
 * Drives the SOAP client MacServer against a local ServiceSimulator over real HTTP or HTTPS, so
 * the exact bytes the bridge sends and how it reads each answer can be checked. The fixture loads
 * the development settings once per suite, then for each test makes encrypted credentials and a
 * scaled-down protocol sleeper. Each test starts its own simulator, builds an endpoint from the
 * settings at that moment, and calls server methods. It then inspects the simulator's request log,
 * its record of decrypted inputs and the fault it was told to inject. Settings and the sleeper are
 * process-wide, so every test restores them in TearDown.
 */
#include "shared/security/Crypto.h"
#include "mac/security/MacServer.h"
#include "shared/security/SecuritySettings.h"

#include "ServiceSimulator.h"
#include "TestPaths.h"
#include "shared/common/Settings.h"
#include "platform/Sleeper.h"
#include "platform/Platform.h"
#include "platform/linux/CurlHttpClient.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// The bridge's side of a conversation with the simulated service: settings, keys, credentials.
class ServerSimulatorTest : public ::testing::Test {
protected:
    // Runs once before the first test; the ASSERTs stop the suite if the settings file or its
    // security section cannot be loaded, and every later MacServer goes through the Curl client
    // installed here.
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error)) << error;
        ASSERT_TRUE(LoadSecuritySettings(Settings::Instance(), error)) << error;
        Platform::Install<HttpClient>(std::make_shared<CurlHttpClient>());
    }

    // Each test starts with no CA file, so a test that wants HTTPS trust must set it before it
    // builds its endpoint.
    void SetUp() override
    {
        // Time-outs shrink twentyfold: the 10 s wait becomes half a second.
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.05));
        Settings::Instance().Set(securitysettings::kCaFile, "");
        MakeCredentials();
    }

    // Settings and the sleeper are shared by every test in the process, so the normal time scale
    // and an empty CA file are put back here even when a test failed halfway.
    void TearDown() override
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
        Settings::Instance().Set(securitysettings::kCaFile, "");
    }

    // The endpoint the bridge would build from the settings as they stand now.
    static ServiceEndpoint Endpoint(const std::string& host, bool https)
    {
        // Reads the settings at call time, so a change to the CA file only reaches endpoints built
        // after it.
        return ServiceEndpoint::FromSettings(Settings::Instance(), host, https);
    }

    std::unique_ptr<ServiceSimulator> StartSimulator(bool https)
    {
        // The simulator's options come from the same settings, so its namespace and path match the
        // ones the client builds its requests from.
        return std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), https));
    }

    // Builds the two encrypted credentials the methods carry: m_hmac from the host text and the
    // current time, m_hmacUK from a fixed byte pattern the simulator can hand back for comparison.
    void MakeCredentials()
    {
        const std::string host = Settings::Instance().GetOr(securitysettings::kHostText, "");
        ByteBuffer digest = m_crypto.CreateHash(reinterpret_cast<const unsigned char*>(host.data()), static_cast<int>(host.size()));
        ASSERT_TRUE(digest);
        // Only the first 32 bytes of the digest are used; the 4 bytes of the current time are then
        // appended lowest byte first, so the block is 36 bytes long.
        Bytes block(digest.get(), digest.get() + 32);
        const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        for (int i = 0; i < 4; ++i)
            block.push_back(static_cast<uint8_t>(now >> (8 * i)));
        m_hmac = Encrypt(block);
        // Byte i of the 64-byte blob is i*7+1 truncated to 8 bits, so byte 0 is 1, byte 1 is 8 and
        // byte 40 is 281 mod 256, which is 25.
        m_blob.resize(64);
        for (size_t i = 0; i < m_blob.size(); ++i)
            m_blob[i] = static_cast<uint8_t>(i * 7 + 1);
        m_hmacUK = Encrypt(m_blob);
    }

    Bytes Encrypt(const Bytes& plain)
    {
        int length = static_cast<int>(plain.size());
        ByteBuffer out = m_crypto.EncryptDataWithPublicKey(plain.data(), length);
        // The output is copied for as many bytes as length holds after the call; an empty vector
        // signals that encryption failed. The tests later pass 128 as the length of both blobs.
        return out ? Bytes(out.get(), out.get() + length) : Bytes();
    }

    Bytes Decrypt(const unsigned char* data, int length)
    {
        ByteBuffer out = m_crypto.DecryptDataWithPrivateKey(data, length);
        // Same shape as Encrypt: the result is cut to the length left in the variable after the
        // call, and a failed decryption gives an empty vector, which then fails any comparison
        // with expected plain text.
        return out ? Bytes(out.get(), out.get() + length) : Bytes();
    }

    Crypto m_crypto;
    Bytes m_hmac;
    Bytes m_hmacUK;
    Bytes m_blob;
    // These two IDs are the ones the requests carry; 12 is also the bridge number the simulator
    // answers with by default.
    unsigned int m_userID = 7;
    unsigned int m_bridgeID = 12;
};

// Renders bytes as the hex text the client puts into its XML elements, so the tests can search
// request bodies for it.
std::string Hex(const Bytes& bytes) { return Crypto::ConvertToAsciiHex(bytes.data(), static_cast<int>(bytes.size())).get(); }

TEST_F(ServerSimulatorTest, HelloSendsTheExactRequest)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    int bridge = 0;
    // The hello carries only m_hmac; the bridge number comes back through the out-parameter.
    ASSERT_TRUE(server.SayHello(m_hmac.data(), static_cast<int>(m_hmac.size()), &bridge));
    EXPECT_EQ(bridge, 12);

    const auto requests = service->Requests().All();
    // A single recorded request shows that the hello is sent once, with no retry.
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    const std::string ns = Settings::Instance().GetOr(securitysettings::kNamespace, "");
    // The body must match to the byte, including the CRLF line breaks and the namespace taken from
    // the settings.
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>\r\n"
        "<bridgeHello xmlns=\"" + ns + "\">\r\n"
        "<hmac>" + Hex(m_hmac) + "</hmac>\r\n"
        "</bridgeHello>\r\n</soap:Body>\r\n</soap:Envelope>";
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/tessalyservice/service1.asmx");
    EXPECT_EQ(request.body, envelope);
    // The comparison is between vectors of pairs, so the header order and the absence of any extra
    // header are both checked; Content-Length must equal the envelope's byte count.
    const std::vector<std::pair<std::string, std::string>> expectedHeaders = {
        {"Host", service->Host()},
        {"User-Agent", "ZerithBridge version 1.0"},
        {"Content-Type", "text/xml; charset=utf-8"},
        {"Content-Length", std::to_string(envelope.size())},
        {"SOAPAction", "\"" + ns + "bridgeHello\""},
    };
    EXPECT_EQ(request.headers, expectedHeaders);
}

TEST_F(ServerSimulatorTest, ValidateBridgeUserCarriesTheCredentialsAndReturnsTwoKeys)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    unsigned char key1[512];
    unsigned char key2[512];
    int length1 = -1;
    int length2 = -1;
    // A bridge ID of static_cast<unsigned>(-1) is sent, and the body check below expects it
    // written as -1.
    ASSERT_TRUE(server.ValidateBridgeUser(m_userID, static_cast<unsigned int>(-1), m_hmacUK.data(),
                                          static_cast<int>(m_hmacUK.size()), m_hmac.data(),
                                          static_cast<int>(m_hmac.size()), key1, &length1, key2, &length2));
    ASSERT_EQ(length1, 128);
    ASSERT_EQ(length2, 128);
    // The simulator keeps the plain keys it encrypted, so decrypting what the client returns with
    // the private key must give them back.
    const auto [plain1, plain2] = service->Methods().LastUserKeys();
    EXPECT_EQ(Decrypt(key1, length1), plain1);
    EXPECT_EQ(Decrypt(key2, length2), plain2);
    // The two keys plus 32 bytes together fill whole 16-byte blocks.
    EXPECT_EQ((plain1.size() + plain2.size() + 32) % 16, 0u);
    // The simulator decrypted HmacUK and got the fixed 64-byte pattern from MakeCredentials back.
    EXPECT_EQ(service->Methods().LastUserBlob(), m_blob);

    const std::string body = service->Requests().All().at(0).body;
    const std::string expected = "<userID>7</userID><HmacUK>" + Hex(m_hmacUK) + "</HmacUK><bridgeID>-1</bridgeID><hmac>" +
                                 Hex(m_hmac) + "</hmac></validateBridgeUser>";
    // The elements must follow a CRLF and come in exactly this order, up to the closing method
    // tag.
    EXPECT_NE(body.find(">\r\n" + expected), std::string::npos) << body;
}

TEST_F(ServerSimulatorTest, SerialCutterKeyExchange)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    unsigned char packet[512];
    int packetLength = -1;
    // Type 2 is asked for here; the first byte of the returned 65-byte packet echoes that type.
    ASSERT_TRUE(server.RequestSolvaneKey(m_userID, m_bridgeID, m_hmacUK.data(), 128, m_hmac.data(), 128, 2, packet,
                                         &packetLength));
    ASSERT_EQ(packetLength, 65);
    EXPECT_EQ(packet[0], 2);
    EXPECT_NE(service->Requests().All().at(0).body.find("<bridgeID>12</bridgeID><hmac>" + Hex(m_hmac) +
                                                        "</hmac><vexaType>2</vexaType>"),
              std::string::npos);

    // A 49-byte reply with bytes 0xA0, 0xA1 and so on stands in for what the machine would send
    // back.
    Bytes reply(49);
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<uint8_t>(0xA0 + i);
    unsigned char session[512];
    int sessionLength = -1;
    ASSERT_TRUE(server.RequestSessionKey(m_userID, m_bridgeID, m_hmacUK.data(), 128, m_hmac.data(), 128, reply.data(),
                                         49, session, &sessionLength));
    const Bytes plain = Decrypt(session, sessionLength);
    // The session key decrypts to 33 bytes: a leading 1, then the 32-byte hash of the reply, so
    // the test recomputes that hash and compares it byte for byte.
    ASSERT_EQ(plain.size(), 33u);
    EXPECT_EQ(plain[0], 1);
    ByteBuffer expectedKey = m_crypto.CreateHash(reply.data(), 49);
    EXPECT_TRUE(std::equal(plain.begin() + 1, plain.end(), expectedKey.get()));
    // The second request, index 1, must carry the reply as hex.
    EXPECT_NE(service->Requests().All().at(1).body.find("<solvaneKey>" + Hex(reply) + "</solvaneKey>"), std::string::npos);
}

TEST_F(ServerSimulatorTest, PrintAndCutKeyExchange)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    // Distinct fill bytes for the two IVs show in the body check which IV ended up in which
    // element.
    const Bytes bridgeIV(16, 0x11);
    const Bytes machineIV(16, 0x22);
    unsigned char packet[512];
    int packetLength = -1;
    ASSERT_TRUE(server.GeneratePublicKeyPacket(m_userID, m_bridgeID, m_hmacUK.data(), 128, m_hmac.data(), 128,
                                               machineIV.data(), packet, &packetLength));
    EXPECT_EQ(packetLength, 64);

    const Bytes machinePacket(64, 0x5C);
    unsigned char aesKeyPacket[512];
    unsigned char bridgeKeys[512];
    int aesKeyPacketLength = -1;
    int bridgeKeysLength = -1;
    ASSERT_TRUE(server.ValidateMiravaPublicKeyPacket(m_userID, m_bridgeID, m_hmacUK.data(), 128, m_hmac.data(), 128,
                                                     bridgeIV.data(), machineIV.data(), machinePacket.data(), 64,
                                                     aesKeyPacket, &aesKeyPacketLength, bridgeKeys, &bridgeKeysLength));
    // The test derives the key pairs itself from the two IVs and expects bridgeKeys to decrypt to
    // bridgeKey followed by bridgeIV.
    const SoapMethods::MachineKeys keys = SoapMethods::DeriveMachineKeys(bridgeIV, machineIV);
    Bytes expectedBridge = keys.bridgeKey;
    expectedBridge.insert(expectedBridge.end(), keys.bridgeIV.begin(), keys.bridgeIV.end());
    EXPECT_EQ(Decrypt(bridgeKeys, bridgeKeysLength), expectedBridge);
    // 96 bytes of AES key packet come back; the third call sends them on unchanged.
    EXPECT_EQ(aesKeyPacketLength, 96);
    EXPECT_NE(service->Requests().All().at(1).body.find("<tessalyIV>" + Hex(bridgeIV) + "</tessalyIV><miravaIV>" +
                                                        Hex(machineIV) + "</miravaIV><encryptedPublicKeyPacket>" +
                                                        Hex(machinePacket) + "</encryptedPublicKeyPacket>"),
              std::string::npos);

    unsigned char machineKeys[512];
    int machineKeysLength = -1;
    // The AES key packet from the previous call is the input here, so these calls must run in this
    // order.
    ASSERT_TRUE(server.ValidateMiravaAESKeyPacket(m_userID, m_bridgeID, m_hmacUK.data(), 128, m_hmac.data(), 128,
                                                  machineIV.data(), aesKeyPacket, aesKeyPacketLength, machineKeys,
                                                  &machineKeysLength));
    Bytes expectedMachine = keys.machineKey;
    expectedMachine.insert(expectedMachine.end(), keys.machineIV.begin(), keys.machineIV.end());
    // machineKeys must decrypt to machineKey followed by machineIV, from the same derivation as
    // the bridge pair.
    EXPECT_EQ(Decrypt(machineKeys, machineKeysLength), expectedMachine);
}

// Each of the seven methods, as a call that reports success and the length of its first output.
struct MethodCall {
    const char* name;
    // Receives the server, HmacUK and hmac, and reports the method's first output length through
    // length; for bridgeHello the bridge number takes that role.
    std::function<bool(Server&, const Bytes& hmacUK, const Bytes& hmac, int& length)> call;
    // True for the methods that still report success, with a length of 0, when the answer lacks
    // the element that holds their result.
    bool succeedsWithoutResultElement;
};

std::vector<MethodCall> SevenMethods()
{
    // Static, so the pointers the capture-free lambdas pass stay valid for as long as the calls
    // run.
    static const Bytes iv(16, 3);
    static const Bytes payload(49, 4);
    return {
        {"bridgeHello",
         [](Server& s, const Bytes&, const Bytes& hmac, int& length) {
             int result = 0;
             const bool ok = s.SayHello(hmac.data(), 128, &result);
             // The bridge number is copied into length so this method fits the common signature.
             length = result;
             return ok;
         },
         false},
        {"validateBridgeUser",
         [](Server& s, const Bytes& uk, const Bytes& hmac, int& length) {
             unsigned char a[512], b[512];
             int other = 0;
             return s.ValidateBridgeUser(7, 12, uk.data(), 128, hmac.data(), 128, a, &length, b, &other);
         },
         false},
        {"requestSolvaneKey",
         [](Server& s, const Bytes& uk, const Bytes& hmac, int& length) {
             unsigned char a[512];
             return s.RequestSolvaneKey(7, 12, uk.data(), 128, hmac.data(), 128, 1, a, &length);
         },
         true},
        {"requestSessionKey",
         [](Server& s, const Bytes& uk, const Bytes& hmac, int& length) {
             unsigned char a[512];
             return s.RequestSessionKey(7, 12, uk.data(), 128, hmac.data(), 128, payload.data(), 49, a, &length);
         },
         true},
        {"generatePublicKeyPacket",
         [](Server& s, const Bytes& uk, const Bytes& hmac, int& length) {
             unsigned char a[512];
             return s.GeneratePublicKeyPacket(7, 12, uk.data(), 128, hmac.data(), 128, iv.data(), a, &length);
         },
         false},
        {"validateMiravaPublicKeyPacket",
         [](Server& s, const Bytes& uk, const Bytes& hmac, int& length) {
             unsigned char a[512], b[512];
             int other = 0;
             return s.ValidateMiravaPublicKeyPacket(7, 12, uk.data(), 128, hmac.data(), 128, iv.data(), iv.data(),
                                                    payload.data(), 49, a, &length, b, &other);
         },
         false},
        {"validateMiravaAESKeyPacket",
         [](Server& s, const Bytes& uk, const Bytes& hmac, int& length) {
             unsigned char a[512];
             return s.ValidateMiravaAESKeyPacket(7, 12, uk.data(), 128, hmac.data(), 128, iv.data(), payload.data(),
                                                 49, a, &length);
         },
         false},
    };
}

TEST_F(ServerSimulatorTest, EveryMethodFailsOnServerErrorsAndSilence)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    // Each of the two faults is applied to all seven methods, using one server.
    for (const ServiceFault fault : {ServiceFault::Status500, ServiceFault::NoAnswer}) {
        service->Faults().Set(fault);
        for (const auto& method : SevenMethods()) {
            int length = -5;
            EXPECT_FALSE(method.call(server, m_hmacUK, m_hmac, length)) << method.name << " " << ServiceFaults::Name(fault);
        }
    }
    // Two faults times seven methods is 14, so every failing call sent exactly one request and
    // none retried.
    EXPECT_EQ(service->Requests().All().size(), 14u);
}

TEST_F(ServerSimulatorTest, AnswersWithoutResultElements)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    // Only the two methods flagged in SevenMethods are expected to succeed; the other five must
    // fail.
    service->Faults().Set(ServiceFault::MissingElements);
    for (const auto& method : SevenMethods()) {
        int length = -5;
        EXPECT_EQ(method.call(server, m_hmacUK, m_hmac, length), method.succeedsWithoutResultElement) << method.name;
        if (method.succeedsWithoutResultElement) {
            // The methods that succeed without their element must report an empty result rather
            // than leave the -5 they were given.
            EXPECT_EQ(length, 0) << method.name;
        }
    }
}

// Only the first 8191 bytes of an answer count: a result beyond them is missing, not a failure to read.
TEST_F(ServerSimulatorTest, AnswersLongerThanOneReadAreCut)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    service->Faults().Set(ServiceFault::LongAnswer);
    for (const auto& method : SevenMethods()) {
        int length = -5;
        // The expected outcome per method is the same as for a missing element.
        EXPECT_EQ(method.call(server, m_hmacUK, m_hmac, length), method.succeedsWithoutResultElement) << method.name;
    }
}

TEST_F(ServerSimulatorTest, BridgeNumber255AndShortFirstKeyReachTheCaller)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    // 255 must reach the caller as it is, not be treated as an error value.
    service->Faults().Set(ServiceFault::BridgeNumber255);
    int bridge = 0;
    EXPECT_TRUE(server.SayHello(m_hmac.data(), 128, &bridge));
    EXPECT_EQ(bridge, 255);

    service->Faults().Set(ServiceFault::ShortFirstKey);
    unsigned char key1[512], key2[512];
    int length1 = 0, length2 = 0;
    // With ShortFirstKey the first key comes back 32 bytes long while the second stays at 128.
    EXPECT_TRUE(server.ValidateBridgeUser(7, 255, m_hmacUK.data(), 128, m_hmac.data(), 128, key1, &length1, key2, &length2));
    EXPECT_EQ(length1, 32);
    EXPECT_EQ(length2, 128);
}

TEST_F(ServerSimulatorTest, SlowAnswersCountOnlyWithinTheWait)
{
    auto service = StartSimulator(false);
    MacServer server(Endpoint(service->Host(), false));
    int bridge = 0;
    // With the sleeper scaled to 0.05 the wait is about half a second, so a 50 ms delay fits
    // within it.
    service->Faults().Set(ServiceFault::Slow, std::chrono::milliseconds(50));
    EXPECT_TRUE(server.SayHello(m_hmac.data(), 128, &bridge));
    // A 30 s delay is far past the scaled wait, so the call must give up and fail.
    service->Faults().Set(ServiceFault::Slow, std::chrono::seconds(30));
    EXPECT_FALSE(server.SayHello(m_hmac.data(), 128, &bridge));
}

TEST_F(ServerSimulatorTest, HttpsTrustsOnlyTheConfiguredCertificate)
{
    auto service = StartSimulator(true);
    // A second simulator supplies a CA file that did not sign the first one's certificate.
    auto stranger = StartSimulator(true);
    int bridge = 0;

    Settings::Instance().Set(securitysettings::kCaFile, service->CaFile());
    MacServer trusting(Endpoint(service->Host(), true));
    ASSERT_TRUE(trusting.SayHello(m_hmac.data(), 128, &bridge));
    EXPECT_EQ(bridge, 12);
    // One request logged: the trusted connection got through once.
    EXPECT_EQ(service->Requests().All().size(), 1u);

    // The same service, but the bridge trusts another certificate: no request gets through.
    Settings::Instance().Set(securitysettings::kCaFile, stranger->CaFile());
    MacServer trustingAnother(Endpoint(service->Host(), true));
    EXPECT_FALSE(trustingAnother.SayHello(m_hmac.data(), 128, &bridge));
    // Nor with the system's store, which does not know the test certificate.
    Settings::Instance().Set(securitysettings::kCaFile, "");
    MacServer trustingTheSystem(Endpoint(service->Host(), true));
    EXPECT_FALSE(trustingTheSystem.SayHello(m_hmac.data(), 128, &bridge));
    // Still one request: neither failed handshake let a request reach the service.
    EXPECT_EQ(service->Requests().All().size(), 1u);

    // Plain HTTP against the HTTPS port gets no answer either.
    MacServer plain(Endpoint(service->Host(), false));
    // Plain HTTP against the HTTPS port must also fail.
    EXPECT_FALSE(plain.SayHello(m_hmac.data(), 128, &bridge));
}

TEST_F(ServerSimulatorTest, HostsThatCouldChangeTheRequestAreRefused)
{
    auto service = StartSimulator(false);
    int bridge = 0;
    // Each host tries to add a path and query, a header line or user info, or is empty; all four
    // must be refused.
    for (const std::string& host : {service->Host() + "/other?x=", service->Host() + "\r\nX-Injected: 1",
                                   std::string("user@") + service->Host(), std::string()}) {
        MacServer server(Endpoint(host, false));
        EXPECT_FALSE(server.SayHello(m_hmac.data(), 128, &bridge)) << host;
    }
    // An empty log shows the refusal happened before any request was sent.
    EXPECT_TRUE(service->Requests().All().empty());
}

}  // namespace
