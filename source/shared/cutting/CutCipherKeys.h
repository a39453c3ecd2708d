#pragma once

#include <array>
#include <cstdint>
#include <string>

class Settings;

// The eight 128-bit keys of the serial cutter's command cipher, one per cut type (key k is words
// 4k to 4k+3). They are shared with the machines' firmware, so they come from the deployment's
// settings (setting "cutter.cipher_keys", a key file) and never from the source.
class CutCipherKeys {
public:
    static constexpr int kKeyCount = 8;
    static constexpr int kWordsPerKey = 4;
    using Words = std::array<uint32_t, kKeyCount * kWordsPerKey>;

    // Reads the key file text: eight key lines, in cut-type order, each four 32-bit words written as
    // eight hex digits and separated by blanks. Blank lines and lines starting with '#' are skipped.
    static bool Parse(const std::string& text, Words& keys, std::string& error);

    // Loads the key file named by the settings and installs it for every Encryptor made afterwards.
    // Called once by the daemon at start, before any machine is opened.
    static bool LoadFromSettings(const Settings& settings, std::string& error);
    // Checks the key file named by the settings without installing it.
    static std::string CheckSetting(const Settings& settings);

    static constexpr const char* kSetting = "cutter.cipher_keys";
};
