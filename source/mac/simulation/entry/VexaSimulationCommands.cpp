/*
 * Control-channel commands for one simulated serial cutter behind a USB serial converter. AddTo
 * loads the cipher keys into a base config once and registers the handlers on a shared object.
 * Plug copies that base, applies the model, version and serial arguments, attaches a simulator to
 * the fake FTDI library and plugs a converter unit on the fake bus. Unplug undoes these steps in
 * reverse. A non-empty m_syspath means a converter is in, while m_cutter stays after an unplug, so
 * the other commands, which fetch it through Cutter, still reach the last cutter's record.
 */
#include "mac/simulation/entry/VexaSimulationCommands.h"

#include "mac/simulation/entry/SimulatorCommands.h"

#include "VexaSimulator.h"

#include "shared/common/Settings.h"
#include "shared/cutting/CutCipherKeys.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeFtdiLibrary.h"
#include "platform/MemoryRelease.h"
#include "mac/simulation/SimulationMode.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

using namespace simulatorcommands;

namespace {

// These are the USB vendor and product IDs the fake bus announces for the converter unit.
constexpr int kConverterVendor = 0x0403;
constexpr int kConverterProduct = 0x6001;
bool ParseByte(const std::string& text, int base, uint8_t& value)
{
    // The text may have at most four characters and must give a value from 0 to 255. In base 16,
    // "ff" gives 255, and strtol also takes a "0x" prefix, so "0x1f" gives 31.
    if (text.empty() || text.size() > 4)
        return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, base);
    if (errno != 0 || end == nullptr || *end != '\0' || parsed < 0 || parsed > 255)
        return false;
    value = static_cast<uint8_t>(parsed);
    return true;
}

// A serial number as the converter lists it: letters, digits, '-' and '_', at most 63 characters.
bool ValidSerial(const std::string& serial)
{
    if (serial.empty() || serial.size() > 63)
        return false;
    // The checks use explicit ASCII ranges, so the result does not depend on the locale.
    for (const char c : serial) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                           c == '_';
        if (!plain)
            return false;
    }
    return true;
}

}  // namespace

bool VexaSimulationCommands::AddTo(SimulationMode& mode, const Settings& settings, std::string& error)
{
    // The simulated machine reads the bridge's key file on its own.
    VexaSimConfig base;
    // If the keys do not load, nothing is registered and the caller receives the error.
    if (!base.LoadKeys(settings.GetPath(CutCipherKeys::kSetting), error)) {
        error = "simulated serial cutter: " + error;
        return false;
    }
    AddAll(mode.Commands(), std::make_shared<VexaSimulationCommands>(mode.Bus(), mode.Ftdi(), base),
           {
               {"plug vexa", &VexaSimulationCommands::Plug},
               {"unplug vexa", &VexaSimulationCommands::Unplug},
               {"vexa-record", &VexaSimulationCommands::Record},
               {"vexa-record-clear", &VexaSimulationCommands::ClearRecord},
               {"vexa-svg", &VexaSimulationCommands::Svg},
               {"vexa-unplug-after-cuts", &VexaSimulationCommands::UnplugAfterCuts},
               {"vexa-bootloader", &VexaSimulationCommands::BootLoader},
               {"vexa-probe-answer", &VexaSimulationCommands::ProbeAnswer},
               {"vexa-silent-at-record", &VexaSimulationCommands::SilentAtRecord},
               {"vexa-upgrade-version", &VexaSimulationCommands::UpgradeVersion},
               {"vexa-firmware", &VexaSimulationCommands::Firmware},
           });
    return true;
}

VexaSimulationCommands::VexaSimulationCommands(std::shared_ptr<FakeBus> bus, std::shared_ptr<FakeFtdiLibrary> ftdi,
                                               VexaSimConfig base)
    : m_bus(std::move(bus)), m_ftdi(std::move(ftdi)), m_base(std::move(base))
{
}

std::shared_ptr<VexaSimulator> VexaSimulationCommands::Cutter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The shared_ptr is copied under the lock, so a caller can use the cutter after releasing it,
    // and the cutter stays alive even if a later Plug replaces m_cutter.
    return m_cutter;
}

