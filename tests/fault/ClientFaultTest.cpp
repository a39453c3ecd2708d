#include "DesignClient.h"
#include "ServicedBridgeTest.h"
#include "SessionClient.h"
#include "SettledFootprint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

constexpr auto kFrameTimeout = 60s;
constexpr uint32_t kUser = 7;

// A frame's first bytes: the little-endian length of the whole frame, then the start of its body.
Bytes FrameStart(uint32_t frameLength, size_t bodyBytes)
{
    Bytes start;
    for (int i = 0; i < 4; ++i)
        start.push_back(static_cast<uint8_t>(frameLength >> (8 * i)));
    start.insert(start.end(), bodyBytes, 0x5A);
    return start;
}

// The bridge as the design client starts it, with a logged-in client whose footprint is the idle
// one; each case drives a client away in the middle of something and logs in afresh.
class ClientFaultTest : public ServicedBridge {
protected:
    void SetUp() override
    {
        ServicedBridge::SetUp();
        if (HasFatalFailure())
            return;
        LogInFreshClient();
        if (HasFatalFailure())
            return;
        m_idle = settledfootprint::Take(m_bridge.Process().Pid());
    }

    void LogInFreshClient()
    {
        m_client = std::make_unique<SessionClient>(kFrameTimeout);
        ASSERT_TRUE(m_client->Connect(m_bridge.Port()));
        ASSERT_TRUE(m_client->LogIn(kUser));
    }

    // What must hold after every fault: the bridge runs, a new client logs in and is answered, and
    // the bridge holds what it held before.
    void ExpectRecovered()
    {
        ASSERT_TRUE(m_bridge.Process().Running());
        LogInFreshClient();
        ASSERT_TRUE(m_client->WaitForDispatch());
        EXPECT_TRUE(settledfootprint::BackTo(m_bridge.Process().Pid(), m_idle));
    }

    std::unique_ptr<SessionClient> m_client;
    BridgeFootprint m_idle;
};

TEST_F(ClientFaultTest, ClientGoneMidFrameLeavesNothingBehind)
{
    struct Case {
        const char* what;
        uint32_t frameLength;
        size_t bodyBytes;
    };
    const Case cases[] = {
        {"inside the length field", 0, 0},
        {"after the length of a 1 MiB frame", 1u << 20, 0},
        {"half-way through a 1 MiB frame", 1u << 20, 1u << 19},
        {"one byte short of a 16 MiB frame", 16u << 20, (16u << 20) - 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_client->Close();
        DesignClient raw;
        ASSERT_TRUE(raw.ConnectTo(m_bridge.Port()));
        Bytes start = FrameStart(c.frameLength, c.bodyBytes);
        if (c.frameLength == 0)
            start.resize(2);
        ASSERT_TRUE(raw.SendRaw(start));
        raw.Close();
        ExpectRecovered();
    }
}

}  // namespace
