#include "shared/common/BridgeLog.h"
#include "shared/common/Settings.h"
#include "shared/cutting/CutCipherKeys.h"
#include "shared/security/SecuritySettings.h"

#include <cstdlib>
#include <functional>

namespace {

struct RequiredSetting {
    const char* key;
    bool required;
    // Returns an empty text when the value is acceptable, else what is wrong with it.
    std::function<std::string(const Settings&, const std::string& value)> check;
};

std::string NonNegativeNumber(const Settings&, const std::string& value)
{
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (value.empty() || end == nullptr || *end != '\0' || !(number >= 0))
        return "is not a non-negative number";
    return "";
}

// The privileged helper's label and right names end up in file names, unit names and polkit actions.
std::string HelperIdentifier(const Settings&, const std::string& value)
{
    if (value.empty() || value[0] == '.' || value.size() > 200)
        return "is not a reverse-DNS identifier";
    for (char c : value)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return "is not a reverse-DNS identifier";
    return "";
}

// Every setting the bridge reads (required, or checked when present), with the check that makes a bad value fail at start rather than
// deep inside a machine handshake. Subsystems add their rows here.
const RequiredSetting kBridgeSettings[] = {
    {"time.scale", false, NonNegativeNumber},
    {"log.level", false,
     [](const Settings&, const std::string& v) {
         LogLevel level;
         return ParseLogLevel(v, level) ? "" : "is not error, warning, info or debug";
     }},
    {CutCipherKeys::kSetting, true, [](const Settings& s, const std::string&) { return CutCipherKeys::CheckSetting(s); }},
    {"helper.label", false, HelperIdentifier},
    {"helper.right.unload", false, HelperIdentifier},
    {"helper.right.load", false, HelperIdentifier},
    {securitysettings::kPrivateKeyFile, true, securitysettings::CheckPrivateKeyFile},
    {securitysettings::kPublicKeyFile, true, securitysettings::CheckPublicKeyFile},
    {securitysettings::kHostText, true, securitysettings::CheckHostText},
    {securitysettings::kNamespace, true, securitysettings::CheckNamespace},
    {securitysettings::kCaFile, false, securitysettings::CheckCaFile},
    {"simulation.enabled", false, [](const Settings&, const std::string& v) { return v == "0" || v == "1" ? "" : "is not 0 or 1"; }},
    {"simulation.control_socket", false, [](const Settings&, const std::string& v) { return v.empty() ? "is empty" : ""; }},
};

}  // namespace

bool ValidateBridgeSettings(const Settings& settings, std::string& error)
{
    for (const auto& required : kBridgeSettings) {
        const auto value = settings.Get(required.key);
        if (!value) {
            if (!required.required)
                continue;
            error = std::string("setting ") + required.key + " is missing";
            return false;
        }
        const std::string problem = required.check(settings, *value);
        if (!problem.empty()) {
            error = std::string("setting ") + required.key + " " + problem;
            return false;
        }
    }
    return true;
}
