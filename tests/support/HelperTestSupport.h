#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

#include <string>

// Small helpers shared by the privileged helper's tests.
namespace helpertest {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A request dictionary naming a command.
PlistHandle Request(const std::string& command);
// The number under a key of a dictionary; fails the calling test when it is missing.
int64_t NumberAt(plist_t dictionary, const char* key);

void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

}  // namespace helpertest
