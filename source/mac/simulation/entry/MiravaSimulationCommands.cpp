/*
 * Control-channel commands for simulated print-and-cut machines. AddTo enters each handler into
 * the mode's command table, all bound to one shared object whose mutex guards every piece of
 * machine state. Plug and Unplug make and drop the serial and HID simulators on the fake bus.
 * StartWifi and StopWifi start and stop network machines on loopback addresses. Every other
 * command goes through On, which takes the lock, picks the machine with Target and runs a lambda
 * on it. Known creates each machine's record, faults and file store once and keeps them in
 * m_machines, so the simulators share them across replugs and restarts.
 */
#include "mac/simulation/entry/MiravaSimulationCommands.h"

#include "mac/simulation/entry/SimulatorCommands.h"

#include "CutSvg.h"
#include "FileStore.h"
#include "MiravaSimFaults.h"
#include "MiravaSimRecord.h"
#include "MiravaSimWifi.h"
#include "MiravaSimulator.h"

#include "mac/simulation/SimulationMode.h"
#include "platform/fake/FakeBus.h"

#include <arpa/inet.h>

#include <sstream>

using namespace simulatorcommands;

namespace {

// These words are both the argument values and the keys of the two USB units in m_machines and in
// Target's running list, so every command names a unit the same way.
const std::string kSerial = "serial";
const std::string kHid = "hid";

// Only a loopback address: a simulated machine must not be reachable from elsewhere.
bool IsLoopbackAddress(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The answer is "ok N" followed by one line per item, written with the item's operator<<. An empty
// vector gives just "ok 0".
template <class Item>
std::string ListAnswer(const std::vector<Item>& items)
{
    std::ostringstream answer;
    answer << kOk << " " << items.size();
    for (const auto& item : items)
        answer << "\n" << item;
    return answer.str();
}

}  // namespace

void MiravaSimulationCommands::AddTo(SimulationMode& mode)
{
    // One object serves every command here. AddAll's lambdas each hold the shared_ptr, so the
    // object and its simulators live as long as the table keeps those commands.
    AddAll(mode.Commands(), std::make_shared<MiravaSimulationCommands>(mode.Bus()),
           {
               {"plug mirava", &MiravaSimulationCommands::Plug},
               {"unplug mirava", &MiravaSimulationCommands::Unplug},
               {"mirava-wifi", &MiravaSimulationCommands::StartWifi},
               {"mirava-wifi-stop", &MiravaSimulationCommands::StopWifi},
               {"mirava-busy", &MiravaSimulationCommands::Busy},
               {"mirava-busy-cuts", &MiravaSimulationCommands::BusyCuts},
               {"mirava-error", &MiravaSimulationCommands::ErrorStatus},
               {"mirava-silent", &MiravaSimulationCommands::Silent},
               {"mirava-zero-blocks", &MiravaSimulationCommands::ZeroBlocks},
               {"mirava-other-mode", &MiravaSimulationCommands::OtherMode},
               {"mirava-drop-packet", &MiravaSimulationCommands::DropPacket},
               {"mirava-version", &MiravaSimulationCommands::Version},
               {"mirava-status-text", &MiravaSimulationCommands::StatusText},
               {"mirava-refuse", &MiravaSimulationCommands::Refuse},
               {"mirava-close", &MiravaSimulationCommands::Close},
               {"mirava-record", &MiravaSimulationCommands::Record},
               {"mirava-svg", &MiravaSimulationCommands::Svg},
               {"mirava-commands", &MiravaSimulationCommands::Commands},
               {"mirava-parser", &MiravaSimulationCommands::Parser},
               {"mirava-pings", &MiravaSimulationCommands::Pings},
               {"mirava-handshakes", &MiravaSimulationCommands::Handshakes},
               {"mirava-files", &MiravaSimulationCommands::Files},
               {"mirava-clear", &MiravaSimulationCommands::Clear},
           });
}

MiravaSimulationCommands::MiravaSimulationCommands(std::shared_ptr<FakeBus> bus) : m_bus(std::move(bus)) {}

MiravaSimulationCommands::~MiravaSimulationCommands() = default;

MiravaSimulationCommands::Machine& MiravaSimulationCommands::Known(const std::string& name)
{
    // operator[] inserts a Machine with null pointers for a new name. A null record therefore
    // marks a fresh entry, and all three parts are made together, so a known machine always has a
    // record, faults and files. Callers hold m_mutex.
    Machine& machine = m_machines[name];
    if (!machine.record) {
        machine.record = std::make_shared<MiravaSimRecord>();
        machine.faults = std::make_shared<MiravaSimFaults>();
        machine.files = std::make_shared<FileStore>();
    }
    return machine;
}

MiravaSimWifi* MiravaSimulationCommands::RunningWifi(const std::string& name)
{
    const auto it = m_wifi.find(name);
    // The raw pointer stays valid only while the lock is held and the entry is not erased.
    return it == m_wifi.end() ? nullptr : it->second.get();
}

const MiravaSimulationCommands::Machine* MiravaSimulationCommands::Target(const Arguments& arguments, size_t values,
                                                                          std::string& why, std::string* name)
{
    // Exactly `values` or `values` + 1 arguments fit. For mirava-busy (values 1), "mirava-busy 3"
    // picks the machine itself, "mirava-busy 3 hid" names it, and three arguments give "usage".
    if (arguments.size() < values || arguments.size() > values + 1) {
        why = "usage";
        return nullptr;
    }
    std::string chosen;
    if (arguments.size() == values + 1) {
        chosen = arguments.back();
    } else {
        // Without a name: the one machine running now, or else the one machine known.
        std::vector<std::string> running;
        if (m_serial)
            running.push_back(kSerial);
        if (m_hid)
            running.push_back(kHid);
        for (const auto& entry : m_wifi)
            running.push_back(entry.first);
        // For example, a plugged serial unit plus one network machine make two running machines,
        // so the caller must name one.
        if (running.size() == 1) {
            chosen = running.front();
        } else if (running.empty() && m_machines.size() == 1) {
            chosen = m_machines.begin()->first;
        } else {
            why = m_machines.empty() ? "no print-and-cut machine" : "say which machine: serial, hid or an address";
            return nullptr;
        }
    }
    // Even a named machine must already be known. Naming "hid" before a HID unit was ever plugged
    // gives "no print-and-cut machine hid".
    const auto it = m_machines.find(chosen);
    if (it == m_machines.end()) {
        why = "no print-and-cut machine " + chosen;
        return nullptr;
    }
    if (name)
        *name = chosen;
    return &it->second;
}

std::string MiravaSimulationCommands::Plug(const Arguments& arguments)
{
    const std::string usage = "usage: plug mirava serial|hid [PID]";
    if (arguments.empty() || arguments.size() > 2 || (arguments[0] != kSerial && arguments[0] != kHid))
        return Error(usage);
    const bool serial = arguments[0] == kSerial;
    const auto personality = serial ? MiravaSimulator::Personality::Serial : MiravaSimulator::Personality::Hid;
    // The default products are 3 for serial and 2 for HID. ParseNumber first limits the text to
    // 0..7, then ValidProduct decides for the chosen personality. For example, "plug mirava hid 3"
    // passes the first check and is judged by the second.
    long product = serial ? 3 : 2;
    if (arguments.size() == 2 &&
        (!ParseNumber(arguments[1], 7, product) || !MiravaSimulator::ValidProduct(personality, static_cast<int>(product))))
        return Error(serial ? "the serial unit's product is 3, 5 or 7" : "the HID unit's product is 2, 4 or 6");
    // Arguments are checked before the lock, so a bad command never waits on it.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& plugged = serial ? m_serial : m_hid;
    // Only one unit of each personality can be in at a time.
    if (plugged)
        return Error("the print-and-cut machine's " + arguments[0] + " unit is plugged already");
    // The machine is made known before plugging so the simulator is handed that machine's shared
    // record, faults and file store.
    const Machine& machine = Known(arguments[0]);
    plugged = MiravaSimulator::Plug(m_bus, personality, static_cast<int>(product), "", machine.record, machine.faults,
                                    machine.files);
    if (!plugged)
        return Error("cannot make the machine's serial line");
    // "ok" means the bridge has seen the unit arrive.
    m_bus->Settle();
    return kOk;
}

std::string MiravaSimulationCommands::Unplug(const Arguments& arguments)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<MiravaSimulator>* unit = nullptr;
    // An explicit unit is taken as named. Without one, the single plugged unit is chosen, but only
    // when both are not in. When neither is in, m_hid is picked and the check below reports that
    // nothing is plugged.
    if (arguments.size() == 1 && (arguments[0] == kSerial || arguments[0] == kHid))
        unit = arguments[0] == kSerial ? &m_serial : &m_hid;
    else if (arguments.empty() && (!m_serial || !m_hid))
        unit = m_serial ? &m_serial : &m_hid;
    else
        return Error("usage: unplug mirava [serial|hid]");
    if (!*unit)
        return Error("no print-and-cut machine is plugged there");
    (*unit)->Unplug();
    // Only the simulator is dropped: the machine stays in m_machines, so its record and switches
    // outlast the unplug.
    unit->reset();
    // Settled as in Plug, so "ok" follows the bridge seeing the unit leave.
    m_bus->Settle();
    return kOk;
}

