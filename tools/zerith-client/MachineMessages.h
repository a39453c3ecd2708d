#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Bodies of the messages the design client sends to a serial cutter, as they follow the device
// index in a device message.
class MachineMessages {
public:
    using Bytes = std::vector<uint8_t>;

    // The bridge refuses frames above 64 MiB; a body must leave room for the frame around it and
    // for the session cipher's padding.
    static constexpr size_t kMaxBodyLength = 64u * 1024u * 1024u - 64u;

    // 0x00 0x40, the text's length as 32-bit little-endian, the text. Nothing when too long.
    static std::optional<Bytes> Draw(const std::string& pathText);
    // The print-and-cut machine's draw message: code 72 and the text's count (32-bit little-endian),
    // then the text.
    static std::optional<Bytes> PrintAndCutDraw(const std::string& pathText);
    // Job control: the pause and resume words of the cutter family, and the write-only stop packet
    // that stops the cutting thread before it reaches the machine.
    static Bytes Pause();
    static Bytes Resume();
    static Bytes Stop();
    // Firmware upgrade: lock, image (0x00 0x55, 32-bit little-endian length, image), unlock with
    // the flag that asks for the secure link again.
    static Bytes FirmwareLock();
    static std::optional<Bytes> FirmwareImage(const Bytes& image);
    static Bytes FirmwareUnlock(bool secureAgain);

private:
    static std::optional<Bytes> LengthPrefixed(uint8_t command, const uint8_t* data, size_t length);
};
