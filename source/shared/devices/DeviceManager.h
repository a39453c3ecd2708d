#pragma once

#include "shared/common/Sharable.h"
#include "shared/devices/Device.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class DeviceDetector;
class DriverFactory;
class MachineFamily;

// The registry of every machine seen during the run; a machine's index in it names the machine for
// the whole run (the list only grows, and a machine that comes back gets its old entry). It owns
// the detectors it is given, turns their reports into driver objects (made by the driver factory),
// opens and initialises the machines, routes the client's device messages to the addressed machine
// and reports what the machines say through its signals. What differs between machine families it
// asks the machine's family.
class DeviceManager : public Sharable<DeviceManager> {
public:
    using Pointer = std::shared_ptr<DeviceManager>;

    // The identifier of the one machine reached over the network.
    static constexpr const char* kSocketDeviceId = "tcpip_0005";

    // Connects the detectors' reports to this manager; they watch nothing until StartDetectors.
    // Drivers come from the factory.
    DeviceManager(std::shared_ptr<DriverFactory> factory, std::vector<std::shared_ptr<DeviceDetector>> detectors);
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Starts the detectors' watches in list order. Machines attached already are reported at once, on the
    // watches' threads, so connect to the signals below first.
    void StartDetectors();
    // Stops the detectors' watches in the reverse order of their start and waits for their
    // threads: a report in flight (a machine being opened and initialised) has ended when it
    // returns, and no later report comes. Call it before the owner of the signals' slots goes;
    // never from a detector's thread.
    void StopDetectors();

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
    // The last machine start-up in progress has ended: messages held back may go now.
    boost::signals2::signal<void()> m_busyEndedSignal;

    // Detector reports.
    void DeviceAdded(char* deviceId, Device::DeviceType type);
    void DeviceRemoved(char* deviceId, Device::DeviceType type);

    // Registers (or finds again), opens and initialises a machine; see the source for the steps.
    void AddDevice(const char* deviceId, Device::DeviceType type, bool isSocket, unsigned long address);
    // Registers a machine reached over the network at an IPv4 address (as a 32-bit number).
    void AddSocketDevice(unsigned long address, Device::DeviceType type);
    // Reports an announced network machine gone: reasons 2 and 3 are reported negated, any other
    // reason with the machine's index.
    void RemoveSocketDevice(int deviceIndex, int reason);

    // Index of the first machine with this identifier, or -1.
    int GetDevice(const char* deviceId) const;
    // The machine at that index, or an empty pointer.
    std::shared_ptr<Device> GetDevice(int deviceIndex) const;
    int DeviceCount() const;
    // Iteration with one shared cursor: callers must not iterate concurrently.
    std::shared_ptr<Device> GetFirstDevice();
    std::shared_ptr<Device> GetNextDevice();

    // True while a machine is being initialised; the handler holds queued messages back meanwhile.
    // Several machines may start up at once: the manager is busy until the last one is done.
    bool DeviceBusy() const { return m_busyCount > 0; }
    void SetReadyToAccept(bool ready) { m_readyToAccept = ready; }
    bool ReadyToAccept() const { return m_readyToAccept; }

    // Asks the detectors to look for machines; true when one reported a machine at once.
    bool QueryForDevices(bool force);
    // Routes a client message (without its device-index byte) to the machine at that index.
    void ProcessMessage(int deviceIndex, unsigned char* data, int length, bool internal);
    // True when a serial cutter of either generation holds its firmware-upgrade lock.
    bool FirmwareUpdateInProcess();
    // Closes every machine; none leaves the registry.
    void CloseAllDevices();
    // A new client session begins: machines whose secure link belongs to the previous session set
    // it up again at their next start-up.
    void ForgetSecureSessions();

    // Machine signals.
    void DataRead(std::shared_ptr<Device> device, int deviceIndex, unsigned char* data, int length);
    void DeviceDeviceAdded(std::shared_ptr<Device> device, int deviceIndex, int status);
    void DeviceDeviceRemoved(std::shared_ptr<Device> device, int deviceIndex);
    void InternalCommand(std::shared_ptr<Device> device, unsigned char* data, int length);
    void CutRestart(std::shared_ptr<Device> device, int deviceIndex);

private:
    // Counts one machine start-up in DeviceBusy for as long as it lives.
    class BusyWhileStarting {
    public:
        explicit BusyWhileStarting(DeviceManager& manager);
        ~BusyWhileStarting();
        BusyWhileStarting(const BusyWhileStarting&) = delete;
        BusyWhileStarting& operator=(const BusyWhileStarting&) = delete;

    private:
        DeviceManager& m_manager;
    };

    // Makes the family's driver, applies the family's registration defaults and appends it; -1 when
    // the family has no driver.
    int RegisterDevice(const char* deviceId, Device::DeviceType type, const MachineFamily& family);
    void ConnectDevice(const std::shared_ptr<Device>& device);
    // The end of AddDevice: the machine is initialised when the client is ready, else announced if open.
    void InitializeOrAnnounce(const std::shared_ptr<Device>& device, int index);
    void ReportRemoved(int value);
    // The detector that watches the family, or null.
    std::shared_ptr<DeviceDetector> DetectorOf(const MachineFamily& family) const;

    std::shared_ptr<DriverFactory> m_factory;
    // Guards the list and the cursor only; no machine operation runs under it.
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Device>> m_devices;
    int m_cursor = 0;
    std::atomic<bool> m_readyToAccept{false};
    std::atomic<int> m_busyCount{0};
    // Last, so that they stop (and no report arrives) before anything else goes.
    std::vector<std::shared_ptr<DeviceDetector>> m_detectors;
    // The detectors' reports to this manager; first to go, for a detector that outlives it.
    std::vector<boost::signals2::scoped_connection> m_reportConnections;
};
