/*
 * Reads each helper setting from the process-wide Settings, falling back to a default when it is
 * unset. StateFile's default is built from Label, and ShippedHelperPath's from the running
 * executable's folder. The label and right names default to empty strings, so only Validate
 * catches them when they are unset or malformed.
 */
#include "mac/ZerithPrivilegedHelper/HelperSettings.h"

#include "shared/common/Settings.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace HelperSettings {

namespace {

std::string ExecutableDirectory()
{
    std::vector<char> path(4096);
    // One byte is held back for the buffer's size, and readlink writes no terminator, so the
    // returned length bounds the string. A failure falls back to ".".
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0)
        return ".";
    const std::string executable(path.data(), static_cast<size_t>(length));
    // "/opt/z/bin/helper" gives "/opt/z/bin". With no '/' at all, npos keeps the whole text.
    return executable.substr(0, executable.find_last_of('/'));
}

}  // namespace

std::string Label() { return Settings::Instance().GetOr(kLabel, ""); }
std::string UnloadRight() { return Settings::Instance().GetOr(kUnloadRight, ""); }
std::string LoadRight() { return Settings::Instance().GetOr(kLoadRight, ""); }
std::string SocketDirectory() { return Settings::Instance().GetOr(kSocketDirectory, "/var/run"); }
std::string SysfsRoot() { return Settings::Instance().GetOr(kSysfsRoot, "/sys"); }

std::string StateFile()
{
    // With the label "a.b.helper", the default is "/run/a.b.helper.unbound".
    return Settings::Instance().GetOr(kStateFile, "/run/" + Label() + ".unbound");
}

double IdleScale()
{
    const std::string text = Settings::Instance().GetOr(kIdleScale, "1");
    char* end = nullptr;
    const double scale = std::strtod(text.c_str(), &end);
    // Trailing characters, zero, negatives and unparseable text all fall back to 1: "2.5" gives
    // 2.5, while "2x" or "0" gives 1.
    return (end != nullptr && *end == '\0' && scale > 0) ? scale : 1.0;
}

std::string UnitDirectory() { return Settings::Instance().GetOr(kUnitDirectory, "/etc/systemd/system"); }

std::string ShippedHelperPath()
{
    const std::string configured = Settings::Instance().GetPath(kShippedHelper);
    // An empty configured path means the helper is taken from beside this executable.
    return configured.empty() ? ExecutableDirectory() + "/ZerithPrivilegedHelper" : configured;
}

std::string InstallScript() { return Settings::Instance().GetPath(kInstallScript); }

bool IsIdentifier(const std::string& text)
{
    // "com.x-y_z" passes; ".hidden", spaces and texts over 200 characters fail.
    if (text.empty() || text[0] == '.' || text.size() > 200)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    return true;
}

bool Validate(std::string& error)
{
    for (const char* key : {kLabel, kUnloadRight, kLoadRight}) {
        if (!IsIdentifier(Settings::Instance().GetOr(key, ""))) {
            error = std::string("setting ") + key + " is missing or not a reverse-DNS identifier";
            return false;
        }
    }
    const auto scale = Settings::Instance().Get(kIdleScale);
    char* end = nullptr;
    // An unset scale passes. A bad one is refused here, although IdleScale alone would quietly use
    // 1.
    if (scale && !(std::strtod(scale->c_str(), &end) > 0 && end != nullptr && *end == '\0')) {
        error = std::string("setting ") + kIdleScale + " is not a positive number";
        return false;
    }
    return true;
}

}  // namespace HelperSettings
