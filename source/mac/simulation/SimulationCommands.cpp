/*
 * Turns one text line from the control channel into a call. Execute rejects control bytes, splits
 * the line at blanks and tabs, and looks up a command by its first two words, then by its first
 * word, in a name-to-function table; the remaining words become the arguments. The constructor
 * fills the table with the USB plug commands and the simulated-driver command, and Add may add or
 * replace entries. Plugged USB units are kept by serial number under a mutex, each mapped to the
 * key the fake bus returned, so an unplug can name a unit by its serial alone. Every answer is
 * "ok" or "error " followed by a reason.
 */
#include "mac/simulation/SimulationCommands.h"

#include "shared/devices/DriverFactory.h"
#include "platform/fake/FakeBus.h"
#include "mac/simulation/SimulatedDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

const std::string kOk = "ok";

std::string Error(const std::string& why)
{
    return "error " + why;
}

// Accepts only a word that strtol consumes entirely in the given base and that lies in [low,
// high]. errno is cleared first so that an overflow shows as ERANGE, and anything over 16
// characters is refused before parsing. Base 16 also takes a "0x" prefix: "0x20d3" and "20d3" both
// give 8403.
bool ParseNumber(const std::string& text, int base, long low, long high, long& value)
{
    if (text.empty() || text.size() > 16)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, base);
    return errno == 0 && end != nullptr && *end == '\0' && value >= low && value <= high;
}

// A command line is text: a NUL or another control byte (the tab aside, which separates words like a
// blank) would end up in a serial number or a version text.
bool HasControlBytes(const std::string& line)
{
    return std::any_of(line.begin(), line.end(), [](char c) {
        // The cast keeps bytes from 0x80 up, which are negative when char is signed, from counting
        // as control bytes.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t') || byte == 0x7F;
    });
}

// A USB string descriptor holds at most 126 characters; the simulated units take printable ASCII.
bool ValidSerialNumber(const std::string& serial)
{
    return !serial.empty() && serial.size() <= 126 && std::all_of(serial.begin(), serial.end(), [](char c) {
        // The blank is excluded too, so a serial is always a single word. Bytes from 0x80 up fail
        // this test whether char is signed or not.
        return c > 0x20 && c < 0x7F;
    });
}

bool ParseType(const std::string& name, Device::DeviceType& type)
{
    static const std::map<std::string, Device::DeviceType> kTypes{
        {"wandra", Device::Wandra}, {"vexa", Device::Vexa}, {"mirava", Device::Mirava},
        {"mirava-hid", Device::MiravaHid}, {"brask", Device::Brask}};
    const auto found = kTypes.find(name);
    if (found == kTypes.end())
        return false;
    type = found->second;
    return true;
}

}  // namespace

SimulationCommands::SimulationCommands(std::shared_ptr<FakeBus> bus, std::shared_ptr<DriverFactory> factory)
    : m_bus(std::move(bus)), m_factory(std::move(factory))
{
    Add("plug usb", [this](const Arguments& a) { return PlugUsb(a); });
    Add("unplug usb", [this](const Arguments& a) { return UnplugUsb(a); });
    Add("fake-driver", [this](const Arguments& a) { return FakeDriver(a); });
}

void SimulationCommands::Add(const std::string& name, Command command)
{
    // An existing name is replaced, not added a second time.
    m_commands[name] = std::move(command);
}

std::string SimulationCommands::Execute(const std::string& line)
{
    if (HasControlBytes(line))
        return Error("control character in command");
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    if (words.empty())
        return Error("empty command");
    // The two-word name first ("plug usb"), then the one-word name ("fake-driver").
    for (std::size_t nameWords = 2; nameWords >= 1; --nameWords) {
        // A one-word line cannot match a two-word name, so only the one-word lookup runs for it.
        if (words.size() < nameWords)
            continue;
        std::string name = words[0];
        for (std::size_t i = 1; i < nameWords; ++i)
            name += " " + words[i];
        const auto found = m_commands.find(name);
        // For "fake-driver vexa open-failures 2", the lookup first tries "fake-driver vexa" and
        // finds nothing. It then finds "fake-driver" and passes [vexa, open-failures, 2]. A
        // two-word match always wins over a one-word one.
        if (found != m_commands.end())
            return found->second(Arguments(words.begin() + static_cast<std::ptrdiff_t>(nameWords), words.end()));
    }
    return Error("unknown command");
}

