/*
 * Feeds hand-built byte strings to the report parsers and checks what each makes of them.
 * JobReport::Parse and FirmwareReport::Parse sort a device's reply into a Kind, with any percent,
 * version or success flag, and ParseSecondGeneration reads the other cutter's firmware reports.
 * Announcement::Parse turns a body led by 0xFF into a connect, added or removed notice. Each table
 * puts near misses beside the accepted forms, so a byte off in value or length must fall to
 * Kind::Other, or to an empty result for announcements.
 */
#include "Announcement.h"
#include "ClientFraming.h"
#include "FirmwareReport.h"
#include "JobReport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Job ends are the little-endian words 3, 8 and 0x48 followed by a fourth word of 1 or 0. A fourth
// word of 2, a third of 0x49, or a report one byte short all give Other. Text replies need both
// letters and all three 0xFF bytes.
TEST(JobReport, ParsesEveryJobMessage)
{
    const struct {
        Bytes data;
        JobReport::Kind kind;
        bool succeeded;
    } cases[] = {
        {{0x04, 0x00, 0x00, 0x00, 0x00}, JobReport::Kind::CutterSuccess, false},
        {{0x04, 0x01, 0x01, 0x00, 0x00}, JobReport::Kind::CutterFailure, false},
        {{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0}, JobReport::Kind::JobEnd, true},
        {{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 0, 0, 0, 0}, JobReport::Kind::JobEnd, false},
        {{'R', 'S', 0xFF, 0xFF, 0xFF}, JobReport::Kind::RestartNotice, false},
        {{'D', 'O', 0xFF, 0xFF, 0xFF}, JobReport::Kind::PauseAck, false},
        {{'O', 'K', 0xFF, 0xFF, 0xFF}, JobReport::Kind::Ok, false},
        {{'E', 'R', 0xFF, 0xFF, 0xFF}, JobReport::Kind::Error, false},
        // Near misses are not taken for reports.
        {{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 2, 0, 0, 0}, JobReport::Kind::Other, false},
        {{3, 0, 0, 0, 8, 0, 0, 0, 0x49, 0, 0, 0, 1, 0, 0, 0}, JobReport::Kind::Other, false},
        {{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0}, JobReport::Kind::Other, false},
        {{0x04, 0x00, 0x00, 0x00}, JobReport::Kind::Other, false},
        {{0x04, 0x00, 0x01, 0x20, 0x00}, JobReport::Kind::Other, false},
        {{'O', 'K', 0xFF, 0xFF}, JobReport::Kind::Other, false},
        {{}, JobReport::Kind::Other, false},
    };
    for (const auto& c : cases) {
        const JobReport report = JobReport::Parse(c.data.data(), c.data.size());
        // Describe() is streamed so a failure shows what the parser made of the bytes.
        EXPECT_EQ(report.kind, c.kind) << report.Describe();
        // jobSucceeded is set only for a job end whose last word is 1.
        EXPECT_EQ(report.jobSucceeded, c.succeeded);
    }
}

// Length splits the firmware replies. The five bytes 04 00 00 00 00 mean Failed, while six bytes
// 04 0s 00 x y z are an end report, Finished but succeeded only when the second byte is 01. A
// percent of 101 is not Progress.
TEST(FirmwareReport, ParsesProgressFailuresAndTheEnd)
{
    const struct {
        Bytes data;
        FirmwareReport::Kind kind;
        int percent;
        bool succeeded;
    } cases[] = {
        {{0x04, 0x00, 0x01, 0, 0x00}, FirmwareReport::Kind::Progress, 0, false},
        {{0x04, 0x00, 0x01, 35, 0x00}, FirmwareReport::Kind::Progress, 35, false},
        {{0x04, 0x00, 0x00, 0x00, 0x00}, FirmwareReport::Kind::Failed, 0, false},
        {{0x04, 0x01, 0x00, 0x00, 0x00}, FirmwareReport::Kind::LoaderMissing, 0, false},
        {{0x04, 0x01, 0x00, 3, 12, 20}, FirmwareReport::Kind::Finished, 0, true},
        {{0x04, 0x00, 0x00, 0, 0, 99}, FirmwareReport::Kind::Finished, 0, false},
        {{'E', 'R', 0xFF, 0xFF, 0xFF}, FirmwareReport::Kind::NoMemory, 0, false},
        // The cutter's job failure result is not a firmware report; nor is a percentage above 100.
        {{0x04, 0x01, 0x01, 0x00, 0x00}, FirmwareReport::Kind::Other, 0, false},
        {{0x04, 0x00, 0x01, 101, 0x00}, FirmwareReport::Kind::Other, 0, false},
        {{0x04, 0x02, 0x00, 3, 12, 20}, FirmwareReport::Kind::Other, 0, false},
        {{0x04, 0x00}, FirmwareReport::Kind::Other, 0, false},
    };
    for (const auto& c : cases) {
        const FirmwareReport report = FirmwareReport::Parse(c.data.data(), c.data.size());
        EXPECT_EQ(report.kind, c.kind) << report.Describe();
        EXPECT_EQ(report.percent, c.percent);
        EXPECT_EQ(report.Succeeded(), c.succeeded);
        // Final must hold for every kind other than Progress and Other.
        EXPECT_EQ(report.Final(), c.kind != FirmwareReport::Kind::Progress && c.kind != FirmwareReport::Kind::Other);
    }
    const Bytes end = {0x04, 0x01, 0x00, 3, 12, 20};
    const FirmwareReport finished = FirmwareReport::Parse(end.data(), end.size());
    // The three bytes after 04 01 00 are read as major, minor and hardwareVersion: 3, 12 and 20.
    EXPECT_EQ(finished.major, 3);
    EXPECT_EQ(finished.minor, 12);
    EXPECT_EQ(finished.hardwareVersion, 20);
}

