#pragma once

#include "RecordingSleeper.h"
#include "ServiceSimulator.h"
#include "VexaSimulator.h"

#include "shared/devices/DriverServices.h"
#include "shared/families/vexa/VexaDevice.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A serial cutter driver wired to a simulated machine (behind the fake FTDI library) and the
// simulated web service, with the development settings and credentials, and a record of what the
// driver reported: bytes for the client, announcements and internal commands.
class VexaBench {
public:
    using Bytes = std::vector<unsigned char>;

    // sleeperFactor scales every protocol pause and time-out (1 is the machine's real pacing); the
    // default leaves the web-service calls 200 ms, enough for a loaded machine.
    explicit VexaBench(double sleeperFactor = 0.02, VexaMachine::Version version = {20, 3, 0});
    ~VexaBench();
    VexaBench(const VexaBench&) = delete;
    VexaBench& operator=(const VexaBench&) = delete;

    VexaDevice& Device() { return *m_device; }
    std::shared_ptr<VexaDevice> DevicePtr() { return m_device; }
    VexaSimulator& Cutter() { return *m_cutter; }
    ServiceSimulator& Service() { return *m_service; }
    FakeFtdiLibrary& Ftdi() { return *m_ftdi; }
    RecordingSleeper& Sleeper() { return *m_sleeper; }
    const VexaSimConfig& Config() const { return m_config; }
    // The services the driver was made with: a client of the simulated service per driver, and the
    // session's credentials.
    const DriverServices& Services() const { return m_services; }

    // Opens the machine and completes the secure handshake the way the handler would; false when
    // it did not complete.
    bool OpenSecure();

    std::vector<Bytes> Reports() const;
    std::vector<std::pair<int, int>> Announcements() const;  // (device index, status)
    std::vector<Bytes> InternalCommands() const;
    void ClearReports();
    // Waits until the reports satisfy the condition; false after the time.
    bool WaitForReports(const std::function<bool(const std::vector<Bytes>&)>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Waits until this many internal commands were sent; false after the time.
    bool WaitForInternalCommands(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // The client's draw message for a path text.
    static Bytes DrawMessage(const std::string& path);

private:
    std::shared_ptr<RecordingSleeper> m_sleeper;
    std::shared_ptr<FakeFtdiLibrary> m_ftdi;
    VexaSimConfig m_config;
    std::shared_ptr<VexaSimulator> m_cutter;
    std::unique_ptr<ServiceSimulator> m_service;
    DriverServices m_services;
    std::shared_ptr<VexaDevice> m_device;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Bytes> m_reports;
    std::vector<std::pair<int, int>> m_announcements;
    std::vector<Bytes> m_internalCommands;
};
