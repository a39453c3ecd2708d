/*
 * Gives the privileged helper's tests a scratch folder that removes itself, request and reply
 * dictionary access over the helper's wire keys, and whole-file text reads and writes.
 */
#include "HelperTestSupport.h"

#include "mac/ZerithPrivilegedHelper/BASWire.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace helpertest {

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp replaces the X's in place, so the pattern must be a writable array; its filled-in
    // name becomes the path.
    char pattern[] = "/tmp/zerith-helper-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The error-code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

PlistHandle Request(const std::string& command)
{
    PlistHandle request(plist_new_dict());
    plist_dict_set_item(request.get(), kBASCommandKey, plist_new_string(command.c_str()));
    return request;
}

int64_t NumberAt(plist_t dictionary, const char* key)
{
    int64_t value = 0;
    // A null dictionary, a missing key or an item BASNumberValue rejects all throw.
    if (dictionary == nullptr || !BASNumberValue(plist_dict_get_item(dictionary, key), &value))
        throw std::runtime_error(std::string("no number under ") + key);
    return value;
}

void WriteFile(const std::string& path, const std::string& text)
{
    // Parent folders are made first, so a path deep inside a fresh folder can be written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace helpertest