std::string MiravaSimulationCommands::StartWifi(const Arguments& arguments)
{
    // The address is checked before the lock is taken.
    if (arguments.size() != 1 || !IsLoopbackAddress(arguments[0]))
        return Error("usage: mirava-wifi ADDRESS (a loopback address 127.x.y.z)");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (RunningWifi(arguments[0]))
        return Error("a print-and-cut machine runs on " + arguments[0] + " already");
    // This remembers whether the machine existed, so a failed start does not leave a new,
    // never-run machine for Target to count or choose.
    const bool known = m_machines.count(arguments[0]) != 0;
    const Machine& machine = Known(arguments[0]);
    auto wifi = MiravaSimWifi::Start(arguments[0], machine.record, machine.faults, machine.files);
    if (!wifi) {
        if (!known)
            m_machines.erase(arguments[0]);
        return Error("cannot listen on " + arguments[0] + " ports 7007 and 7008");
    }
    m_wifi[arguments[0]] = std::move(wifi);
    return kOk;
}

std::string MiravaSimulationCommands::StopWifi(const Arguments& arguments)
{
    if (arguments.size() != 1)
        return Error("usage: mirava-wifi-stop ADDRESS");
    // The simulator is moved out under the lock and destroyed when the function returns, after the
    // lock is released, so whatever its destructor does runs without m_mutex held.
    std::unique_ptr<MiravaSimWifi> stopping;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_wifi.find(arguments[0]);
        if (it == m_wifi.end())
            return Error("no print-and-cut machine runs on " + arguments[0]);
        stopping = std::move(it->second);
        m_wifi.erase(it);
    }
    return kOk;
}

