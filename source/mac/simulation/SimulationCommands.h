#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DriverFactory;
class FakeBus;

// The commands that plug and unplug simulated machines in a running bridge, one text line each,
// answered "ok" or "error <why>":
//   plug usb VID PID SERIAL         a USB unit (ids in hex) with that serial number
//   unplug usb SERIAL
//   fake-driver TYPE [OPTION...]     drive machines of TYPE (wandra, vexa, mirava, mirava-hid,
//                                    brask) with a simulated driver; options: open-failures N,
//                                    fail-open REASON, version MAJOR MINOR, version-text TEXT,
//                                    read-version TEXT
// A command is named by its first one or two words; Add extends the table.
class SimulationCommands {
public:
    using Arguments = std::vector<std::string>;
    // Returns the answer: "ok", or "error " and the reason.
    using Command = std::function<std::string(const Arguments& arguments)>;

    SimulationCommands(std::shared_ptr<FakeBus> bus, std::shared_ptr<DriverFactory> factory);

    void Add(const std::string& name, Command command);
    std::string Execute(const std::string& line);

private:
    std::string PlugUsb(const Arguments& arguments);
    std::string UnplugUsb(const Arguments& arguments);
    std::string FakeDriver(const Arguments& arguments);

    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<DriverFactory> m_factory;
    std::map<std::string, Command> m_commands;
    std::mutex m_mutex;  // guards the plugged units
    std::map<std::string, std::string> m_usbBySerial;  // serial number -> the bus's key
};
