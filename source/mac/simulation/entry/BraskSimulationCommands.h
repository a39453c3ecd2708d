#pragma once

#include "mac/simulation/SimulationCommands.h"

#include <memory>
#include <mutex>
#include <string>

class FakeBus;
class SimulationMode;
class BraskSimulator;

// The control-channel commands of a simulated second-generation cutter (one at a time):
//   plug brask [MAJOR MINOR]   plug the cutter as its serial unit (20d3:0009, a pty), answering the
//                              version query with this firmware (default 2 10); "ok" once the
//                              bridge has seen it
//   plug brask hid             plug a cutter found in its boot loader (HID unit 20d3:0008)
//   unplug brask               pull its plug in either personality (a running transfer fails)
//   brask-state                "ok serial|bootloader|unplugged": where the cutter is now
//   brask-record               "ok N", then N lines "TYPE X Y secure|plain" of the cut commands the
//                              cutter received, in order (secure: inside the secure envelope)
//   brask-svg PATH             write those cut commands as an SVG picture
//   brask-image                "ok SIZE SHA256" of the last firmware image its boot loader took in
//                              whole and started, "ok none" before any
//   brask-zero-blocks N        the next N command packets are answered by zero bytes (the
//                              machine's request for a new handshake) and not acted on
//   brask-busy N               the next N status queries report the cutter busy
//   brask-refuse-cuts on|off   cut packets are recorded but refused
//   brask-silent on|off        the cutter reads everything and answers nothing
// A firmware upgrade takes the cutter from serial to boot loader and back; its record, image and
// switches stay across that and stay readable after an unplug, until the next plug.
//
// This file is built into the bridge program only: the simulator it drives uses OpenSSL.
class BraskSimulationCommands {
public:
    static void AddTo(SimulationMode& mode);

    explicit BraskSimulationCommands(std::shared_ptr<FakeBus> bus);

private:
    using Arguments = SimulationCommands::Arguments;

    std::string Plug(const Arguments& arguments);
    std::string Unplug(const Arguments& arguments);
    std::string State(const Arguments& arguments);
    std::string Record(const Arguments& arguments);
    std::string Handshakes(const Arguments& arguments);
    std::string Svg(const Arguments& arguments);
    std::string Image(const Arguments& arguments);
    std::string ZeroBlocks(const Arguments& arguments);
    std::string Busy(const Arguments& arguments);
    std::string RefuseCuts(const Arguments& arguments);
    std::string Silent(const Arguments& arguments);
    // The current or last cutter; null before the first plug.
    std::shared_ptr<BraskSimulator> Cutter();

    const std::shared_ptr<FakeBus> m_bus;

    std::mutex m_mutex;  // guards the members below
    std::shared_ptr<BraskSimulator> m_cutter;
    bool m_plugged = false;
};