template <class Act>
std::string MiravaSimulationCommands::On(const Arguments& arguments, size_t values, const std::string& usage, Act act)
{
    // The lambda runs while the lock is held, which lets it call RunningWifi and use the machine's
    // parts without racing Plug or StartWifi.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string why, name;
    const Machine* machine = Target(arguments, values, why, &name);
    if (!machine)
        return Error(why == "usage" ? "usage: " + usage : why);
    const std::string answer = act(*machine, name);
    // Lambdas return an empty string when their values do not parse, which gives the same usage
    // error as a bad count.
    return answer.empty() ? Error("usage: " + usage) : answer;
}

std::string MiravaSimulationCommands::Busy(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-busy N [MACHINE]", [&](const Machine& machine, const std::string&) {
        int count = 0;
        // Only the first argument is parsed. The optional second one is the machine name, already
        // taken by Target. The count runs from 0 to 999999.
        if (!ParseCount({arguments[0]}, count))
            return std::string();
        machine.faults->SetBusy(count);
        return kOk;
    });
}

std::string MiravaSimulationCommands::BusyCuts(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-busy-cuts N [MACHINE]", [&](const Machine& machine, const std::string&) {
        int count = 0;
        if (!ParseCount({arguments[0]}, count))
            return std::string();
        machine.faults->SetBusyCuts(count);
        return kOk;
    });
}

std::string MiravaSimulationCommands::ErrorStatus(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-error on|off [MACHINE]", [&](const Machine& machine, const std::string&) {
        bool on = false;
        if (!ParseSwitch({arguments[0]}, on))
            return std::string();
        // The switch is stored in the machine's shared faults, so it stays set across an unplug or
        // a stop.
        machine.faults->SetErrorStatus(on);
        return kOk;
    });
}

std::string MiravaSimulationCommands::Silent(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-silent on|off [MACHINE]", [&](const Machine& machine, const std::string&) {
        bool on = false;
        if (!ParseSwitch({arguments[0]}, on))
            return std::string();
        machine.faults->SetSilent(on);
        return kOk;
    });
}

std::string MiravaSimulationCommands::ZeroBlocks(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-zero-blocks N [MACHINE]", [&](const Machine& machine, const std::string&) {
        int count = 0;
        if (!ParseCount({arguments[0]}, count))
            return std::string();
        // The count is checked by ParseCount as for mirava-busy, so it lies between 0 and 999999.
        machine.faults->SendZeroBlocks(count);
        return kOk;
    });
}

std::string MiravaSimulationCommands::DropPacket(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-drop-packet N [MACHINE]", [&](const Machine& machine, const std::string&) {
        int number = 0;
        if (!ParseCount({arguments[0]}, number))
            return std::string();
        machine.faults->DropPacket(number);
        return kOk;
    });
}

