#include <gtest/gtest.h>

#include <future>

#include <ftdi.h>

#include "platform/linux/FtdiContext.h"
#include "platform/linux/LibusbDeviceAccess.h"
#include "platform/linux/LinuxHidAccess.h"
#include "platform/linux/LinuxHidWatchService.h"
#include "platform/linux/LinuxSerialPortLookup.h"
#include "platform/linux/LinuxUsbWatchService.h"

// The Linux services against the machine's real udev, USB and HID state. No machine of these ids
// is ever attached here (and CI has neither udevd nor USB devices), so every answer is "nothing";
// what is tested is that enumeration, monitor set-up and stopping run cleanly.
namespace {

constexpr int kNoVendor = 0xFFFF;
constexpr int kNoProduct = 0xFFFE;

bool RunsThrough(const std::shared_ptr<RunLoop>& loop)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    loop->Post([done] { done->set_value(); });
    return finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

template <class Service, class Start>
void ExpectQuietWatch(Start start)
{
    Service service;
    std::atomic<int> reports{0};
    DeviceWatchHandlers handlers;
    handlers.arrived = [&](const std::vector<UsbDeviceInfo>&) { ++reports; };
    handlers.departed = [&](const std::vector<UsbDeviceInfo>&) { ++reports; };
    auto watch = start(service, std::move(handlers));
    ASSERT_TRUE(watch);
    // Posted tasks run once the enumeration is done and the loop runs.
    ASSERT_TRUE(RunsThrough(watch->Loop()));
    watch.reset();  // stops the thread blocked in poll()
    EXPECT_EQ(reports.load(), 0);
}

TEST(LinuxUdev, UsbWatchWithNothingMatchingReportsNothingAndStops)
{
    ExpectQuietWatch<LinuxUsbWatchService>([](LinuxUsbWatchService& s, DeviceWatchHandlers h) {
        return s.StartUsbWatch(kNoVendor, kNoProduct, std::move(h));
    });
}

TEST(LinuxUdev, HidWatchWithNothingMatchingReportsNothingAndStops)
{
    ExpectQuietWatch<LinuxHidWatchService>([](LinuxHidWatchService& s, DeviceWatchHandlers h) {
        return s.StartHidWatch(kNoVendor, kNoProduct, std::move(h));
    });
}

TEST(LinuxUdev, SerialLookupFindsNoPortForAnUnknownProduct)
{
    EXPECT_TRUE(LinuxSerialPortLookup().FindSerialPorts(kNoProduct).empty());
}

TEST(LinuxUsb, OpenCheckOfAMissingUnitFails)
{
    UsbDeviceInfo missing;
    missing.vendorId = kNoVendor;
    missing.productId = kNoProduct;
    missing.busNumber = 255;
    missing.deviceAddress = 255;
    EXPECT_EQ(LibusbDeviceAccess().TryOpenExclusive(missing), UsbOpenResult::Failed);
}

TEST(LinuxHid, NothingToListOrOpen)
{
    auto access = std::make_shared<LinuxHidAccess>();
    EXPECT_TRUE(access->Enumerate(kNoVendor, kNoProduct).empty());
    EXPECT_EQ(access->Open("/dev/hidraw-does-not-exist", nullptr), nullptr);
}

// libftdi's default mode detaches the kernel's serial driver on open and never attaches it again,
// so the machine's tty would stay gone after the bridge closes the converter.
TEST(LinuxFtdi, ConvertersAreOpenedInTheModeThatGivesTheKernelDriverBack)
{
    const FtdiContextPtr context = NewFtdiContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->module_detach_mode, AUTO_DETACH_REATACH_SIO_MODULE);
}

}  // namespace
