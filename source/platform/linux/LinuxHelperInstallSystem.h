/*
 * Declares the Linux overrides of HelperInstallSystem's ReadText, Status, and Run, where Run fills
 * an output string.
 */
#pragma once

#include "platform/HelperInstallSystem.h"

class LinuxHelperInstallSystem : public HelperInstallSystem {
public:
    std::optional<std::string> ReadText(const std::string& path) override;
    std::optional<FileStatus> Status(const std::string& path) override;
    int Run(const std::vector<std::string>& arguments, std::string& output) override;
};
