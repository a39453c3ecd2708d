/*
 * End-to-end tests that launch the bridge daemon against a simulated SOAP service on loopback and
 * drive it as the design client would. Start builds a fresh simulator, picks a free port, launches
 * the bridge and pings it, so each test begins after the start-up hello. Tests then inspect the
 * simulator's recorded requests through Calls, send plain or session-sealed frames, and compare
 * replies as hex. Settings are loaded once per suite and must be in place before any Start, since
 * the simulator options, key file and host text all come from them.
 */
#include "BridgeLauncher.h"
#include "ClientLogin.h"
#include "ClientSession.h"
#include "DesignClient.h"
#include "OpenSslReference.h"
#include "ServiceSimulator.h"
#include "SoapText.h"
#include "TestPaths.h"

#include "shared/common/Settings.h"
#include "shared/security/SecuritySettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using clientframing::ControlBody;
using namespace std::chrono_literals;

const Bytes kPong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};
const Bytes kNak{0x09, 0x00, 0x00, 0x00, 0xFF, 'N', 'A', 'K', 0xFF};
// Sent raw, these bytes draw a NAK: plain before authentication and after logout, sealed while a
// session is active.
const Bytes kBadLength{0x00, 0x00, 0x00, 0x00};
constexpr auto kExitTimeout = 20s;
constexpr auto kAnswerTimeout = 15s;

using soaptext::Element;
using soaptext::FromHex;

// The daemon, started by the design client, talking to the simulated web service on loopback.
class AuthenticationTest : public testing::Test {
protected:
    // A failed load aborts the whole suite, because every Start and the hello check read from
    // these settings.
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error)) << error;
    }

    // mode "0": started by the design client, "1": by the updater.
    void Start(ServiceFault fault = ServiceFault::None, const std::string& mode = "0")
    {
        // A new simulator for each Start means its recorded requests hold only this test's calls;
        // the fault is set before the bridge starts, so even the hello sees it.
        m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
        ASSERT_GT(m_service->Port(), 0);
        m_service->Faults().Set(fault);
        m_port = FreeLoopbackPort();
        ASSERT_GT(m_port, 0);
        // Taken before launch, so the time in the hello must be at least this value; both are
        // whole seconds.
        m_started = static_cast<uint32_t>(std::time(nullptr));
        m_bridge = StartBridge({mode, m_service->Host(), std::to_string(m_port)});
        ASSERT_TRUE(m_bridge);
        ASSERT_TRUE(m_client.ConnectTo(m_port));
        // The hello runs before the main loop takes its first message: after the pong it is done.
        ASSERT_TRUE(m_client.Ping());
    }

    // Keeps requests whose SOAPAction ends in the method name plus one trailing character, such as
    // a closing quote. For the header "ns/bridgeHello" in quotes (16 chars) and the method
    // bridgeHello (11), the comparison starts at 16-11-1=4, so the final quote is skipped.
    std::vector<RecordedRequest> Calls(const std::string& method) const
    {
        std::vector<RecordedRequest> found;
        for (const auto& request : m_service->Requests().All()) {
            const std::string action = request.Header("SOAPAction");
            if (action.size() > method.size() + 1 &&
                action.compare(action.size() - method.size() - 1, method.size(), method) == 0)
                found.push_back(request);
        }
        return found;
    }

    // Sends the session's framed and sealed bytes raw, bypassing the client's own framing.
    void SendSealed(const ClientSession& session, const Bytes& body) { ASSERT_TRUE(m_client.SendRaw(session.FrameOf(body))); }

    void ExpectReply(const Bytes& expected)
    {
        const auto reply = m_client.Reply();
        ASSERT_TRUE(reply);
        // Comparing hex strings makes a mismatch readable in the failure output.
        EXPECT_EQ(clientframing::Hex(*reply), clientframing::Hex(expected));
    }

    std::unique_ptr<ServiceSimulator> m_service;
    int m_port = 0;
    uint32_t m_started = 0;
    std::optional<ChildProcess> m_bridge;
    DesignClient m_client;
};

