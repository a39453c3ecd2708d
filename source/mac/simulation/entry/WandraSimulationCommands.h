#pragma once

#include "mac/simulation/SimulationCommands.h"

#include <memory>
#include <mutex>
#include <string>

class FakeBus;
class SimulationMode;
class WandraFaults;
class FileStore;
class WandraSimulator;

// The control-channel commands of a simulated handheld designer (one at a time):
//   plug wandra cdc|hid [SERIAL]   plug the designer as a USB CDC unit (20d3:000c, a pty) or a USB
//                                  HID unit (20d3:0001); "ok" once the bridge has seen it
//   unplug wandra                  pull its plug (a running transfer fails)
//   wandra-files                   "ok N", then N lines "NAME SIZE SHA256" of the files it holds
//   wandra-drop-packet N           the next get leaves out its N-th data packet once (0: off)
//   wandra-repeat-packet N         the next get sends its N-th data packet twice (0: off)
//   wandra-version N               the number its version request is answered with (default 191)
// The designer's files and switches survive an unplug: the next plug is the same unit again.
//
// This file is built into the bridge program only: the simulator it drives uses OpenSSL.
class WandraSimulationCommands {
public:
    static void AddTo(SimulationMode& mode);

    explicit WandraSimulationCommands(std::shared_ptr<FakeBus> bus);

private:
    using Arguments = SimulationCommands::Arguments;

    std::string Plug(const Arguments& arguments);
    std::string Unplug(const Arguments& arguments);
    std::string Files(const Arguments& arguments);
    std::string DropPacket(const Arguments& arguments);
    std::string RepeatPacket(const Arguments& arguments);
    std::string Version(const Arguments& arguments);

    const std::shared_ptr<FakeBus> m_bus;
    const std::shared_ptr<FileStore> m_files;
    const std::shared_ptr<WandraFaults> m_faults;

    std::mutex m_mutex;  // guards the designer
    std::shared_ptr<WandraSimulator> m_designer;
};
