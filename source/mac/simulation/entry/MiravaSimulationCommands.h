#pragma once

#include "mac/simulation/SimulationCommands.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class FakeBus;
class FileStore;
class MiravaSimFaults;
class MiravaSimRecord;
class MiravaSimWifi;
class MiravaSimulator;
class SimulationMode;

// The control-channel commands of simulated print-and-cut machines (one at a time). A serial unit,
// a HID unit and network machines may run at once; the commands that read or switch one machine
// take an optional last argument MACHINE: "serial", "hid" or a network machine's address, needed
// only when more than one machine runs.
//   plug mirava serial|hid [PID]   plug the machine's serial unit (20d3:0003, 0005 or 0007; default
//                                  3; a pty) or its HID unit (20d3:0002, 0004 or 0006; default 2);
//                                  "ok" once the bridge has seen it
//   unplug mirava [serial|hid]     pull that unit's plug (which one: needed only when both are in)
//   mirava-wifi ADDRESS            start a network machine on a loopback ADDRESS (127.x.y.z), its
//                                  control port 7007 and data port 7008; an error when the ports
//                                  cannot be bound there (try another address)
//   mirava-wifi-stop ADDRESS       stop it: connections end and are refused
//   mirava-busy N                  the next N status requests and cut commands answer busy (3)
//   mirava-error on|off            status requests and cut commands answer error (2)
//   mirava-silent on|off           the machine reads everything and answers nothing
//   mirava-zero-blocks N           the next N answers are zero blocks (a request for a handshake)
//   mirava-other-mode on|off       the machine answers zeros until the parser's mode switch
//   mirava-version TEXT            the version the machine tells (default 3.2.1)
//   mirava-status-text TEXT        network: the whole answer to "*status" (default "#idle")
//   mirava-refuse on|off           network: stop listening (connections are refused) or listen again
//   mirava-close                   network: drop the open connections
//   mirava-record                  "ok N", then N lines "TYPE X Y secure|plain" of the cut commands
//                                  received, in order, coordinates in thousandths
//   mirava-svg PATH                write those cut commands as an SVG picture
//   mirava-commands                "ok N", then the codes of the machine messages received, in order
//   mirava-parser                  "ok N", then the texts of the parser's packets received, in order
//   mirava-pings                   "ok N", then the time of each keep-alive ping in ms since the
//                                  machine was first started or plugged
//   mirava-handshakes              "ok N": secure handshakes completed
//   mirava-files                   "ok N", then N lines "NAME SIZE SHA256" of the files it holds
//   mirava-clear                   empty the record (cuts, codes, pings, parser texts, handshakes)
// A machine's record, files and switches stay across an unplug or stop, until the program ends (the
// record until mirava-clear).
//
// This file is built into the bridge program only: the simulator it drives uses OpenSSL.
class MiravaSimulationCommands {
public:
    static void AddTo(SimulationMode& mode);

    explicit MiravaSimulationCommands(std::shared_ptr<FakeBus> bus);
    ~MiravaSimulationCommands();

private:
    using Arguments = SimulationCommands::Arguments;

    // What one machine keeps across unplugs and stops.
    struct Machine {
        std::shared_ptr<MiravaSimRecord> record;
        std::shared_ptr<MiravaSimFaults> faults;
        std::shared_ptr<FileStore> files;
    };

    std::string Plug(const Arguments& arguments);
    std::string Unplug(const Arguments& arguments);
    std::string StartWifi(const Arguments& arguments);
    std::string StopWifi(const Arguments& arguments);
    std::string Busy(const Arguments& arguments);
    std::string BusyCuts(const Arguments& arguments);
    std::string ErrorStatus(const Arguments& arguments);
    std::string Silent(const Arguments& arguments);
    std::string ZeroBlocks(const Arguments& arguments);
    std::string OtherMode(const Arguments& arguments);
    std::string DropPacket(const Arguments& arguments);
    std::string Version(const Arguments& arguments);
    std::string StatusText(const Arguments& arguments);
    std::string Refuse(const Arguments& arguments);
    std::string Close(const Arguments& arguments);
    std::string Record(const Arguments& arguments);
    std::string Clear(const Arguments& arguments);
    std::string Svg(const Arguments& arguments);
    std::string Commands(const Arguments& arguments);
    std::string Parser(const Arguments& arguments);
    std::string Pings(const Arguments& arguments);
    std::string Handshakes(const Arguments& arguments);
    std::string Files(const Arguments& arguments);

    // The machine the arguments name: `values` arguments first, then an optional MACHINE. Null
    // with `why` set when the arguments do not fit or name no known machine. Under the lock.
    const Machine* Target(const Arguments& arguments, size_t values, std::string& why, std::string* name = nullptr);
    Machine& Known(const std::string& name);
    MiravaSimWifi* RunningWifi(const std::string& name);
    // Runs `act` (machine, its name) under the lock on the machine the arguments name; an empty
    // answer from it means its values did not fit.
    template <class Act>
    std::string On(const Arguments& arguments, size_t values, const std::string& usage, Act act);

    const std::shared_ptr<FakeBus> m_bus;

    std::mutex m_mutex;  // guards the members below
    std::map<std::string, Machine> m_machines;  // "serial", "hid" and network addresses
    std::shared_ptr<MiravaSimulator> m_serial;
    std::shared_ptr<MiravaSimulator> m_hid;
    std::map<std::string, std::unique_ptr<MiravaSimWifi>> m_wifi;
};
