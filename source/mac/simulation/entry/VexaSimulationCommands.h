#pragma once

#include "mac/simulation/SimulationCommands.h"

#include "VexaSimConfig.h"

#include <memory>
#include <mutex>
#include <string>

class FakeBus;
class FakeFtdiLibrary;
class Settings;
class SimulationMode;
class VexaSimulator;

// The control-channel commands of a simulated serial cutter (at most one at a time, as the bridge
// knows one serial cutter):
//   plug vexa [MODEL MAJOR MINOR] [SERIAL]   attach a cutter (default 20 3 0, VX000001) to the fake
//                                            FTDI library and plug its converter 0403:6001 on the
//                                            bus; "ok" once the bridge has handled the plug
//   unplug vexa                              pull the cutter's plug (a running transfer fails)
//   vexa-record                              "ok N", then N lines "TYPE X Y secure|plain" of the cut
//                                            commands the cutter deciphered, in order (secure: it
//                                            came inside the secure envelope)
//   vexa-record-clear                        empty that record and hand its memory back, so that
//                                            the bridge's memory can be measured after long jobs
//   vexa-unplug-after-cuts N                 the cutter's line goes dead right after its N-th cut
//                                            command from now on (0: off), as a cable pulled
//                                            mid-job; "unplug vexa" then removes the converter
//   vexa-svg PATH                            write those cut commands as an SVG picture
//   vexa-bootloader                          the cutter restarts into its boot loader
//   vexa-probe-answer none|BYTE              the boot loader's answer to the bridge's probe (hex)
//   vexa-silent-at-record N                  the boot loader leaves its N-th firmware record (from
//                                            0) unanswered, so that an upgrade waits there
//   vexa-upgrade-version MAJOR MINOR         the version the cutter reports after new firmware
//   vexa-firmware                            "ok N", then N lines: the length of each firmware
//                                            record the boot loader accepted
// The last cutter's record stays readable after it was unplugged, until the next plug.
//
// This file is built into the bridge program only: the simulator library it drives uses OpenSSL,
// which the bridge's own code does not.
class VexaSimulationCommands : public std::enable_shared_from_this<VexaSimulationCommands> {
public:
    // Adds the commands to the mode's table; false, with the reason, when the cut-cipher keys the
    // simulated cutter shares with the bridge cannot be read from the settings.
    static bool AddTo(SimulationMode& mode, const Settings& settings, std::string& error);

    VexaSimulationCommands(std::shared_ptr<FakeBus> bus, std::shared_ptr<FakeFtdiLibrary> ftdi, VexaSimConfig base);

private:
    using Arguments = SimulationCommands::Arguments;

    std::string Plug(const Arguments& arguments);
    std::string Unplug(const Arguments& arguments);
    std::string Record(const Arguments& arguments);
    std::string ClearRecord(const Arguments& arguments);
    std::string Svg(const Arguments& arguments);
    std::string UnplugAfterCuts(const Arguments& arguments);
    std::string BootLoader(const Arguments& arguments);
    std::string ProbeAnswer(const Arguments& arguments);
    std::string SilentAtRecord(const Arguments& arguments);
    std::string UpgradeVersion(const Arguments& arguments);
    std::string Firmware(const Arguments& arguments);
    // The current or last cutter; null before the first plug.
    std::shared_ptr<VexaSimulator> Cutter();

    const std::shared_ptr<FakeBus> m_bus;
    const std::shared_ptr<FakeFtdiLibrary> m_ftdi;
    const VexaSimConfig m_base;

    std::mutex m_mutex;  // guards the members below
    std::shared_ptr<VexaSimulator> m_cutter;
    std::string m_syspath;  // the plugged converter's key on the bus; empty when unplugged
};
