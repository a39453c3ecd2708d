#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// What installing the privileged helper needs from the operating system: reading files, their owner
// and mode, and running programs.
class HelperInstallSystem {
public:
    struct FileStatus {
        uid_t owner = 0;
        mode_t mode = 0;
    };

    virtual ~HelperInstallSystem() = default;
    virtual std::optional<std::string> ReadText(const std::string& path) = 0;
    virtual std::optional<FileStatus> Status(const std::string& path) = 0;
    // Runs a program (no shell) and waits for it; its standard output lands in output. Returns its
    // exit status, or -1 when it could not be run or was killed.
    virtual int Run(const std::vector<std::string>& arguments, std::string& output) = 0;
};
