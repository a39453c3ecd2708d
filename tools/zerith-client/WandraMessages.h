#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Bodies of the messages the design client sends to a handheld designer (a count byte, then the
// text), and its reading of the answers the bridge sends back for it.
class WandraMessages {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr size_t kMaxRemoteName = 62;

    // The count byte (the text's length, at most 255), then the text.
    static Bytes Word(const std::string& text);
    // "put REMOTE\nLOCAL" and "get REMOTE\nLOCAL"; nothing when the remote name is empty, longer
    // than 62 characters, or holds a line break or a double quote, or the local path is empty or
    // holds a line break.
    static std::optional<Bytes> Put(const std::string& remote, const std::string& localPath);
    static std::optional<Bytes> Get(const std::string& remote, const std::string& localPath);

    struct Answer {
        enum class Kind {
            Progress,     // 0xC0, position, total
            Done,         // 0x02 "ok" (or the device's own "ok" packet)
            Failed,       // 0x02 "er", "ER" and the device's "error" or "stopped"
            ParserClosed, // 0x03 "ok"
            OldVersion,   // 0x03 "ok" 0x00: the parser opening found a version below 191
            NoAnswer,     // 0x07 "noComm"
            Busy,         // the device's "busy"
            DeviceText,   // any other device packet
        };
        Kind kind = Kind::DeviceText;
        uint32_t position = 0;
        uint32_t total = 0;
        std::string text;  // the device's text
        std::string Describe() const;
    };
    // padded: the body may carry the session cipher's zero padding.
    static Answer Read(const uint8_t* data, size_t length, bool padded);

private:
    static std::optional<Bytes> Transfer(const char* word, const std::string& remote, const std::string& localPath);
};
