#include "mac/ZerithPrivilegedHelper/UsbInterfaceName.h"

#include <cstddef>

namespace {

constexpr size_t kMaxDigits = 3;
// USB nests at most seven tiers, so a device path never names more ports than that.
constexpr int kMaxPorts = 7;

// Consumes one decimal number at position.
bool TakeNumber(const std::string& text, size_t& position)
{
    const size_t start = position;
    while (position < text.size() && position - start <= kMaxDigits && text[position] >= '0' && text[position] <= '9')
        ++position;
    return position > start && position - start <= kMaxDigits;
}

// Consumes the character expected at position.
bool TakeCharacter(const std::string& text, size_t& position, char expected)
{
    if (position >= text.size() || text[position] != expected)
        return false;
    ++position;
    return true;
}

}  // namespace

bool IsUsbInterfaceName(const std::string& name)
{
    size_t position = 0;
    if (!TakeNumber(name, position) || !TakeCharacter(name, position, '-') || !TakeNumber(name, position))
        return false;
    for (int ports = 1; TakeCharacter(name, position, '.'); ++ports)
        if (ports == kMaxPorts || !TakeNumber(name, position))
            return false;
    return TakeCharacter(name, position, ':') && TakeNumber(name, position) && TakeCharacter(name, position, '.') &&
           TakeNumber(name, position) && position == name.size();
}

std::string UsbDeviceOfInterface(const std::string& interfaceName)
{
    return interfaceName.substr(0, interfaceName.find(':'));
}
