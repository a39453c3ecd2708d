/*
 * Checks what the client sees when it logs in to a handler the simulated service has greeted. A
 * replay hook records the device manager's and handler's state when it runs and sends a short
 * announcement. After login the test checks that the login answer came first and in plain, that
 * the replayed announcement arrives encrypted under the client's session, and that the credentials
 * hold the IDs and the key blob that reached the service.
 */
#include "shared/common/Settings.h"
#include "shared/devices/DeviceManager.h"
#include "shared/messages/Credentials.h"
#include "shared/messages/MessageHandler.h"
#include "platform/Platform.h"
#include "platform/linux/CurlHttpClient.h"
#include "shared/security/SecuritySettings.h"

#include "ClientLogin.h"
#include "DesignClient.h"
#include "HandlerWithServiceTest.h"
#include "ServiceSimulator.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <future>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

class HandlerAuthenticationTest : public HandlerWithServiceTest {
protected:
    DesignClient m_client;
};

TEST_F(HandlerAuthenticationTest, AnswerGoesPlainAndTheReplayedAnnouncementsEncrypted)
{
    const Bytes announcement{0xFF, 'S', 0x03};
    std::atomic<bool> readyAtReplay{false};
    std::atomic<bool> authenticatedAtReplay{false};
    // The hook records state at the moment it runs, which the checks after login could not see;
    // atomics let the test thread read what the hook stored.
    m_handler->SetPendingDevicesReplay([&] {
        readyAtReplay = m_handler->Devices()->ReadyToAccept();
        authenticatedAtReplay = m_handler->Authenticated();
        m_handler->SendToClient(announcement.data(), static_cast<int>(announcement.size()));
    });
    m_handler->SayHelloToServer();
    EXPECT_EQ(m_credentials->BridgeID(), 12);
    RunMainLoop();

    ASSERT_TRUE(m_client.ConnectTo(m_handler->LinkPort()));
    ClientSession session(ClientSession::RandomBlob(80));
    std::vector<Bytes> before;
    // `before` collects any frames that arrive ahead of the login answer, so an empty vector means
    // the answer was the first frame.
    ASSERT_EQ(LogIn(m_client, session, 21, 15s, &before), LoginOutcome::Authenticated);
    EXPECT_TRUE(before.empty());

    // The replay runs after the answer is written; its frame tells that it has run.
    const auto replayed = m_client.Reply();
    ASSERT_TRUE(replayed);
    EXPECT_TRUE(readyAtReplay);
    EXPECT_TRUE(authenticatedAtReplay);
    ASSERT_EQ(replayed->size(), 21u);
    const auto plain = session.Open(clientframing::BodyOf(*replayed));
    ASSERT_TRUE(plain);
    // The announcement decrypts zero-padded to 16 bytes, so the expected bytes are padded the same
    // way.
    Bytes expected{0xFF, 'S', 0x03};
    expected.resize(16, 0);
    EXPECT_EQ(*plain, expected);

    const CredentialsSnapshot credentials = m_credentials->Snapshot();
    EXPECT_EQ(credentials.userID, 21u);
    EXPECT_EQ(credentials.bridgeID, 12);
    EXPECT_EQ(credentials.hmacUK.size(), 128u);
    EXPECT_EQ(m_service->Methods().LastUserBlob(), session.KeyBlob());
}

}  // namespace