// The second-generation cutter's end report has no version: read as the serial cutter's, its 0xFF
// bytes would pass for firmware 255.255.
TEST(FirmwareReport, ParsesTheSecondGenerationCuttersProgressAndEnd)
{
    const struct {
        Bytes data;
        FirmwareReport::Kind kind;
        int percent;
        bool succeeded;
    } cases[] = {
        {{0x04, 0x00, 0x01, 2, 0x00}, FirmwareReport::Kind::Progress, 2, false},
        {{0x04, 0x01, 0x00, 0xFF, 0xFF, 0xFF}, FirmwareReport::Kind::Upgraded, 0, true},
        {{0x04, 0x00, 0x00, 0xFF, 0xFF, 0xFF}, FirmwareReport::Kind::Failed, 0, false},
        // The serial cutter's end and loader reports are not this cutter's.
        {{0x04, 0x01, 0x00, 3, 12, 20}, FirmwareReport::Kind::Other, 0, false},
        {{0x04, 0x01, 0x00, 0x00, 0x00}, FirmwareReport::Kind::Other, 0, false},
        {{0x04, 0x01, 0x01, 0x00, 0x00}, FirmwareReport::Kind::Other, 0, false},
    };
    // For this cutter only six bytes ending in three 0xFF are an end report: 01 gives Upgraded and
    // 00 gives Failed. The versioned and five-byte forms go to Other.
    for (const auto& c : cases) {
        const FirmwareReport report = FirmwareReport::ParseSecondGeneration(c.data.data(), c.data.size());
        EXPECT_EQ(report.kind, c.kind) << clientframing::Hex(c.data);
        EXPECT_EQ(report.percent, c.percent);
        EXPECT_EQ(report.Succeeded(), c.succeeded);
    }
    // Through the session the report comes padded to a whole block.
    Bytes padded{0x04, 0x01, 0x00, 0xFF, 0xFF, 0xFF};
    // The six report bytes are zero-filled to 15, a 16-byte block less the device index that
    // precedes them. The true argument lets the parser read through those zeros.
    padded.resize(15, 0);
    EXPECT_EQ(FirmwareReport::ParseSecondGeneration(padded.data(), padded.size(), true).kind,
              FirmwareReport::Kind::Upgraded);
}

// Every body opens with 0xFF and a letter that picks the kind, and the bytes after the letter fill
// different fields for each kind.
TEST(Announcement, ParsesTheThreeKindsFromFrameBodies)
{
    const Bytes usb = {0xFF, 'U', 4, 1, 99};
    auto a = Announcement::Parse(usb.data(), usb.size());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, Announcement::Kind::UsbConnect);
    EXPECT_EQ(a->deviceIndex, 4);
    EXPECT_EQ(a->type, 1);
    EXPECT_EQ(a->hardwareVersion, 99);
    // A USB connect never counts as a serial cutter, not even at its own index 4.
    EXPECT_FALSE(a->IsSerialCutterAt(4));

    const Bytes added = {0xFF, 'D', 2, 1, 2, 20, 3, 1};
    a = Announcement::Parse(added.data(), added.size());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, Announcement::Kind::Added);
    EXPECT_EQ(a->status, 2);
    EXPECT_EQ(a->hardwareVersion, 20);
    EXPECT_EQ(a->major, 3);
    EXPECT_EQ(a->minor, 1);
    // The added notice carries index 2, so only IsSerialCutterAt(2) holds.
    EXPECT_TRUE(a->IsSerialCutterAt(2));
    EXPECT_FALSE(a->IsSerialCutterAt(3));

    // The same letter followed by characters instead of a version pair fills versionText, and this
    // form is not taken for a serial cutter.
    const Bytes text = {0xFF, 'D', 5, 2, 0, 3, '0', '1', '1', '4'};
    a = Announcement::Parse(text.data(), text.size());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->versionText, "0114");
    EXPECT_FALSE(a->IsSerialCutterAt(5));

    const Bytes removed = {0xFF, 'X', 0xFE};
    a = Announcement::Parse(removed.data(), removed.size());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, Announcement::Kind::Removed);
    // The removed index is kept as sent, 0xFE included.
    EXPECT_EQ(a->deviceIndex, 0xFE);
}

TEST(Announcement, RefusesMalformedBodies)
{
    // Each of these must be refused: an empty body, a lone 0xFF, letters with no known form, and a
    // first byte other than 0xFF. So must each form one byte short or long, version text holding a
    // zero byte, and version text 128 characters long.
    Bytes longText = {0xFF, 'D', 5, 2, 0, 3};
    longText.resize(6 + 128, 'a');
    const Bytes cases[] = {
        {},
        {0xFF},
        {0xFF, 'V'},
        {0xFF, 'P', 1},
        {0x01, 'D', 2, 1, 2, 20, 3, 1},
        {0xFF, 'U', 4, 1},
        {0xFF, 'X', 1, 0},
        {0xFF, 'D', 2, 1, 2, 20, 3},
        {0xFF, 'D', 2, 1, 2, 20, 3, 1, 0},
        {0xFF, 'D', 5, 2, 0, 3, '0', 0x00},
        longText,
    };
    // Streaming the size tells which case was not refused.
    for (const Bytes& body : cases)
        EXPECT_FALSE(Announcement::Parse(body.data(), body.size())) << body.size();
}

}  // namespace