std::string VexaSimulationCommands::Plug(const Arguments& arguments)
{
    // Each plug starts from the base config. The version fields change only when all three numbers
    // are given.
    VexaSimConfig config = m_base;
    size_t next = 0;
    // The accepted forms are none, SERIAL, MODEL MAJOR MINOR, or all four. For example, "plug vexa
    // 2 1 0 AB-1" sets next to 3 and the serial to AB-1. Two arguments leave next at 0 and fall
    // through to the usage error.
    if (arguments.size() >= 3) {
        if (!ParseByte(arguments[0], 10, config.version.model) || !ParseByte(arguments[1], 10, config.version.major) ||
            !ParseByte(arguments[2], 10, config.version.minor))
            return Error("usage: plug vexa [MODEL MAJOR MINOR] [SERIAL]");
        next = 3;
    }
    if (arguments.size() == next + 1) {
        if (!ValidSerial(arguments[next]))
            return Error("bad serial number");
        config.serialNumber = arguments[next];
    } else if (arguments.size() != next) {
        return Error("usage: plug vexa [MODEL MAJOR MINOR] [SERIAL]");
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_syspath.empty())
        return Error("a serial cutter is plugged already");
    // Replacing m_cutter drops the previous cutter's record, unless a caller still holds it
    // through Cutter.
    m_cutter = VexaSimulator::AttachTo(*m_ftdi, config);
    FakeUsbUnit unit;
    unit.vendorId = kConverterVendor;
    unit.productId = kConverterProduct;
    unit.serialNumber = config.serialNumber;
    m_syspath = m_bus->PlugUsb(unit);
    // "ok" means the bridge has seen the converter arrive and opened the cutter.
    m_bus->Settle();
    return kOk;
}

std::string VexaSimulationCommands::Unplug(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: unplug vexa");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_syspath.empty())
        return Error("no serial cutter is plugged");
    // The line goes dead first, as when the cable is pulled; then the converter leaves the lists.
    m_cutter->Unplug();
    // The FTDI library is told which unit left by the cutter's own serial number, which Plug set
    // from the config.
    m_ftdi->Unplug(m_cutter->SerialNumber());
    m_bus->UnplugUsb(m_syspath);
    // Clearing the path allows the next Plug. m_cutter is kept so record, svg and fault commands
    // still answer.
    m_syspath.clear();
    m_bus->Settle();
    return kOk;
}

std::string VexaSimulationCommands::Record(const Arguments& arguments)
{
    return CutRecordAnswer("vexa-record", arguments, Cutter(), "no serial cutter was plugged");
}

std::string VexaSimulationCommands::ClearRecord(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: vexa-record-clear");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no serial cutter was plugged");
    cutter->Record().Clear();
    ReturnFreedMemory();
    return kOk;
}

std::string VexaSimulationCommands::Svg(const Arguments& arguments)
{
    return CutSvgAnswer("vexa-svg", arguments, Cutter(), "no serial cutter was plugged");
}

std::string VexaSimulationCommands::UnplugAfterCuts(const Arguments& arguments)
{
    int count = 0;
    if (!ParseCount(arguments, count))
        return Error("usage: vexa-unplug-after-cuts N");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no serial cutter was plugged");
    cutter->Faults().UnplugAfterCuts(count);
    return kOk;
}

std::string VexaSimulationCommands::BootLoader(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: vexa-bootloader");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no serial cutter was plugged");
    cutter->EnterBootLoader();
    return kOk;
}

std::string VexaSimulationCommands::ProbeAnswer(const Arguments& arguments)
{
    uint8_t answer = 0;
    // "none" sets no probe answer. Any other value must be a hexadecimal byte, so "a5" gives 0xA5.
    if (arguments.size() != 1 || (arguments[0] != "none" && !ParseByte(arguments[0], 16, answer)))
        return Error("usage: vexa-probe-answer none|BYTE");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no serial cutter was plugged");
    cutter->BootLoader().SetProbeAnswer(arguments[0] == "none" ? std::nullopt : std::optional<uint8_t>(answer));
    return kOk;
}

std::string VexaSimulationCommands::SilentAtRecord(const Arguments& arguments)
{
    int index = 0;
    if (!ParseCount(arguments, index))
        return Error("usage: vexa-silent-at-record N");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no serial cutter was plugged");
    // The index was checked by ParseCount, so it is between 0 and 999999 and never negative.
    cutter->BootLoader().SilentAtRecord(static_cast<size_t>(index));
    return kOk;
}

std::string VexaSimulationCommands::UpgradeVersion(const Arguments& arguments)
{
    const auto cutter = Cutter();
    // Starting from the current version keeps the model, so only the major and minor numbers
    // change. The arguments are checked before the cutter's presence, so bad arguments give the
    // usage error even with no cutter.
    VexaMachine::Version version = cutter ? cutter->Machine().GetVersion() : VexaMachine::Version();
    if (arguments.size() != 2 || !ParseByte(arguments[0], 10, version.major) || !ParseByte(arguments[1], 10, version.minor))
        return Error("usage: vexa-upgrade-version MAJOR MINOR");
    if (!cutter)
        return Error("no serial cutter was plugged");
    cutter->Machine().SetVersionAfterUpgrade(version);
    return kOk;
}

std::string VexaSimulationCommands::Firmware(const Arguments& arguments)
{
    if (!arguments.empty())
        return Error("usage: vexa-firmware");
    const auto cutter = Cutter();
    if (!cutter)
        return Error("no serial cutter was plugged");
    // The answer is "ok N" followed by the size of each firmware record, in the order the record
    // returns them.
    const auto records = cutter->Record().FirmwareRecords();
    std::ostringstream answer;
    answer << kOk << " " << records.size();
    for (const auto& record : records)
        answer << "\n" << record.size();
    return answer.str();
}
