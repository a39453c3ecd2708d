/*
 * Recognises firmware-upgrade reports by their exact bytes after the device index. Each pattern is
 * tried in turn, and Kind::Other remains when none matches. ParseSecondGeneration checks its own
 * end form first and keeps Parse's result only for progress. Describe turns a report into the line
 * the firmware command prints.
 */
#include "FirmwareReport.h"

#include "ClientFraming.h"

FirmwareReport FirmwareReport::Parse(const uint8_t* data, size_t length, bool padded)
{
    // The report follows the device index in the body.
    const auto fits = [&](size_t exact) { return clientframing::FitsBody(data, length, exact, 1, padded); };
    FirmwareReport report;
    // Example: 04 00 01 2A 00 gives Progress with percent 42; a percent byte above 100 matches
    // none of the forms and yields Other.
    if (fits(5) && data[0] == 0x04 && data[2] == 0x01 && data[1] == 0x00 && data[4] == 0x00 && data[3] <= 100) {
        report.kind = Kind::Progress;
        report.percent = data[3];
    } else if (fits(5) && data[0] == 0x04 && data[2] == 0 && data[3] == 0 && data[4] == 0 && data[1] <= 1) {
        report.kind = data[1] == 0 ? Kind::Failed : Kind::LoaderMissing;
    } else if (fits(6) && data[0] == 0x04 && data[1] <= 1 && data[2] == 0x00) {
        report.kind = Kind::Finished;
        report.versionRead = data[1] == 1;
        report.major = data[3];
        report.minor = data[4];
        report.hardwareVersion = data[5];
    } else if (fits(5) && data[0] == 'E' && data[1] == 'R' && data[2] == 0xFF && data[3] == 0xFF &&
               data[4] == 0xFF) {
        report.kind = Kind::NoMemory;
    }
    return report;
}

FirmwareReport FirmwareReport::ParseSecondGeneration(const uint8_t* data, size_t length, bool padded)
{
    const auto fits = [&](size_t exact) { return clientframing::FitsBody(data, length, exact, 1, padded); };
    FirmwareReport report;
    // Tried before Parse, because Parse's Finished test would read 04 s 00 FF FF FF as firmware
    // 255.255, model 255.
    if (fits(6) && data[0] == 0x04 && data[1] <= 1 && data[2] == 0x00 && data[3] == 0xFF && data[4] == 0xFF &&
        data[5] == 0xFF) {
        report.kind = data[1] == 1 ? Kind::Upgraded : Kind::Failed;
        return report;
    }
    report = Parse(data, length, padded);
    // Only the progress form is shared with the serial cutter.
    if (report.kind != Kind::Progress)
        report = FirmwareReport{};
    return report;
}

std::string FirmwareReport::Describe() const
{
    switch (kind) {
    case Kind::Progress: return "progress " + std::to_string(percent) + " %";
    case Kind::Failed: return "upgrade failed: the machine could not be opened or did not take a record";
    case Kind::LoaderMissing: return "upgrade failed: the machine's boot loader did not answer";
    case Kind::Finished:
        // A restart with no version answer still counts as a failure in Succeeded.
        if (!versionRead)
            return "upgrade ended, but the machine did not answer the version query after its restart";
        return "upgrade finished: firmware " + std::to_string(major) + "." + std::to_string(minor) + ", model " +
               std::to_string(hardwareVersion);
    case Kind::NoMemory: return "upgrade refused: the bridge could not hold the image";
    case Kind::Upgraded: return "upgrade finished: the machine restarted with the new firmware";
    case Kind::Other: break;
    }
    return "other data";
}
