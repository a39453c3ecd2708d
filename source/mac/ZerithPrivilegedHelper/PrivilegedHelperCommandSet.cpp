/*
 * Builds the three-entry command table: unload, then load, each naming its right through the
 * member strings, followed by an all-null terminator.
 */
#include "mac/ZerithPrivilegedHelper/PrivilegedHelperCommandSet.h"

#include "mac/ZerithPrivilegedHelper/HelperSettings.h"

PrivilegedHelperCommandSet::PrivilegedHelperCommandSet(std::string unloadRight, std::string loadRight)
    : m_unloadRight(std::move(unloadRight)), m_loadRight(std::move(loadRight))
{
    // The right pointers come from c_str, so they stay valid only while this object lives and its
    // strings are unchanged.
    m_entries[0] = {kUnloadCommand, m_unloadRight.c_str(), kRightDefaultRule, kRightDescription, nullptr};
    m_entries[1] = {kLoadCommand, m_loadRight.c_str(), kRightDefaultRule, kRightDescription, nullptr};
    m_entries[2] = {nullptr, nullptr, nullptr, nullptr, nullptr};
}

PrivilegedHelperCommandSet PrivilegedHelperCommandSet::FromSettings()
{
    return PrivilegedHelperCommandSet(HelperSettings::UnloadRight(), HelperSettings::LoadRight());
}
