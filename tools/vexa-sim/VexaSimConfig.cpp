#include "VexaSimConfig.h"

#include "VexaCutDecoder.h"

bool VexaSimConfig::LoadKeys(const Settings& settings, std::string& error)
{
    const auto keys = VexaCutDecoder::KeysFromSettings(settings, error);
    if (!keys)
        return false;
    cutKeys = *keys;
    return true;
}
