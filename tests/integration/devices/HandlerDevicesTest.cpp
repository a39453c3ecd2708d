/*
 * Runs a whole handler with a design client connected over its link and machines plugged on the
 * fake bus. One test checks that client messages for a machine are held back while a
 * HeldStartDriver's start-up keeps the manager busy, and then run in order after the machine's
 * announcement. The other records, at each close of a machine, how many bus watches were active
 * and which link port was open, to check the shutdown order. The Brask factory stores the driver
 * it makes under a mutex because the handler asks for it on another thread, and TearDown releases
 * it so no start-up is left blocked.
 */
#include "DesignClient.h"
#include "HeldStartDriver.h"
#include "RunningHandler.h"
#include "platform/Sleeper.h"
#include "shared/devices/DeviceManager.h"
#include "shared/devices/DriverFactory.h"
#include "platform/fake/FakeBus.h"
#include "mac/simulation/SimulatedDriver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <ostream>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

// A machine that notes, each time it is closed, what of the bridge was still running then.
class ShutdownWitnessDriver : public SimulatedDriver {
public:
    // Snapshot taken at each close; compared with == and printed by PrintTo in failure output.
    struct AtClose {
        size_t activeWatches;
        int listeningPort;
        bool operator==(const AtClose& other) const
        {
            return activeWatches == other.activeWatches && listeningPort == other.listeningPort;
        }
        friend void PrintTo(const AtClose& at, std::ostream* out)
        {
            *out << "{" << at.activeWatches << " watches, link port " << at.listeningPort << "}";
        }
    };

    ShutdownWitnessDriver(const char* id, std::function<AtClose()> look)
        : SimulatedDriver(Wandra, id, {}), m_look(std::move(look))
    {
    }
    // The snapshot is taken before the base Close runs, so it shows the state as the close begins;
    // the mutex guards the list, since Close runs on the handler's side while Closes is read by
    // the test.
    void Close() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closes.push_back(m_look());
        }
        SimulatedDriver::Close();
    }
    std::vector<AtClose> Closes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closes;
    }

private:
    const std::function<AtClose()> m_look;
    mutable std::mutex m_mutex;
    std::vector<AtClose> m_closes;
};

class HandlerDevicesTest : public testing::Test {
protected:
    void SetUp() override
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0001));
        m_bus = FakeBus::Create();
        m_bus->InstallAsPlatform();
        // Remembers the last Brask driver made, so the test can wait on it and release it.
        m_factory->Register(Device::Brask, [this](const char* id, const DriverServices&) {
            auto driver = std::make_shared<HeldStartDriver>(Device::Brask, id);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_driver = driver;
            return driver;
        });
    }
    void TearDown() override
    {
        // Releases a start-up still held so the handler is not left blocked in it when the test
        // ends.
        if (auto driver = Driver())
            driver->Release();
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }
    // Plugs a unit of the maker's vendor id.
    void PlugMachine(int productId, const std::string& serial)
    {
        FakeUsbUnit unit;
        unit.vendorId = 0x20D3;
        unit.productId = productId;
        unit.serialNumber = serial;
        m_bus->PlugUsb(unit);
    }
    std::shared_ptr<HeldStartDriver> Driver()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_driver;
    }

    std::shared_ptr<FakeBus> m_bus;
    // The drivers of the handlers the tests run.
    std::shared_ptr<DriverFactory> m_factory = std::make_shared<DriverFactory>();
    std::mutex m_mutex;
    std::shared_ptr<HeldStartDriver> m_driver;
};

TEST_F(HandlerDevicesTest, BusyStartUpHoldsClientMessagesBackThenTheyRunInOrder)
{
    RunningHandler running(false, m_factory);
    ASSERT_TRUE(running.Listening());
    // Ready to accept, so the plugged Brask is started up, and its start-up blocks in
    // HeldStartDriver.
    running.Handler().Devices()->SetReadyToAccept(true);
    DesignClient client;
    ASSERT_TRUE(client.ConnectTo(running.Port()));
    ASSERT_TRUE(client.Ping());

    PlugMachine(0x0009, "B1");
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
    // After Release the announcement comes first, then the two messages in the order sent, then
    // the reply to the ping.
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

TEST_F(HandlerDevicesTest, ShutdownStopsTheDetectorsThenTheLinkThenClosesTheMachines)
{
    std::shared_ptr<ShutdownWitnessDriver> driver;
    {
        RunningHandler running(true, m_factory);
        ASSERT_TRUE(running.Listening());
        const auto look = [this, &running] {
            return ShutdownWitnessDriver::AtClose{m_bus->ActiveWatches(), running.Handler().LinkPort()};
        };
        // Registered after the handler is built; the factory is shared, so the Wandra plugged next
        // gets this driver.
        m_factory->Register(Device::Wandra, [&driver, look](const char* id, const DriverServices&) {
            driver = std::make_shared<ShutdownWitnessDriver>(id, look);
            return driver;
        });
        DesignClient client;
        ASSERT_TRUE(client.ConnectTo(running.Port()));
        ASSERT_TRUE(client.Ping());
        PlugMachine(0x000C, "W1");
        // Settle lets the plug be handled to its end before the driver is checked.
        m_bus->Settle();
        ASSERT_TRUE(driver && driver->GetOpened());
        ASSERT_GT(m_bus->ActiveWatches(), 0u);
        // Leaving the scope stops the handler as the client's exit command or a termination
        // signal does, and shuts it down.
    }
    // The machine was closed once, after every watch had stopped and the client link was closed.
    const std::vector<ShutdownWitnessDriver::AtClose> expected{{0, 0}};
    // One entry means Close ran exactly once, and its values show that no watch was active and the
    // link was closed by then.
    EXPECT_EQ(driver->Closes(), expected);
    EXPECT_FALSE(driver->GetOpened());
}

}  // namespace
