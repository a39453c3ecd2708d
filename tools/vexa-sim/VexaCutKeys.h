#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The eight 128-bit keys of the cut-command cipher as the machine's firmware holds them, one per
// cut type (key k is words 4k to 4k+3), and the reading of the key file the bridge and the machine
// share. The simulator reads the file itself, so that a fault in the bridge's reading of it is not
// mirrored on the machine's side.
class VexaCutKeys {
public:
    static constexpr int kKeyCount = 8;
    static constexpr int kWordsPerKey = 4;
    using Words = std::array<uint32_t, kKeyCount * kWordsPerKey>;

    // The key file's text: eight key lines in cut-type order, each four words of exactly eight hex
    // digits separated by blanks or tabs; blank lines and lines whose first word starts with '#' are
    // skipped. nullopt, with the reason, for anything else.
    static std::optional<Words> Parse(const std::string& text, std::string& error);
    static std::optional<Words> ReadFile(const std::string& path, std::string& error);
};
