/*
 * Reads the cut-key file. ReadFile checks the file's size and loads the whole text, Parse splits
 * it into lines and whitespace-separated fields, and HexWord turns each field into a 32-bit word.
 * Key k's fields fill words 4k to 4k+3 in file order. Every failure returns nullopt with a reason
 * in the caller's string, and ReadFile puts the path in front of that reason.
 */
#include "VexaCutKeys.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// A key file is a few hundred bytes; anything much larger is not one.
constexpr std::streamoff kMaxFileSize = 64 * 1024;

std::optional<uint32_t> HexWord(const std::string& text)
{
    // Exactly eight digits are required, so "1f" is rejected rather than padded; "0000001f" gives
    // 31.
    if (text.size() != 8)
        return std::nullopt;
    uint32_t word = 0;
    for (const char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        // The most significant digit comes first, and eight digits of four bits fill the 32 bits
        // exactly.
        word = word << 4 | digit;
    }
    return word;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream stream(line);
    // operator>> splits on any whitespace and skips leading blanks, so tabs, indented lines and
    // the CR of CRLF line endings all parse.
    for (std::string field; stream >> field;)
        fields.push_back(field);
    return fields;
}

}  // namespace

std::optional<VexaCutKeys::Words> VexaCutKeys::Parse(const std::string& text, std::string& error)
{
    Words keys{};
    int key = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = Fields(line);
        // A line whose first field starts with '#' is skipped, indented or not; a '#' later on a
        // key line makes an extra field, and the line then fails the four-word check.
        if (fields.empty() || fields.front()[0] == '#')
            continue;
        // This is checked before the line is parsed, so a ninth key line fails here whatever it
        // holds.
        if (key == kKeyCount) {
            error = "more than eight keys";
            return std::nullopt;
        }
        if (fields.size() != kWordsPerKey) {
            error = "key " + std::to_string(key) + " does not have four words";
            return std::nullopt;
        }
        for (int word = 0; word < kWordsPerKey; ++word) {
            const auto value = HexWord(fields[static_cast<std::size_t>(word)]);
            if (!value) {
                error = "key " + std::to_string(key) + " has a word that is not eight hex digits";
                return std::nullopt;
            }
            // For example, key 2 word 3 goes to index 11.
            keys[static_cast<std::size_t>(key * kWordsPerKey + word)] = *value;
        }
        ++key;
    }
    // Only key lines are counted, so trailing blank lines and comment lines do no harm.
    if (key != kKeyCount) {
        error = "fewer than eight keys";
        return std::nullopt;
    }
    return keys;
}

std::optional<VexaCutKeys::Words> VexaCutKeys::ReadFile(const std::string& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    // Seeks to the end to learn the size, then back to the start before reading; a file over 64
    // KiB is reported as unreadable and never loaded.
    if (!file || !file.seekg(0, std::ios::end) || file.tellg() > kMaxFileSize || !file.seekg(0)) {
        error = "key file " + path + " cannot be read";
        return std::nullopt;
    }
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto keys = Parse(text, error);
    if (!keys)
        error = "key file " + path + ": " + error;
    return keys;
}
