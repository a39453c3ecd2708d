/*
 * Parses the cut-cipher key file and then either installs its words in Encryptor or only reports
 * what is wrong. ReadKeyFile is the path both share: from the setting, to the file content, to
 * Parse.
 */
#include "shared/cutting/CutCipherKeys.h"

#include "shared/common/Settings.h"
#include "shared/cutting/Encryptor.h"

#include <cctype>
#include <sstream>

namespace {

// Accepts exactly eight hex digits in either case, most significant first: "0000001f" gives 31.
bool ParseHexWord(const std::string& token, uint32_t& word)
{
    if (token.size() != 8)
        return false;
    word = 0;
    for (const char c : token) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                      : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        word = (word << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

bool ReadKeyFile(const Settings& settings, CutCipherKeys::Words& keys, std::string& error)
{
    // ReadFile gives nullopt both when the setting is absent and when its file is unreadable, so
    // presence is tested first to tell the two apart.
    if (!settings.Get(CutCipherKeys::kSetting)) {
        error = "is missing";
        return false;
    }
    const auto content = settings.ReadFile(CutCipherKeys::kSetting);
    if (!content) {
        error = "names a file that cannot be read";
        return false;
    }
    return CutCipherKeys::Parse(std::string(content->begin(), content->end()), keys, error);
}

}  // namespace

bool CutCipherKeys::Parse(const std::string& text, Words& keys, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int keyIndex = 0;
    while (std::getline(lines, line)) {
        std::istringstream tokens(line);
        std::string token;
        // Only the first token is checked: a blank line, or one whose first token starts with '#',
        // is skipped.
        if (!(tokens >> token) || token[0] == '#')
            continue;
        // A ninth key line fails before it is parsed, so keys is never written past its end.
        if (keyIndex == kKeyCount) {
            error = "holds more than eight keys";
            return false;
        }
        for (int w = 0; w < kWordsPerKey; ++w) {
            if (w > 0 && !(tokens >> token)) {
                error = "key line " + std::to_string(keyIndex + 1) + " has fewer than four words";
                return false;
            }
            // Key k's words go to indices 4k to 4k+3. On an error, keys keeps the words parsed so
            // far.
            if (!ParseHexWord(token, keys[keyIndex * kWordsPerKey + w])) {
                error = "key line " + std::to_string(keyIndex + 1) + " has a word that is not eight hex digits";
                return false;
            }
        }
        if (tokens >> token) {
            error = "key line " + std::to_string(keyIndex + 1) + " has more than four words";
            return false;
        }
        ++keyIndex;
    }
    if (keyIndex != kKeyCount) {
        error = "holds " + std::to_string(keyIndex) + " keys instead of eight";
        return false;
    }
    return true;
}

bool CutCipherKeys::LoadFromSettings(const Settings& settings, std::string& error)
{
    Words keys{};
    std::string problem;
    if (!ReadKeyFile(settings, keys, problem)) {
        error = std::string("setting ") + kSetting + " " + problem;
        return false;
    }
    Encryptor::InstallKeys(keys);
    return true;
}

std::string CutCipherKeys::CheckSetting(const Settings& settings)
{
    Words keys{};
    std::string problem;
    // The bool is ignored because problem stays empty on success, so an empty return means the
    // file is acceptable.
    ReadKeyFile(settings, keys, problem);
    return problem;
}
