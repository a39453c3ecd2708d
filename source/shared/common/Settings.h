#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Deployment values (service host text and namespace, key files, cut-cipher keys, helper label,
// right names, ...) read at start from one settings file of "key = value" lines. Lines starting
// with '#' are comments. A value naming a file is taken relative to the settings file's folder
// unless it is absolute.
class Settings {
public:
    // The process-wide settings.
    static Settings& Instance();

    // The file named by ZERITH_BRIDGE_SETTINGS, else /etc/zerith-bridge/bridge.conf.
    static std::string DefaultPath();

    // Reads the file, replacing what was loaded before. On failure returns false and says why.
    bool LoadFile(const std::string& path, std::string& error);
    // Parses settings text; relative file values resolve against baseDirectory.
    bool LoadText(const std::string& text, const std::string& baseDirectory, std::string& error);

    std::optional<std::string> Get(const std::string& key) const;
    std::string GetOr(const std::string& key, const std::string& fallback) const;
    // The value as a path, resolved against the settings file's folder; empty when unset.
    std::string GetPath(const std::string& key) const;
    // The whole content of the file the value names; nullopt when unset or unreadable.
    std::optional<std::vector<uint8_t>> ReadFile(const std::string& key) const;

    void Set(const std::string& key, const std::string& value);
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
    std::string m_baseDirectory;
};

// Checks every setting the bridge needs before anything starts: present, well-formed, key files
// readable and of the right shape. On failure returns false with a message naming the setting.
bool ValidateBridgeSettings(const Settings& settings, std::string& error);
