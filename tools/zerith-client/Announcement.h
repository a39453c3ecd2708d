#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A machine announcement from the bridge: USB connect ('U'), added ('D') or removed ('X').
struct Announcement {
    enum class Kind { UsbConnect, Added, Removed };
    static constexpr uint8_t kHandheldDesignerType = 0;
    static constexpr uint8_t kSerialCutterType = 1;
    static constexpr uint8_t kPrintAndCutType = 2;

    Kind kind = Kind::Added;
    uint8_t deviceIndex = 0;
    uint8_t type = 0;             // 'U' and 'D'
    uint8_t status = 0;           // 'D'
    uint8_t hardwareVersion = 0;  // 'U' and 'D'
    uint8_t major = 0, minor = 0; // 'D', fixed form
    std::string versionText;      // 'D', text form (print-and-cut machines)

    // A control body from the bridge (starting with 0xFF, without length field and closing byte);
    // nothing when it is not a well-formed announcement. `padded` when the body came through the
    // session encryption (zeros up to whole blocks follow the announcement).
    static std::optional<Announcement> Parse(const uint8_t* body, size_t length, bool padded = false);
    bool IsSerialCutterAt(int index) const { return IsAddedAt(index, kSerialCutterType); }
    bool IsAddedAt(int index, uint8_t machineType) const
    {
        return kind == Kind::Added && type == machineType && deviceIndex == index;
    }
    std::string Describe() const;
};
