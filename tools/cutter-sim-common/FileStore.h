#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A machine's flash: named files, kept across unplugs of the same simulated unit.
class FileStore {
public:
    using Bytes = std::vector<uint8_t>;
    struct Entry {
        std::string name;
        size_t size = 0;
        std::string sha256;  // lower-case hex
    };

    void Store(const std::string& name, Bytes content);
    std::optional<Bytes> Load(const std::string& name) const;
    // Every file, in name order.
    std::vector<Entry> List() const;

    static std::string Sha256Hex(const Bytes& content);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Bytes> m_files;
};
