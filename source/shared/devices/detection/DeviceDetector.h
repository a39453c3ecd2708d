#pragma once

#include <boost/signals2/signal.hpp>
#include <memory>
#include <string>
#include <vector>

#include "shared/common/Sharable.h"
#include "shared/devices/Device.h"

class MachineFamily;
class RunLoop;

// Watches the USB bus for one family of machines and reports each arrival and departure as
// (identifier, machine type). Nothing is watched until Start(): connect the signals first, then
// start, and no report (not even those of machines attached before the start) can be missed.
// The signals fire on the watches' own threads.
class DeviceDetector : public Sharable<DeviceDetector> {
public:
    boost::signals2::signal<void(char* deviceId, Device::DeviceType type)> m_addedSignal;
    boost::signals2::signal<void(char* deviceId, Device::DeviceType type)> m_removedSignal;

    virtual ~DeviceDetector() = default;

    // The family whose detector this is (null for a detector of no family).
    const MachineFamily* Family() const { return m_family; }

    virtual bool QueryForDevices(bool force) = 0;
    // Starts every watch of the detector; a second call does nothing.
    virtual void Start() = 0;
    // Stops every watch and waits for its thread, so that no report is in flight once it returns
    // and none comes later. Never call it from a slot of this detector's signals.
    virtual void Stop() = 0;
    // Returns once every watch has handled the bus events it had been handed before the call. Never
    // call it from a slot of this detector's signals.
    void WaitForPendingReports() const;
    // The loops of the started watches, in creation order (null for a watch not started).
    virtual std::vector<std::shared_ptr<RunLoop>> WatchLoops() const = 0;

protected:
    explicit DeviceDetector(const MachineFamily* family) : m_family(family) {}

    void ReportAdded(const std::string& deviceId, Device::DeviceType type);
    void ReportRemoved(const std::string& deviceId, Device::DeviceType type);

private:
    const MachineFamily* const m_family;
};
