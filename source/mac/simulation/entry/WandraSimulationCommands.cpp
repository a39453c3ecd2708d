/*
 * Registers six designer commands in the mode's table, each bound by AddAll to one shared instance
 * of this class. Plug builds a WandraSimulator on the bus from the file store and fault switches
 * made in the constructor, and Unplug drops it. Both take the mutex and settle the bus before
 * answering. The file and fault commands skip the lock and act on those shared objects directly,
 * so they work with or without a designer plugged.
 */
#include "mac/simulation/entry/WandraSimulationCommands.h"

#include "mac/simulation/entry/SimulatorCommands.h"

#include "WandraSimulator.h"

#include "platform/fake/FakeBus.h"
#include "mac/simulation/SimulationMode.h"

using namespace simulatorcommands;

void WandraSimulationCommands::AddTo(SimulationMode& mode)
{
    AddAll(mode.Commands(), std::make_shared<WandraSimulationCommands>(mode.Bus()),
           {
               {"plug wandra", &WandraSimulationCommands::Plug},
               {"unplug wandra", &WandraSimulationCommands::Unplug},
               {"wandra-files", &WandraSimulationCommands::Files},
               {"wandra-drop-packet", &WandraSimulationCommands::DropPacket},
               {"wandra-repeat-packet", &WandraSimulationCommands::RepeatPacket},
               {"wandra-version", &WandraSimulationCommands::Version},
           });
}

// Made once per command set and handed to every plug, so files and fault switches outlast an
// unplug.
WandraSimulationCommands::WandraSimulationCommands(std::shared_ptr<FakeBus> bus)
    : m_bus(std::move(bus)), m_files(std::make_shared<FileStore>()), m_faults(std::make_shared<WandraFaults>())
{
}

std::string WandraSimulationCommands::Plug(const Arguments& arguments)
{
    // One or two arguments, the first cdc or hid: "plug wandra hid ABC" gives Mode::Hid with
    // serial "ABC".
    if (arguments.empty() || arguments.size() > 2 || (arguments[0] != "cdc" && arguments[0] != "hid"))
        return Error("usage: plug wandra cdc|hid [SERIAL]");
    const auto mode = arguments[0] == "cdc" ? WandraSimulator::Mode::Cdc : WandraSimulator::Mode::Hid;
    const std::string serial = arguments.size() == 2 ? arguments[1] : "";
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock spans the check and the plug, so two plug commands cannot both build a designer.
    if (m_designer)
        return Error("a handheld designer is plugged already");
    m_designer = WandraSimulator::Plug(m_bus, mode, serial, m_files, m_faults);
    if (!m_designer)
        return Error("cannot make the designer's serial line");
    // "ok" means the bridge has seen the unit arrive.
    m_bus->Settle();
    return kOk;
}

std::string WandraSimulationCommands::Unplug(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: unplug wandra");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_designer)
        return Error("no handheld designer is plugged");
    // Settling after the unplug lets "ok" follow the bridge's handling of the departure, as in
    // Plug.
    m_designer->Unplug();
    m_designer.reset();
    m_bus->Settle();
    return kOk;
}

std::string WandraSimulationCommands::Files(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: wandra-files");
    return FilesAnswer(m_files->List());
}

std::string WandraSimulationCommands::DropPacket(const Arguments& arguments)
{
    int number = 0;
    // Any count ParseCount rejects gets the usage text; accepted values go to the shared switches,
    // seen by current and later designers.
    if (!ParseCount(arguments, number))
        return Error("usage: wandra-drop-packet N");
    m_faults->DropPacket(number);
    return kOk;
}

std::string WandraSimulationCommands::RepeatPacket(const Arguments& arguments)
{
    int number = 0;
    if (!ParseCount(arguments, number))
        return Error("usage: wandra-repeat-packet N");
    m_faults->RepeatPacket(number);
    return kOk;
}

std::string WandraSimulationCommands::Version(const Arguments& arguments)
{
    int version = 0;
    if (!ParseCount(arguments, version))
        return Error("usage: wandra-version N");
    m_faults->SetVersion(version);
    return kOk;
}