TEST_F(AuthenticationTest, HelloAuthenticationSessionEncryptionAndLogout)
{
    Start();

    // The hello at start: the digest of the host text and the time, for the service's key.
    const auto hellos = Calls("bridgeHello");
    ASSERT_EQ(hellos.size(), 1u);
    Bytes block;
    // The hmac element is hex; once decoded, it is OAEP-decrypted with SHA-1 using the private key
    // named in the settings. The block must be a 32-byte SHA-256 followed by 4 time bytes.
    ASSERT_TRUE(reference::OaepDecrypt(reference::ReadFileBytes(Settings::Instance().GetPath(
                                           securitysettings::kPrivateKeyFile)),
                                       "SHA1", FromHex(Element(hellos[0].body, "hmac")), block));
    ASSERT_EQ(block.size(), 36u);
    const std::string hostText = Settings::Instance().GetOr(securitysettings::kHostText, "");
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 32), reference::Sha256(Bytes(hostText.begin(), hostText.end())));
    // Little-endian: if bytes 32..35 are 0x10 0x00 0x00 0x00, the time is 16.
    const uint32_t time = block[32] | (block[33] << 8) | (block[34] << 16) | (static_cast<uint32_t>(block[35]) << 24);
    EXPECT_GE(time, m_started);
    EXPECT_LE(time, static_cast<uint32_t>(std::time(nullptr)));

    // A key blob of 47 bytes: no service call, no answer, still plain.
    Bytes shortRequest{7, 0, 0, 0};
    // A 47-byte blob is too short to be taken as a key: the daemon makes no service call and still
    // answers the next plain ping.
    const Bytes shortBlob = ClientSession::RandomBlob(47);
    shortRequest.insert(shortRequest.end(), shortBlob.begin(), shortBlob.end());
    ASSERT_TRUE(m_client.SendControl("A", shortRequest));
    ASSERT_TRUE(m_client.SendControl("ping"));
    ExpectReply(kPong);
    EXPECT_TRUE(Calls("validateBridgeUser").empty());

    // A good request: the answer unwraps to the service's keys and the session key.
    ClientSession session(ClientSession::RandomBlob());
    ASSERT_EQ(LogIn(m_client, session, 7, kAnswerTimeout), LoginOutcome::Authenticated);
    const auto validations = Calls("validateBridgeUser");
    ASSERT_EQ(validations.size(), 1u);
    EXPECT_EQ(Element(validations[0].body, "userID"), "7");
    EXPECT_EQ(Element(validations[0].body, "bridgeID"), "12");
    const auto keys = m_service->Methods().LastUserKeys();
    Bytes serviceKeys = keys.first;
    serviceKeys.insert(serviceKeys.end(), keys.second.begin(), keys.second.end());
    // The unwrapped answer must be the service's two keys back to back, followed by exactly
    // kSessionKeyLength bytes of session key.
    ASSERT_EQ(session.Unwrapped().size(), serviceKeys.size() + ClientSession::kSessionKeyLength);
    EXPECT_TRUE(std::equal(serviceKeys.begin(), serviceKeys.end(), session.Unwrapped().begin()));

    // Encrypted ping, plain reply; the client send rule now encrypts (the NAK shows it).
    SendSealed(session, ControlBody("ping"));
    ExpectReply(kPong);
    // Once authenticated, the daemon seals its NAK: the 21-byte frame opens to the NAK body
    // zero-padded to 16 bytes.
    ASSERT_TRUE(m_client.SendRaw(kBadLength));
    const auto nak = m_client.Reply();
    ASSERT_TRUE(nak);
    ASSERT_EQ(nak->size(), 21u);
    const auto opened = session.Open(clientframing::BodyOf(*nak));
    ASSERT_TRUE(opened);
    Bytes paddedNak{0xFF, 'N', 'A', 'K'};
    paddedNak.resize(16, 0);
    EXPECT_EQ(*opened, paddedNak);

    // Logging out: a new hello, then plain frames both ways.
    SendSealed(session, ControlBody("U"));
    // End stops the client-side sealing. After logout the daemon sends a second hello and goes
    // back to plain frames, which is why the plain ping and the plain NAK match.
    session.End();
    ASSERT_TRUE(m_client.SendControl("ping"));
    ExpectReply(kPong);
    EXPECT_EQ(Calls("bridgeHello").size(), 2u);
    ASSERT_TRUE(m_client.SendRaw(kBadLength));
    ExpectReply(kNak);

    // Authenticating again works; a further request while authenticated ends the daemon.
    ClientSession second(ClientSession::RandomBlob(64));
    ASSERT_EQ(LogIn(m_client, second, 8, kAnswerTimeout), LoginOutcome::Authenticated);
    EXPECT_NE(second.SessionKey(), Bytes(32, 0));
    SendSealed(second, ControlBody("A", second.AuthenticationArguments(8)));
    // A new authentication request while already authenticated makes the daemon exit with status
    // 1.
    EXPECT_EQ(m_bridge->WaitExit(kExitTimeout), 1);
}

