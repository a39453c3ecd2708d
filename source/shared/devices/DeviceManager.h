#pragma once

#include "common/Sharable.h"
#include "devices/Device.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The registry of every machine seen during the run; a machine's index in it names the machine for
// the whole run. It routes the client's device messages to the addressed machine and reports what
// the machines say through its signals. The registry starts empty; detectors and drivers register
// machines as they appear.
class DeviceManager : public Sharable<DeviceManager> {
public:
    using Pointer = std::shared_ptr<DeviceManager>;

    DeviceManager() = default;
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // A machine was connected and is about to be opened.
    boost::signals2::signal<void(Pointer, int deviceIndex)> m_usbConnectAddedSignal;
    // A machine is ready to be announced to the client with the given status.
    boost::signals2::signal<void(Pointer, int deviceIndex, int status)> m_deviceAddedSignal;
    // A machine is gone (or, for a failed network connection, the negated failure code).
    boost::signals2::signal<void(Pointer, int deviceIndex)> m_deviceRemovedSignal;
    // Bytes from a machine for the client.
    boost::signals2::signal<void(Pointer, int deviceIndex, unsigned char* data, int length)> m_dataReadSignal;
    // A command a machine queues for the handler.
    boost::signals2::signal<void(Pointer, unsigned char* data, int length)> m_internalCommandSignal;

    // The machine at that index, or an empty pointer.
    std::shared_ptr<Device> GetDevice(int deviceIndex) const;
    int DeviceCount() const;

    // True while a machine is being initialised; the handler holds queued messages back meanwhile.
    bool DeviceBusy() const { return m_busy; }
    void SetReadyToAccept(bool ready) { m_readyToAccept = ready; }
    bool ReadyToAccept() const { return m_readyToAccept; }

    // Asks the detectors to look for machines; true when one reported a machine at once.
    bool QueryForDevices(bool force);
    // Routes a client message (without its device-index byte) to the machine at that index.
    void ProcessMessage(int deviceIndex, unsigned char* data, int length, bool internal);
    // Registers a machine reached over the network at an IPv4 address (as a 32-bit number).
    void AddSocketDevice(unsigned long address, Device::DeviceType type);
    // Reports a network machine gone.
    void RemoveSocketDevice(int deviceIndex, int reason);
    // Closes every machine; none leaves the registry.
    void CloseAllDevices();

private:
    // Guards the list only; no machine operation runs under it.
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Device>> m_devices;
    std::atomic<bool> m_readyToAccept{false};
    std::atomic<bool> m_busy{false};
};
