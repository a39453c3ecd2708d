/*
 * Watches USB for converters with the vendor and product ids in the header and fires the added or
 * removed signal with the fixed id "Vexa". m_mutex guards the watch and loop pointers.
 */
#include "mac/detection/MacVexaDeviceDetector2.h"

#include "platform/Platform.h"
#include "platform/UsbWatchService.h"

MacVexaDeviceDetector2::~MacVexaDeviceDetector2() { Stop(); }

void MacVexaDeviceDetector2::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto service = Platform::Get<UsbWatchService>();
    // A second Start, or no USB service, leaves things as they are.
    if (m_loop || !service)
        return;
    DeviceWatchHandlers handlers;
    handlers.arrived = [this](const std::vector<UsbDeviceInfo>& units) { DeviceAddedCallback(units); };
    handlers.departed = [this](const std::vector<UsbDeviceInfo>& units) { DeviceRemovedCallback(units); };
    m_watch = service->StartUsbWatch(kConverterVendorId, kConverterProductId, std::move(handlers));
    m_loop = m_watch->Loop();
}

void MacVexaDeviceDetector2::Stop()
{
    std::unique_ptr<DeviceWatch> watch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock but destroyed after it is released, so Loop() callers are not
        // kept waiting on the teardown.
        watch = std::move(m_watch);
    }
    watch.reset();
}

std::shared_ptr<RunLoop> MacVexaDeviceDetector2::Loop() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loop;
}

void MacVexaDeviceDetector2::Fire(boost::signals2::signal<void(char*)>& signal)
{
    // A writable copy, since the signal takes a non-const char*.
    char id[] = "Vexa";
    signal(id);
}

void MacVexaDeviceDetector2::DeviceAddedCallback(const std::vector<UsbDeviceInfo>& units)
{
    // One added signal per matching unit: a batch of two converters fires it twice.
    for (const auto& unit : units)
        if (unit.vendorId == kConverterVendorId && unit.productId == kConverterProductId)
            Fire(m_usbAddedSignal);
}

void MacVexaDeviceDetector2::DeviceRemovedCallback(const std::vector<UsbDeviceInfo>& units)
{
    // Any converter with these ids leaving is taken as the cutter leaving.
    if (!units.empty())
        Fire(m_usbRemovedSignal);
}
