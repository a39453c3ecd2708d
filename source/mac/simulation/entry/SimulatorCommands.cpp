/*
 * Shared helpers for the simulators' control-channel answers. kOk and Error build the "ok" and
 * "error WHY" replies, the Parse and path functions check argument text before any machine is
 * touched, and CutsAnswer and FilesAnswer write a count line followed by one line per item.
 */
#include "mac/simulation/entry/SimulatorCommands.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace simulatorcommands {

const std::string kOk = "ok";

std::string Error(const std::string& why)
{
    return "error " + why;
}

bool ParseNumber(const std::string& text, long max, long& value)
{
    // The six-character limit keeps the value far from long's range. Trailing text fails the *end
    // test: "12a" fails, while "1000000" fails on length.
    if (text.empty() || text.size() > 6)
        return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || parsed < 0 || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool ParseCount(const Arguments& arguments, int& count)
{
    long value = 0;
    if (arguments.size() != 1 || !ParseNumber(arguments[0], 999999, value))
        return false;
    // The value is at most 999999, so the narrowing to int cannot overflow.
    count = static_cast<int>(value);
    return true;
}

bool ParseSwitch(const Arguments& arguments, bool& on)
{
    if (arguments.size() != 1 || (arguments[0] != "on" && arguments[0] != "off"))
        return false;
    on = arguments[0] == "on";
    return true;
}

bool IsAbsolutePath(const Arguments& arguments)
{
    return arguments.size() == 1 && !arguments[0].empty() && arguments[0][0] == '/';
}

std::string CutsAnswer(const std::vector<CutCommand>& cuts)
{
    std::ostringstream answer;
    answer << kOk << " " << cuts.size();
    for (const auto& cut : cuts)
        answer << "\n" << cut.type << " " << cut.x << " " << cut.y << (cut.secure ? " secure" : " plain");
    return answer.str();
}

std::string FilesAnswer(const std::vector<FileStore::Entry>& files)
{
    std::ostringstream answer;
    answer << kOk << " " << files.size();
    for (const auto& file : files)
        answer << "\n" << file.name << " " << file.size << " " << file.sha256;
    return answer.str();
}

}  // namespace simulatorcommands
