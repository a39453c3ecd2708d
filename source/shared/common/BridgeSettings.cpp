#include "common/Settings.h"
#include "security/SecuritySettings.h"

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

// Every setting the bridge reads (required, or checked when present), with the check that makes a bad value fail at start rather than
// deep inside a machine handshake. Subsystems add their rows here.
const RequiredSetting kBridgeSettings[] = {
    {"time.scale", false, NonNegativeNumber},
    {securitysettings::kPrivateKeyFile, true, securitysettings::CheckPrivateKeyFile},
    {securitysettings::kPublicKeyFile, true, securitysettings::CheckPublicKeyFile},
    {securitysettings::kHostText, true, securitysettings::CheckHostText},
    {securitysettings::kNamespace, true, securitysettings::CheckNamespace},
    {securitysettings::kCaFile, false, securitysettings::CheckCaFile},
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
