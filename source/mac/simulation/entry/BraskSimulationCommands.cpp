/*
 * Exposes one simulated second-generation cutter on the control channel. AddTo creates one shared
 * BraskSimulationCommands over the mode's fake bus and hands AddAll each command name with its
 * member function. Plug and Unplug change the plugged flag and the current simulator under the
 * mutex, then wait for the bus to settle. The query and fault commands reach the last cutter
 * through Cutter(), so they keep working on it after an unplug.
 */
#include "mac/simulation/entry/BraskSimulationCommands.h"

#include "mac/simulation/entry/SimulatorCommands.h"

#include "BraskImageDigest.h"
#include "BraskSimulator.h"

#include "platform/fake/FakeBus.h"
#include "mac/simulation/SimulationMode.h"

using namespace simulatorcommands;

namespace {

const char* StateName(BraskSimulator::Personality personality)
{
    // Every personality is a case, and none of them returns for Unplugged. Both Unplugged and any
    // value outside the enum reach the final return.
    switch (personality) {
    case BraskSimulator::Personality::Serial:
        return "serial";
    case BraskSimulator::Personality::BootLoader:
        return "bootloader";
    case BraskSimulator::Personality::Unplugged:
        break;
    }
    return "unplugged";
}

}  // namespace

void BraskSimulationCommands::AddTo(SimulationMode& mode)
{
    AddAll(mode.Commands(), std::make_shared<BraskSimulationCommands>(mode.Bus()),
           {
               {"plug brask", &BraskSimulationCommands::Plug},
               {"unplug brask", &BraskSimulationCommands::Unplug},
               {"brask-state", &BraskSimulationCommands::State},
               {"brask-record", &BraskSimulationCommands::Record},
               {"brask-handshakes", &BraskSimulationCommands::Handshakes},
               {"brask-svg", &BraskSimulationCommands::Svg},
               {"brask-image", &BraskSimulationCommands::Image},
               {"brask-zero-blocks", &BraskSimulationCommands::ZeroBlocks},
               {"brask-busy", &BraskSimulationCommands::Busy},
               {"brask-refuse-cuts", &BraskSimulationCommands::RefuseCuts},
               {"brask-silent", &BraskSimulationCommands::Silent},
           });
}

BraskSimulationCommands::BraskSimulationCommands(std::shared_ptr<FakeBus> bus) : m_bus(std::move(bus)) {}

std::shared_ptr<BraskSimulator> BraskSimulationCommands::Cutter()
{
    // Copying the pointer under the lock lets callers use the cutter after the lock is released.
    // It also keeps the cutter alive if a later plug replaces m_cutter.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cutter;
}

std::string BraskSimulationCommands::Plug(const Arguments& arguments)
{
    const std::string usage = "usage: plug brask [MAJOR MINOR] | plug brask hid";
    auto start = BraskSimulator::Personality::Serial;
    // The version stays at its default unless two numbers are given; the hid form keeps the
    // default and starts the cutter in its boot loader.
    BraskMachine::Version version;
    if (arguments.size() == 1 && arguments[0] == "hid") {
        start = BraskSimulator::Personality::BootLoader;
    } else if (arguments.size() == 2) {
        long major = 0;
        long minor = 0;
        // "plug brask 3 1" sets major 3 and minor 1. Any other word count besides none, one "hid",
        // or two numbers gets the usage error.
        if (!ParseNumber(arguments[0], 255, major) || !ParseNumber(arguments[1], 255, minor))
            return Error(usage);
        version.major = static_cast<uint8_t>(major);
        version.minor = static_cast<uint8_t>(minor);
    } else if (!arguments.empty()) {
        return Error(usage);
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // m_plugged, not m_cutter, decides this. The last cutter stays in m_cutter after an unplug so
    // its record can still be read.
    if (m_plugged)
        return Error("a second-generation cutter is plugged already");
    auto cutter = BraskSimulator::Plug(m_bus, start, version);
    // On failure, m_cutter still holds the previous cutter and m_plugged stays false.
    if (!cutter)
        return Error("cannot make the cutter's serial line");
    m_cutter = std::move(cutter);
    m_plugged = true;
    // "ok" means the bridge has seen the unit arrive.
    m_bus->Settle();
    return kOk;
}

std::string BraskSimulationCommands::Unplug(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: unplug brask");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged)
        return Error("no second-generation cutter is plugged");
    // The simulator is unplugged but kept, so later queries and switches act on it until the next
    // plug.
    m_cutter->Unplug();
    m_plugged = false;
    m_bus->Settle();
    return kOk;
}

std::string BraskSimulationCommands::State(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: brask-state");
    const auto cutter = Cutter();
    // Before any plug there is no cutter, and the answer is "ok unplugged". Afterwards the
    // simulator's own personality is reported, for example "ok bootloader" for a cutter plugged
    // with hid.
    return kOk + " " + StateName(cutter ? cutter->Current() : BraskSimulator::Personality::Unplugged);
}

std::string BraskSimulationCommands::Record(const Arguments& arguments)
{
    return CutRecordAnswer("brask-record", arguments, Cutter(), "no second-generation cutter was plugged");
}

std::string BraskSimulationCommands::Handshakes(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: brask-handshakes");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no second-generation cutter was plugged");
    // Answers "ok" followed by the handshake count taken from the cutter's record.
    return kOk + " " + std::to_string(cutter->Record().Handshakes());
}

std::string BraskSimulationCommands::Svg(const Arguments& arguments)
{
    return CutSvgAnswer("brask-svg", arguments, Cutter(), "no second-generation cutter was plugged");
}

std::string BraskSimulationCommands::Image(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: brask-image");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no second-generation cutter was plugged");
    const auto image = cutter->LastFirmwareImage();
    // Until the boot loader has taken in and started a whole image, the answer is "ok none".
    if (!image)
        return kOk + " none";
    // Gives the size in bytes and the SHA-256 in hex: a 4096-byte image answers "ok 4096 "
    // followed by 64 hex digits.
    return kOk + " " + std::to_string(image->size()) + " " + BraskImageDigest::Sha256Hex(*image);
}

std::string BraskSimulationCommands::ZeroBlocks(const Arguments& arguments)
{
    int count = 0;
    if (!ParseCount(arguments, count))
        return Error("usage: brask-zero-blocks N");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no second-generation cutter was plugged");
    // Counts go to the cutter's fault settings even while it is unplugged, since Cutter() does not
    // look at m_plugged.
    cutter->Faults().SendZeroBlocks(count);
    return kOk;
}

std::string BraskSimulationCommands::Busy(const Arguments& arguments)
{
    int count = 0;
    if (!ParseCount(arguments, count))
        return Error("usage: brask-busy N");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no second-generation cutter was plugged");
    cutter->Faults().ReportBusy(count);
    return kOk;
}

std::string BraskSimulationCommands::RefuseCuts(const Arguments& arguments)
{
    bool on = false;
    if (!ParseSwitch(arguments, on))
        return Error("usage: brask-refuse-cuts on|off");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no second-generation cutter was plugged");
    // A switch set here stays on this cutter until it is changed, or until the next plug replaces
    // the cutter.
    cutter->Faults().SetRefuseCuts(on);
    return kOk;
}

std::string BraskSimulationCommands::Silent(const Arguments& arguments)
{
    bool on = false;
    if (!ParseSwitch(arguments, on))
        return Error("usage: brask-silent on|off");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no second-generation cutter was plugged");
    cutter->Faults().SetSilent(on);
    return kOk;
}
