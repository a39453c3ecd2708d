#pragma once

#include <optional>
#include <string>

// The lines of a client's put or get text after the command word: the device-side name, the local
// path and an optional extra argument.
struct WandraTransferArguments {
    std::string targetName;
    std::string localPath;
    std::string extraArgument;

    // The arguments of "put NAME\nPATH[\nEXTRA]" or "get NAME\nPATH[\nEXTRA]", read from `text`
    // (the arguments only, `length` bytes, ending early at a NUL). Nothing without a line break.
    // With one line break the rest is the path. A firmware upgrade's put (a name holding
    // ":upgradeData" or ":upgradeInstall") takes everything after the first line break as the path.
    static std::optional<WandraTransferArguments> Parse(const unsigned char* text, int length, bool isPut);
    // The arguments of a client's whole "put " or "get " message (count byte, command word, space).
    static std::optional<WandraTransferArguments> FromMessage(const unsigned char* message, int length, bool isPut);
};
