/*
 * Loads the cut keys from a file, leaving cutKeys untouched when reading fails.
 */
#include "VexaSimConfig.h"

bool VexaSimConfig::LoadKeys(const std::string& keyFile, std::string& error)
{
    const auto keys = VexaCutKeys::ReadFile(keyFile, error);
    if (!keys)
        return false;
    cutKeys = *keys;
    return true;
}
