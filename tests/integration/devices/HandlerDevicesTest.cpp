#include "DesignClient.h"
#include "HeldStartDriver.h"
#include "RunningHandler.h"
#include "common/Sleeper.h"
#include "devices/DeviceManager.h"
#include "devices/DriverFactory.h"
#include "platform/fake/FakeBus.h"
#include "simulation/SimulatedDriver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

class HandlerDevicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0001));
        m_bus = FakeBus::Create();
        m_bus->InstallAsPlatform();
        DriverFactory::Instance()->Register(Device::Brask, [this](const char* id) {
            auto driver = std::make_shared<HeldStartDriver>(Device::Brask, id);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_driver = driver;
            return driver;
        });
    }
    void TearDown() override
    {
        if (auto driver = Driver())
            driver->Release();
        DriverFactory::Instance()->Unregister(Device::Brask);
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }
    std::shared_ptr<HeldStartDriver> Driver()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_driver;
    }

    std::shared_ptr<FakeBus> m_bus;
    std::mutex m_mutex;
    std::shared_ptr<HeldStartDriver> m_driver;
};

TEST_F(HandlerDevicesTest, BusyStartUpHoldsClientMessagesBackThenTheyRunInOrder)
{
    RunningHandler running(false);
    ASSERT_TRUE(running.Listening());
    running.Handler().Devices()->SetReadyToAccept(true);
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(running.Port()));
    ASSERT_TRUE(client.Ping());

    FakeUsbUnit unit;
    unit.vendorId = 0x20D3;
    unit.productId = 0x0009;
    unit.serialNumber = "B1";
    m_bus->PlugUsb(unit);
    auto reply = client.Reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, Bytes({10, 0, 0, 0, 0xFF, 'U', 0, 1, 9, 0xFF}));
    ASSERT_TRUE(Driver() && Driver()->WaitEntered());

    ASSERT_TRUE(client.SendBody(clientframing::DeviceBody(0, {0x11})));
    ASSERT_TRUE(client.SendBody(clientframing::DeviceBody(0, {0x22})));
    ASSERT_TRUE(client.SendControl("ping"));
    // Nothing is dispatched while the machine starts up (a window, not a time limit).
    EXPECT_FALSE(client.ReadFrame(300ms));
    EXPECT_TRUE(Driver()->Messages().empty());

    Driver()->Release();
    const std::vector<Bytes> expected{
        {13, 0, 0, 0, 0xFF, 'D', 0, 1, 0, 9, 0, 1, 0xFF},  // announced by the start-up (no version yet)
        {7, 0, 0, 0, 0, 0x11, 0xFF},
        {7, 0, 0, 0, 0, 0x22, 0xFF},
        {7, 0, 0, 0, 0xFF, 'V', 0xFF}};
    for (const auto& frame : expected) {
        reply = client.Reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, frame);
    }
}

}  // namespace
