#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The serial cutter's firmware-upgrade reports, from the data after the device index.
struct FirmwareReport {
    enum class Kind {
        Progress,       // 04 00 01 p 00: a record was acknowledged; p percent were sent before it
        Failed,         // 04 00 00 00 00: no 14,400-baud open, an unacknowledged or refused record
        LoaderMissing,  // 04 01 00 00 00: the boot-loader probe got no or a refusing answer
        Finished,       // 04 s 00 M m h: the machine restarted; s = 1 when it answered the version query
        NoMemory,       // "ER" FF FF FF: the bridge could not hold the image
        Upgraded,       // 04 01 00 FF FF FF: the second-generation cutter restarted with the image
        Other,
    };
    Kind kind = Kind::Other;
    int percent = 0;
    bool versionRead = false;
    uint8_t major = 0, minor = 0, hardwareVersion = 0;

    static FirmwareReport Parse(const uint8_t* data, size_t length, bool padded = false);
    // The second-generation cutter's reports: progress carries the points gained since the last
    // report (04 00 01 p 00), the end is 04 s 00 FF FF FF (s = 1: upgraded, 0: failed).
    static FirmwareReport ParseSecondGeneration(const uint8_t* data, size_t length, bool padded = false);
    // An upgrade has ended with this report.
    bool Final() const { return kind != Kind::Progress && kind != Kind::Other; }
    bool Succeeded() const { return (kind == Kind::Finished && versionRead) || kind == Kind::Upgraded; }
    std::string Describe() const;
};
