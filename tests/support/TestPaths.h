#pragma once

#include <string>

// Where the built programs and the development settings of this build tree are.
namespace testpaths {
std::string BridgeBinary();
std::string BuildDirectory();
std::string SourceDirectory();
std::string DevSettingsFile();
}  // namespace testpaths