std::string MiravaSimulationCommands::OtherMode(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-other-mode on|off [MACHINE]", [&](const Machine& machine, const std::string&) {
        bool on = false;
        if (!ParseSwitch({arguments[0]}, on))
            return std::string();
        machine.faults->SetOtherMode(on);
        return kOk;
    });
}

std::string MiravaSimulationCommands::Version(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-version TEXT [MACHINE]", [&](const Machine& machine, const std::string&) {
        // The text is taken as given, with no check.
        machine.faults->SetVersion(arguments[0]);
        return kOk;
    });
}

std::string MiravaSimulationCommands::StatusText(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-status-text TEXT [ADDRESS]", [&](const Machine& machine, const std::string&) {
        machine.faults->SetStatusText(arguments[0]);
        return kOk;
    });
}

std::string MiravaSimulationCommands::Refuse(const Arguments& arguments)
{
    // The lambda needs the name rather than the Machine, because refusing is done by the running
    // network listener.
    return On(arguments, 1, "mirava-refuse on|off [ADDRESS]", [&](const Machine&, const std::string& name) {
        bool on = false;
        if (!ParseSwitch({arguments[0]}, on))
            return std::string();
        MiravaSimWifi* wifi = RunningWifi(name);
        // Target can pick a USB unit here. With only the serial unit plugged, "mirava-refuse on"
        // reaches this line and answers "no print-and-cut machine runs on serial" rather than a
        // usage error.
        if (!wifi)
            return Error("no print-and-cut machine runs on " + name);
        // Refuse reports whether the listener could do it, and a false result becomes the "cannot
        // listen" error.
        return wifi->Refuse(on) ? kOk : Error("cannot listen on " + name + " again");
    });
}

std::string MiravaSimulationCommands::Close(const Arguments& arguments)
{
    return On(arguments, 0, "mirava-close [ADDRESS]", [&](const Machine&, const std::string& name) {
        // With no values, the machine comes only from the optional address or from Target's choice
        // of the single running or known machine.
        MiravaSimWifi* wifi = RunningWifi(name);
        if (!wifi)
            return Error("no print-and-cut machine runs on " + name);
        wifi->CloseConnections();
        return kOk;
    });
}

std::string MiravaSimulationCommands::Record(const Arguments& arguments)
{
    return On(arguments, 0, "mirava-record [MACHINE]",
              [](const Machine& machine, const std::string&) { return CutsAnswer(machine.record->Cuts()); });
}

std::string MiravaSimulationCommands::Clear(const Arguments& arguments)
{
    return On(arguments, 0, "mirava-clear [MACHINE]", [](const Machine& machine, const std::string&) {
        machine.record->Clear();
        return kOk;
    });
}

std::string MiravaSimulationCommands::Svg(const Arguments& arguments)
{
    return On(arguments, 1, "mirava-svg ABSOLUTE-PATH [MACHINE]", [&](const Machine& machine, const std::string&) {
        // A relative path fails here and returns empty, which On turns into the usage error.
        if (!IsAbsolutePath({arguments[0]}))
            return std::string();
        return CutSvg::WriteFile(machine.record->Cuts(), arguments[0]) ? kOk : Error("cannot write " + arguments[0]);
    });
}

std::string MiravaSimulationCommands::Commands(const Arguments& arguments)
{
    return On(arguments, 0, "mirava-commands [MACHINE]",
              [](const Machine& machine, const std::string&) { return ListAnswer(machine.record->Codes()); });
}

std::string MiravaSimulationCommands::Parser(const Arguments& arguments)
{
    return On(arguments, 0, "mirava-parser [MACHINE]",
              [](const Machine& machine, const std::string&) { return ListAnswer(machine.record->ParserTexts()); });
}

std::string MiravaSimulationCommands::Pings(const Arguments& arguments)
{
    return On(arguments, 0, "mirava-pings [MACHINE]",
              [](const Machine& machine, const std::string&) { return ListAnswer(machine.record->Pings()); });
}

std::string MiravaSimulationCommands::Handshakes(const Arguments& arguments)
{
    return On(arguments, 0, "mirava-handshakes [MACHINE]", [](const Machine& machine, const std::string&) {
        // Only the count is given, with no lines after it.
        return kOk + " " + std::to_string(machine.record->Handshakes());
    });
}

std::string MiravaSimulationCommands::Files(const Arguments& arguments)
{
    // FilesAnswer formats each entry as a "NAME SIZE SHA256" line after the count.
    return On(arguments, 0, "mirava-files [MACHINE]",
              [](const Machine& machine, const std::string&) { return FilesAnswer(machine.files->List()); });
}