TEST_F(AuthenticationTest, UpdaterStartedCopySaysNoHello)
{
    // Mode "1" (started by the updater) sends no hello at all.
    Start(ServiceFault::None, "1");
    EXPECT_TRUE(Calls("bridgeHello").empty());
}

class UnavailableServiceTest : public AuthenticationTest, public testing::WithParamInterface<ServiceFault> {};

TEST_P(UnavailableServiceTest, ClientGetsTheNoticeAndStaysPlain)
{
    Start(GetParam());
    ClientSession session(ClientSession::RandomBlob());
    ASSERT_TRUE(m_client.SendControl("A", session.AuthenticationArguments(7)));
    // The expected notice is built as header bytes, marker, text, zero padding up to 63 bytes and
    // a final 0xFF: 64 bytes in all.
    Bytes notice{64, 0, 0, 0, 0xFF, 'E'};
    const std::string text = "Vexa Orvale Service is not available at this time.";
    notice.insert(notice.end(), text.begin(), text.end());
    notice.resize(63, 0);
    notice.push_back(0xFF);
    // Waits up to kAnswerTimeout, since the notice comes only after the service call fails.
    const auto reply = m_client.ReadFrame(kAnswerTimeout);
    ASSERT_TRUE(reply);
    EXPECT_EQ(clientframing::Hex(*reply), clientframing::Hex(notice));
    ASSERT_TRUE(m_client.SendControl("ping"));
    ExpectReply(kPong);
}

// Each fault makes the service answer unusable; the test name is taken from the fault.
INSTANTIATE_TEST_SUITE_P(Faults, UnavailableServiceTest,
                         testing::Values(ServiceFault::BridgeNumber255, ServiceFault::ShortFirstKey),
                         [](const testing::TestParamInfo<ServiceFault>& info) {
                             return info.param == ServiceFault::BridgeNumber255 ? "BridgeNumber255" : "ShortFirstKey";
                         });

// The command-line client: authentication first, then the command travels encrypted.
TEST_F(AuthenticationTest, ClientToolAuthenticatesAndSendsEncrypted)
{
    Start();
    // The fixture's own connection is closed before the tool connects to the same port.
    m_client.Close();
    const std::string command = testpaths::BuildDirectory() + "/zerith-client --port " + std::to_string(m_port) +
                                " auth --user 9 ping";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << output;
    // The tool prints its authentication result and then the pong as hex bytes; the single
    // validation shows the tool's user 9 reached the service.
    EXPECT_NE(output.find("auth: authenticated\n07 00 00 00 ff 56 ff\n"), std::string::npos) << output;
    const auto validations = Calls("validateBridgeUser");
    ASSERT_EQ(validations.size(), 1u);
    EXPECT_EQ(Element(validations[0].body, "userID"), "9");
}

}  // namespace
