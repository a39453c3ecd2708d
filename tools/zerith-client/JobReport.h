#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a serial cutter's device data says about a cut job: the cutter result, the job-end packet,
// the restart and pause notices, and the bridge's OK/ER words.
struct JobReport {
    enum class Kind {
        CutterSuccess,   // 04 00 00 00 00
        CutterFailure,   // 04 01 01 00 00
        JobEnd,          // words 3, 8, 0x48, status (little-endian)
        RestartNotice,   // "RS" FF FF FF: the machine must redo its secure handshake
        PauseAck,        // "DO" FF FF FF
        Ok,              // "OK" FF FF FF
        Error,           // "ER" FF FF FF
        Other,
    };
    Kind kind = Kind::Other;
    bool jobSucceeded = false;  // JobEnd only: status 1

    // The data after the device index of a device-data frame; `padded` when it came through the
    // session encryption (zeros up to whole blocks follow the report).
    static JobReport Parse(const uint8_t* data, size_t length, bool padded = false);
    std::string Describe() const;
};
