/*
 * Splits a client's put or get arguments at line breaks into a target name, a local path and an
 * optional extra argument, stopping at the first NUL.
 */
#include "shared/families/wandra/WandraTransferArguments.h"

#include <cstring>

namespace {
// Arguments start after the count byte and the command word with its space.
constexpr int kArgumentsStart = 5;

bool IsUpgrade(const std::string& targetName)
{
    return targetName.find(":upgradeData") != std::string::npos ||
           targetName.find(":upgradeInstall") != std::string::npos;
}
}  // namespace

std::optional<WandraTransferArguments> WandraTransferArguments::Parse(const unsigned char* text, int length,
                                                                      bool isPut)
{
    if (text == nullptr || length <= 0)
        return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(text);
    const auto* nul = static_cast<const char*>(std::memchr(begin, 0, static_cast<std::size_t>(length)));
    // Without a NUL, all `length` bytes are used, so the text need not be terminated.
    const std::string all(begin, nul != nullptr ? nul : begin + length);

    const auto firstBreak = all.find('\n');
    if (firstBreak == std::string::npos)
        return std::nullopt;
    WandraTransferArguments arguments;
    arguments.targetName = all.substr(0, firstBreak);
    const std::string rest = all.substr(firstBreak + 1);
    const auto secondBreak = rest.find('\n');
    // For example, "f:upgradeData\n/tmp/a\nb" as a put keeps "/tmp/a\nb" whole as the path, while
    // "doc\np\nx" gives path "p" and extra "x". Any further breaks stay inside the extra argument.
    if ((isPut && IsUpgrade(arguments.targetName)) || secondBreak == std::string::npos) {
        arguments.localPath = rest;
    } else {
        arguments.localPath = rest.substr(0, secondBreak);
        arguments.extraArgument = rest.substr(secondBreak + 1);
    }
    return arguments;
}

std::optional<WandraTransferArguments> WandraTransferArguments::FromMessage(const unsigned char* message, int length,
                                                                            bool isPut)
{
    // A message of 5 bytes or fewer has nothing after the count byte, the command word and its
    // space, so it is rejected before parsing.
    if (message == nullptr || length <= kArgumentsStart)
        return std::nullopt;
    return Parse(message + kArgumentsStart, length - kArgumentsStart, isPut);
}
