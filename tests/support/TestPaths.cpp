/*
 * Returns paths fixed at build time by preprocessor macros; the development settings file is found
 * under the source directory.
 */
#include "TestPaths.h"

namespace testpaths {
std::string BridgeBinary() { return ZERITH_BRIDGE_BINARY; }
std::string BuildDirectory() { return ZERITH_BUILD_DIR; }
std::string SourceDirectory() { return ZERITH_SOURCE_DIR; }
std::string DevSettingsFile() { return SourceDirectory() + "/config/dev/bridge.conf"; }
}  // namespace testpaths
