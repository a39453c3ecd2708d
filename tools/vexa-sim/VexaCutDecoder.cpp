#include "VexaCutDecoder.h"

#include "common/Settings.h"
#include "cutting/Encryptor.h"

VexaCutDecoder::VexaCutDecoder(const CutCipherKeys::Words& keys) : m_keys(keys) {}

std::optional<CutCipherKeys::Words> VexaCutDecoder::KeysFromSettings(const Settings& settings, std::string& error)
{
    const auto file = settings.ReadFile(CutCipherKeys::kSetting);
    if (!file) {
        error = std::string("setting ") + CutCipherKeys::kSetting + " names no readable file";
        return std::nullopt;
    }
    CutCipherKeys::Words keys{};
    if (!CutCipherKeys::Parse(std::string(file->begin(), file->end()), keys, error))
        return std::nullopt;
    return keys;
}

std::optional<VexaCutCommand> VexaCutDecoder::Decode(const uint8_t* cipher) const
{
    unsigned int block[3];
    for (int word = 0; word < 3; ++word)
        block[word] = static_cast<unsigned int>(cipher[4 * word]) | static_cast<unsigned int>(cipher[4 * word + 1]) << 8 |
                      static_cast<unsigned int>(cipher[4 * word + 2]) << 16 |
                      static_cast<unsigned int>(cipher[4 * word + 3]) << 24;
    std::optional<VexaCutCommand> found;
    for (int type = 0; type < CutCipherKeys::kKeyCount; ++type) {
        unsigned int plain[3] = {block[0], block[1], block[2]};
        Encryptor::btea(plain, -3, m_keys.data() + type * CutCipherKeys::kWordsPerKey);
        if (plain[1] >= Encryptor::kPlausibleLimit || plain[2] >= Encryptor::kPlausibleLimit)
            continue;
        if (found)
            return std::nullopt;  // two keys fit: the machine cannot tell the command
        found = VexaCutCommand{type, plain[1], plain[2]};
    }
    return found;
}
