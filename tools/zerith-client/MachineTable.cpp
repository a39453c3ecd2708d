/*
 * Keeps one row per device index in an ordered map, updated by Take with each announcement, and
 * prints the rows as a tab-separated table. A connect notice creates a row that stays "connecting"
 * until an add announcement fills in its status and version. A removal erases the row whatever
 * state it is in.
 */
#include "MachineTable.h"

namespace {
constexpr uint8_t kSecondGenerationHardware = 9;
constexpr uint8_t kPrintAndCutHidType = 3;
}  // namespace

void MachineTable::Take(const Announcement& announcement)
{
    switch (announcement.kind) {
    case Announcement::Kind::Removed:
        // Erasing an index that has no row does nothing.
        m_rows.erase(announcement.deviceIndex);
        return;
    case Announcement::Kind::UsbConnect: {
        // operator[] creates a default row when the index is new, so a connect notice that comes
        // before any add still enters the machine.
        Row& row = m_rows[announcement.deviceIndex];
        // A connect notice replayed after the machine was added says nothing new.
        if (!row.added) {
            row.type = announcement.type;
            row.hardwareVersion = announcement.hardwareVersion;
        }
        return;
    }
    case Announcement::Kind::Added: {
        Row& row = m_rows[announcement.deviceIndex];
        row.added = true;
        row.type = announcement.type;
        row.hardwareVersion = announcement.hardwareVersion;
        row.status = announcement.status;
        // Print-and-cut machines carry their own version text; the others build one from major and
        // minor, so 2 and 15 give "2.15".
        row.version = announcement.type == Announcement::kPrintAndCutType
                          ? announcement.versionText
                          : std::to_string(announcement.major) + "." + std::to_string(announcement.minor);
        return;
    }
    }
}

std::string MachineTable::Family(uint8_t type, uint8_t hardwareVersion)
{
    switch (type) {
    case Announcement::kHandheldDesignerType: return "handheld designer";
    case Announcement::kSerialCutterType:
        return hardwareVersion == kSecondGenerationHardware ? "second-generation cutter" : "serial cutter";
    case Announcement::kPrintAndCutType: return "print-and-cut machine";
    case kPrintAndCutHidType: return "print-and-cut machine (HID)";
    default: return "type " + std::to_string(type);
    }
}

void MachineTable::Print(std::FILE* out) const
{
    std::fprintf(out, "index\tfamily\tstatus\thardware\tversion\n");
    for (const auto& [index, row] : m_rows) {
        const std::string status = row.added ? std::to_string(row.status) : "connecting";
        std::fprintf(out, "%u\t%s\t%s\t%u\t%s\n", index, Family(row.type, row.hardwareVersion).c_str(), status.c_str(),
                     row.hardwareVersion, row.added ? row.version.c_str() : "-");
    }
}
