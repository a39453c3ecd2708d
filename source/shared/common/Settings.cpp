/*
 * Holds the settings behind one mutex. LoadFile reads a file and hands its text and folder to
 * LoadText, which parses into a local map and swaps it in only when every line is valid. Get,
 * GetPath and ReadFile read that map, and GetPath resolves relative values against the folder kept
 * by the last load.
 */
#include "shared/common/Settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "conf/bridge.conf" gives "conf", "/bridge.conf" gives "/", and a bare "bridge.conf" gives ".".
std::string DirectoryOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

Settings& Settings::Instance()
{
    // A function-local static, made once on the first call, also when first calls run
    // concurrently.
    static Settings settings;
    return settings;
}

std::string Settings::DefaultPath()
{
    const char* fromEnvironment = std::getenv("ZERITH_BRIDGE_SETTINGS");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    return "/etc/zerith-bridge/bridge.conf";
}

bool Settings::LoadFile(const std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the settings file " + path;
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (!LoadText(content.str(), DirectoryOf(path), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool Settings::LoadText(const std::string& text, const std::string& baseDirectory, std::string& error)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    // Every line is counted, blank and comment lines included, so errors name the line as it
    // appears in the file.
    int lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
        const auto equals = trimmed.find('=');
        if (equals == std::string::npos) {
            error = "line " + std::to_string(lineNumber) + " is not of the form key = value";
            return false;
        }
        const std::string key = Trim(trimmed.substr(0, equals));
        if (key.empty()) {
            error = "line " + std::to_string(lineNumber) + " has no key";
            return false;
        }
        // A repeated key fails the whole load rather than replacing the first value.
        if (values.count(key) != 0) {
            error = "setting " + key + " is given twice (line " + std::to_string(lineNumber) + ")";
            return false;
        }
        values[key] = Trim(trimmed.substr(equals + 1));
    }
    // Any error above returns before this point, so the previous settings stay in force.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values = std::move(values);
    m_baseDirectory = baseDirectory;
    return true;
}

std::optional<std::string> Settings::Get(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

std::string Settings::GetOr(const std::string& key, const std::string& fallback) const
{
    auto value = Get(key);
    return value ? *value : fallback;
}

std::string Settings::GetPath(const std::string& key) const
{
    const auto value = Get(key);
    if (!value || value->empty())
        return {};
    if ((*value)[0] == '/')
        return *value;
    // Get has already released the mutex. The mutex is not recursive, so Get must never be called
    // while holding it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_baseDirectory + "/" + *value;
}

std::optional<std::vector<uint8_t>> Settings::ReadFile(const std::string& key) const
{
    const std::string path = GetPath(key);
    if (path.empty())
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // Reads the whole file as raw bytes; an existing empty file gives an empty vector, not
    // nullopt.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void Settings::Set(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values[key] = value;
}

void Settings::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.clear();
    m_baseDirectory.clear();
}
