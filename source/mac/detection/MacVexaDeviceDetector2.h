#pragma once

#include <boost/signals2/signal.hpp>
#include <memory>
#include <mutex>

#include "shared/common/Sharable.h"
#include "platform/DeviceWatch.h"

// The USB watch behind the serial cutter detector: FTDI converters (0403:6001) arriving and leaving.
class MacVexaDeviceDetector2 : public Sharable<MacVexaDeviceDetector2> {
public:
    static constexpr int kConverterVendorId = 0x0403;
    static constexpr int kConverterProductId = 0x6001;

    boost::signals2::signal<void(char* deviceId)> m_usbAddedSignal;
    boost::signals2::signal<void(char* deviceId)> m_usbRemovedSignal;

    MacVexaDeviceDetector2() = default;
    ~MacVexaDeviceDetector2();

    // Starts the watch thread (once); devices already attached are reported first.
    void Start();
    void Stop();
    std::shared_ptr<RunLoop> Loop() const;

private:
    void DeviceAddedCallback(const std::vector<UsbDeviceInfo>& units);
    void DeviceRemovedCallback(const std::vector<UsbDeviceInfo>& units);
    void Fire(boost::signals2::signal<void(char*)>& signal);

    mutable std::mutex m_mutex;
    std::unique_ptr<DeviceWatch> m_watch;
    std::shared_ptr<RunLoop> m_loop;
};
