/*
 * Tests device behaviour through RecordingDevice: rounded point comparison per device type, how
 * identity and hardware version are stored, the handshake cancellation flags, and the sender and
 * index carried by the read signal. A further fixture checks that MakeVexaDevice gets its server
 * client from the DriverServices factory. Each test builds its own device with std::make_shared,
 * so no state carries between tests. The signal test runs a real draw command, so it waits with
 * WaitForJobEnds and stops the cut thread before it checks the values its slot captured.
 */
#include "RecordingDevice.h"
#include "shared/devices/DriverServices.h"
#include "shared/families/vexa/MakeVexaDevice.h"
#include "mac/security/MacServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// One comparison case: the device type selects the tolerance, and `equal` is the result
// ComparePointsRounded is expected to give for a and b.
struct CloseCase {
    Device::DeviceType type;
    ZerithPoint a;
    ZerithPoint b;
    bool equal;
};

TEST(DeviceTest, ComparePointsRounded)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The tolerances the cases pin down: for Vexa, (0,0) matches (0.99,-0.99) and (5.5,5.5)
    // matches (5,6), but a full unit on either axis does not match, and infinity or NaN must not
    // match even an identical point. For Mirava the boundary lies between 0.0009 and 0.001 on
    // either axis. For Brask, 0 and 0.5 differ.
    const CloseCase cases[] = {
        {Device::Vexa, {0, 0}, {0.99f, -0.99f}, true},
        {Device::Vexa, {0, 0}, {1, 0}, false},
        {Device::Vexa, {0, 0}, {0, -1}, false},
        {Device::Vexa, {5.5f, 5.5f}, {5, 6}, true},
        {Device::Vexa, {inf, 0}, {inf, 0}, false},
        {Device::Vexa, {nan, 0}, {0, 0}, false},
        {Device::Mirava, {0, 0}, {0.0009f, 0}, true},
        {Device::Mirava, {0, 0}, {0.001f, 0}, false},
        {Device::Mirava, {0, 0}, {0, -0.0011f}, false},
        {Device::Brask, {0, 0}, {0.5f, 0}, false},
        {Device::Brask, {100, 100}, {100, 100}, true},
    };
    for (const auto& c : cases) {
        auto device = std::make_shared<RecordingDevice>(c.type);
        EXPECT_EQ(device->ComparePointsRounded(c.a, c.b), c.equal)
            << "type " << c.type << " (" << c.a.x << "," << c.a.y << ") (" << c.b.x << "," << c.b.y << ")";
    }
}

TEST(DeviceTest, KeepsIdentityAndVersion)
{
    const std::string longId(200, 'x');
    auto device = std::make_shared<RecordingDevice>(Device::Mirava, longId.c_str());
    // An id of 200 characters is kept as its first 127 rather than rejected.
    EXPECT_EQ(std::string(device->GetDeviceID()), longId.substr(0, 127));
    EXPECT_EQ(device->GetDeviceType(), Device::Mirava);

    device->SetHardwareVersion(0x163);
    // Only the low byte is kept, so 0x163 reads back as 0x63.
    EXPECT_EQ(device->GetHardwareVersion(), 0x63);
    device->SetDeviceIndex(4);
    EXPECT_EQ(device->GetDeviceIndex(), 4);
}

TEST(DeviceTest, CancelHandshakeMarksItCancelled)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa);
    // Cancelling both ends the active handshake and raises the cancelled flag, which stays raised
    // until it is cleared explicitly.
    device->CancelHandshake();
    EXPECT_FALSE(device->GetHandshakeActive());
    EXPECT_TRUE(device->GetHandshakeCancelled());
    device->ClearHandshakeCancelled();
    EXPECT_FALSE(device->GetHandshakeCancelled());
}

// The services hand out clients they remember.
class ServiceClientTest : public ::testing::Test {
protected:
    ServiceClientTest()
    {
        // Every server the factory makes is also stored in m_made, so the test can count the
        // calls; that stored copy adds one to each use_count.
        m_services.makeServer = [this] {
            ServiceEndpoint endpoint;
            endpoint.host = "service.example";
            endpoint.https = true;
            m_made.push_back(std::make_shared<MacServer>(endpoint));
            return m_made.back();
        };
    }

    DriverServices m_services;
    std::vector<std::shared_ptr<Server>> m_made;
};

TEST_F(ServiceClientTest, EveryDriverOwnsAServiceClientOfItsOwn)
{
    auto cutter = MakeVexaDevice("usb_0403_6001_A", m_services);
    auto second = MakeVexaDevice("usb_0403_6001_B", m_services);
    // Two devices must each call the factory once, not share a single server.
    ASSERT_EQ(m_made.size(), 2u);
    EXPECT_NE(m_made[0], m_made[1]);
    // Each driver holds its client for its life, and only its own.
    EXPECT_EQ(m_made[0].use_count(), 2);
    EXPECT_EQ(m_made[1].use_count(), 2);
    // Dropping the first device leaves only the test's own reference to its server (count 1),
    // while the second server stays at 2.
    cutter.reset();
    EXPECT_EQ(m_made[0].use_count(), 1);
    EXPECT_EQ(m_made[1].use_count(), 2);
}

TEST(DeviceTest, SignalsCarryTheSenderAndIndex)
{
    auto device = std::make_shared<RecordingDevice>(Device::Vexa, "usb_0403_6001_A1");
    device->SetDeviceIndex(5);
    std::shared_ptr<Device> sender;
    int index = -1;
    // The slot writes to locals captured by reference; they are read only after the job has ended
    // and the cut thread has stopped.
    device->m_dataReadSignal.connect([&](std::shared_ptr<Device> from, int deviceIndex, unsigned char*, int) {
        sender = from;
        index = deviceIndex;
    });
    const std::string text = "M1 1";
    // Processing this short command raises m_dataReadSignal, which must carry the device's own
    // shared_ptr and the index 5 set above.
    device->ProcessDrawCommand(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    ASSERT_TRUE(device->WaitForJobEnds(1));
    device->StopCutThread();
    EXPECT_EQ(sender, device);
    EXPECT_EQ(index, 5);
}

}  // namespace
