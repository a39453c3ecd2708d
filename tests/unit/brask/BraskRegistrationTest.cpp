/*
 * Checks that the device manager, given the registered family drivers and no detectors, keeps one
 * cutter driver for one identifier while the machine moves from its boot loader to its serial
 * unit. Protocol waits are scaled to zero for the run and set back to 1.0 at the end. Adding the
 * identifier as BraskHid yields a driver that reports Brask, is in HID mode and has the boot
 * loader open. After removal, unplugging and plugging the serial unit, adding it as Brask returns
 * that same driver, now out of HID mode, and its writes reach the serial unit.
 */
#include "shared/families/brask/MacBraskDevice.h"

#include "platform/Sleeper.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/fake/FakeSerialUnit.h"
#include "shared/devices/DeviceManager.h"
#include "shared/devices/DriverFactory.h"
#include "shared/families/MachineFamilies.h"

#include <gtest/gtest.h>

namespace {

char kIdentifier[] = "usb\\vid_20d3&pid_0009";

// The device manager with the families' own drivers: one cutter driver follows the machine from
// its boot loader (reported as BraskHid) to its serial unit (Brask) under the same identifier.
TEST(BraskRegistrationTest, ManagerMakesOneDriverThatOpensTheUnitOfTheReportedType)
{
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0));
    auto bus = FakeBus::Create();
    bus->InstallAsPlatform();
    auto bootLoader = bus->PlugHid(MacBraskDevice::kVendorId, MacBraskDevice::kBootLoaderProductId);
    auto factory = std::make_shared<DriverFactory>();
    RegisterFamilyDrivers(*factory);
    auto manager = std::make_shared<DeviceManager>(factory, std::vector<std::shared_ptr<DeviceDetector>>{});

    manager->AddDevice(kIdentifier, Device::BraskHid, false, 0);
    const auto device = manager->GetDevice(0);
    auto* driver = dynamic_cast<MacBraskDevice*>(device.get());
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetDeviceType(), Device::Brask);
    EXPECT_TRUE(driver->GetHidMode());
    EXPECT_EQ(driver->GetHardwareVersion(), 99);
    EXPECT_TRUE(driver->GetOpened());
    EXPECT_TRUE(bootLoader->IsOpen());

    manager->DeviceRemoved(kIdentifier, Device::BraskHid);
    bus->UnplugHid(bootLoader);
    auto serial = bus->PlugSerial(MacBraskDevice::kVendorId, MacBraskDevice::kSerialProductId);
    manager->AddDevice(kIdentifier, Device::Brask, false, 0);
    // Index 0 for the identifier and the same pointer at index 0 show that the second AddDevice
    // reused the driver instead of adding another.
    EXPECT_EQ(manager->GetDevice(kIdentifier), 0);
    EXPECT_EQ(manager->GetDevice(0), device);
    EXPECT_FALSE(driver->GetHidMode());
    EXPECT_TRUE(driver->GetOpened());
    unsigned char byte = 0x42;
    EXPECT_EQ(driver->WriteBuffer(&byte, 1), 1);
    EXPECT_EQ(serial->Receive(1, 1000), std::vector<unsigned char>{0x42});

    manager.reset();
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
}

}  // namespace