std::string SimulationCommands::PlugUsb(const Arguments& arguments)
{
    long vendor = 0;
    long product = 0;
    // Exactly three arguments are required: vendor and product as hex within 0..FFFF, then the
    // serial.
    if (arguments.size() != 3 || !ParseNumber(arguments[0], 16, 0, 0xFFFF, vendor) ||
        !ParseNumber(arguments[1], 16, 0, 0xFFFF, product))
        return Error("usage: plug usb VID PID SERIAL");
    const std::string& serial = arguments[2];
    if (!ValidSerialNumber(serial))
        return Error("bad serial number");
    // The serial is checked and recorded under one lock, so two plugs of the same serial cannot
    // both pass the check.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_usbBySerial.count(serial) != 0)
        return Error("serial number in use");
    FakeUsbUnit unit;
    unit.vendorId = static_cast<int>(vendor);
    unit.productId = static_cast<int>(product);
    unit.serialNumber = serial;
    // The key the bus returns is stored so that unplug can hand it back to the bus when given only
    // the serial.
    m_usbBySerial[serial] = m_bus->PlugUsb(unit);
    // "ok" means the bridge has seen the unit arrive.
    m_bus->Settle();
    return kOk;
}

std::string SimulationCommands::UnplugUsb(const Arguments& arguments)
{
    if (arguments.size() != 1)
        return Error("usage: unplug usb SERIAL");
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_usbBySerial.find(arguments[0]);
    if (found == m_usbBySerial.end())
        return Error("no such unit");
    m_bus->UnplugUsb(found->second);
    // Dropping the entry lets the same serial be plugged again.
    m_usbBySerial.erase(found);
    m_bus->Settle();
    return kOk;
}

std::string SimulationCommands::FakeDriver(const Arguments& arguments)
{
    Device::DeviceType type;
    if (arguments.empty() || !ParseType(arguments[0], type))
        return Error("usage: fake-driver wandra|vexa|mirava|mirava-hid|brask [OPTION...]");
    SimulatedDriverScript script;
    // Each option consumes its own words, so i moves by two or three. A missing or out-of-range
    // value falls through to the bad-option error, and then nothing is registered.
    for (std::size_t i = 1; i < arguments.size();) {
        const std::string& option = arguments[i];
        const std::size_t left = arguments.size() - i - 1;
        long value = 0;
        long second = 0;
        if (option == "open-failures" && left >= 1 && ParseNumber(arguments[i + 1], 10, -1, 100, value)) {
            script.openFailures = static_cast<int>(value);
            i += 2;
        } else if (option == "fail-open" && left >= 1 && ParseNumber(arguments[i + 1], 10, 1, 255, value)) {
            script.socketFailure = static_cast<int>(value);
            i += 2;
        } else if (option == "version" && left >= 2 && ParseNumber(arguments[i + 1], 10, 0, 255, value) &&
                   ParseNumber(arguments[i + 2], 10, 0, 255, second)) {
            // Both values were checked against 0..255, so the narrowing keeps them unchanged.
            script.majorVersion = static_cast<unsigned char>(value);
            script.minorVersion = static_cast<unsigned char>(second);
            i += 3;
        } else if (option == "version-text" && left >= 1) {
            script.versionText = arguments[i + 1];
            i += 2;
        } else if (option == "read-version" && left >= 1) {
            script.readVersionText = arguments[i + 1];
            i += 2;
        } else {
            return Error("bad option " + option);
        }
    }
    // The lambda holds its own copies of type and script, so every driver the factory makes for
    // this type gets the options given to this command.
    m_factory->Register(type, [type, script](const char* id, const DriverServices&) {
        return std::make_shared<SimulatedDriver>(type, id, script);
    });
    return kOk;
}
