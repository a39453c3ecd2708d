/*
 * Keeps files in a mutex-guarded map from name to bytes. Storing under an existing name replaces
 * that file. Load and List hand out copies, and List hashes every file's content while holding the
 * lock.
 */
#include "FileStore.h"

#include <openssl/sha.h>

void FileStore::Store(const std::string& name, Bytes content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[name] = std::move(content);
}

std::optional<FileStore::Bytes> FileStore::Load(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_files.find(name);
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

std::vector<FileStore::Entry> FileStore::List() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Entry> entries;
    for (const auto& [name, content] : m_files)
        entries.push_back(Entry{name, content.size(), Sha256Hex(content)});
    return entries;
}

std::string FileStore::Sha256Hex(const Bytes& content)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(content.data(), content.size(), digest);
    // Each digest byte becomes two hex digits, high nibble first: 0x3a gives "3a", 64 characters
    // in all.
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}
