#pragma once

#include "shared/devices/Device.h"
#include "shared/devices/detection/DetectorTable.h"

#include <optional>
#include <string>

class DriverFactory;

// How a driver's transport is set up for the unit its detector reported.
enum class TransportMode {
    AsIs,     // the driver keeps what it has
    CdcLine,  // a USB CDC serial line
    Serial,   // the unit's serial presentation (not its HID one)
    Hid,      // the unit's HID presentation
};

// What a family machine's firmware-upgrade lock holds back while it is held.
enum class UpgradeLockEffect {
    None,      // the family has no such lock
    Opening,   // the machine is announced as connected but not opened
    WholeAdd,  // a report of the machine is ignored altogether
};

// What the add announcement ('D') carries.
struct MachineAnnouncement {
    enum class Form {
        Versions,     // hardware version and a two-byte firmware version
        VersionText,  // hardware version and the firmware version as text
    };
    Form form = Form::Versions;
    int reportedType = 0;
    int status = 0;
    int hardwareVersion = 0;
    int major = 0;
    int minor = 0;
    std::string versionText;
};

// What the device manager does with a client message for a machine of the family.
struct MessageRoute {
    enum class Action {
        Deliver,          // to the machine's driver
        AnnounceInstead,  // not delivered: the machine is announced (status 0)
    };
    Action action = Action::Deliver;
    // After delivery, the detector of the family whose driver has this type looks again.
    std::optional<Device::DeviceType> requeryDetectorOf;
};

// How the cutting thread sends a job to the family's machines.
struct CutStyle {
    // A job ends where it started when both coordinates differ by less than 1 (coarse units),
    // else by less than 0.001.
    bool coarsePointComparison = false;
    // The cutter's own five-byte job result precedes the job-end packet.
    bool cutterJobResult = false;
    // Coinciding points of a curve are moved apart before it is sent.
    bool curveNudges = false;
    // The overcut is sent as cut commands closed by an end command, else as end commands only.
    bool overcutAsCutThenEnd = false;
};

// One machine family: what the bridge needs to know of it besides its driver. Each family
// describes itself in its own folder under shared/families/ and is listed once in MachineFamilies;
// the device manager, the announcer and the cutting thread ask the family instead of the type.
class MachineFamily {
public:
    virtual ~MachineFamily() = default;

    // The family's folder name.
    virtual const char* Name() const = 0;
    // The type of the family's driver (what the driver factory is asked for).
    virtual Device::DeviceType DriverType() const = 0;
    // Whether a detector report of this type is a machine of the family.
    virtual bool Reports(Device::DeviceType reported) const { return reported == DriverType(); }
    // The type the client is told in connect notices and announcements.
    virtual int AnnouncedType() const { return DriverType(); }

    // How the family's machines are watched.
    virtual const DetectorTable& Detection() const;
    // Registers the family's driver creator; a family without a driver registers nothing, so its
    // machines are detected but register no driver.
    virtual void RegisterDriver(DriverFactory&) const {}

    // Registration defaults: the hardware version a new driver starts with, and the transport mode
    // of the reported unit (also applied each time the unit is reported again).
    virtual int HardwareVersionAtCreation(Device::DeviceType reported) const = 0;
    virtual TransportMode TransportModeFor(const char*, Device::DeviceType) const { return TransportMode::AsIs; }

    virtual UpgradeLockEffect UpgradeLock() const { return UpgradeLockEffect::None; }
    // The detector of the family is asked to look for machines only while the family's last
    // registered machine is not announced.
    virtual bool QueriedOnlyWhileUnannounced() const { return false; }
    // When the client is ready: whether the driver's Initialize runs (and the driver announces the
    // machine itself when its start-up is done), else the machine is announced at once.
    virtual bool AnnouncesItselfAfterInitialize() const { return false; }
    virtual bool ReachableOverNetwork() const { return false; }
    // Whether a cut job's restart request redoes the machine's handshake.
    virtual bool CutRestartRedoesHandshake() const { return false; }

    // The announcement step: settles on the machine what it is announced with (its hardware
    // version, and a stand-in firmware version the driver keeps from then on when the machine has
    // not told its own; later connect notices and announcements show these) and returns what the
    // announcement carries. May ask the machine for its version.
    virtual MachineAnnouncement SettleAnnouncement(Device& device, int status, bool startedFromSync) const = 0;
    // The route of a client message (without its device-index byte) for a machine of the family.
    virtual MessageRoute Route(const unsigned char*, int, bool) const { return {}; }
    virtual CutStyle Cutting() const { return {}; }
};
