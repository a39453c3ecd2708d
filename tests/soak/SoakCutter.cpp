/*
 * Builds the cutter's three steps for each round: a cut, an unplug and a plug, in that order. The
 * cut step sends a draw message for a square path and waits for this machine's job report. It then
 * checks that the simulated machine's record ends with the profile's lines for that square,
 * clearing the record when the profile has a clear command. Prepare, Plug and Unplug pass the
 * profile's secure request and control commands through the bench.
 */
#include "SoakCutter.h"

#include <algorithm>

namespace {

constexpr int kSide = 10;

// The job report that ends every cut job: code 3, a count of 8, the draw code 0x48, the status.
bool IsJobReport(const clientframing::Bytes& body)
{
    static const clientframing::Bytes head{3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0};
    return body.size() >= 16 && std::equal(head.begin(), head.end(), body.begin());
}

uint32_t JobStatus(const clientframing::Bytes& body)
{
    // The status is the little-endian 32-bit value in bytes 12 to 15; the cut step treats 1 as
    // success and anything else as a failed job.
    return body[12] | (body[13] << 8) | (body[14] << 16) | (static_cast<uint32_t>(body[15]) << 24);
}

// For corner 5, 1 this gives "M5 1 L15 1 L15 11 L5 11 L5 1", a closed square of side kSide.
std::string SquarePath(int x, int y)
{
    const auto point = [](int px, int py) { return std::to_string(px) + " " + std::to_string(py); };
    return "M" + point(x, y) + " L" + point(x + kSide, y) + " L" + point(x + kSide, y + kSide) + " L" +
           point(x, y + kSide) + " L" + point(x, y);
}

// Each line goes in brackets with a trailing space, so {"a", "b"} gives "[a] [b] " and the
// mismatch message can run straight on into "instead of".
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "[" + line + "] ";
    return text;
}

}  // namespace

std::vector<SoakStep> SoakCutter::Round(int round)
{
    return {CutStep(round), UnplugStep(), PlugStep()};
}

SoakStep SoakCutter::CutStep(int round)
{
    // The corner walks a 40 by 40 grid: round 45 gives x 5 and y 1, and the placement repeats
    // every 1600 rounds.
    const int x = round % 40;
    const int y = (round / 40) % 40;
    SoakStep step;
    step.kind = "cut";
    step.begin = [this, x, y](std::string& why) {
        if (m_bench.Client().SendToDevice(static_cast<uint8_t>(m_index), m_profile.draw(SquarePath(x, y))))
            return true;
        why = "the draw message could not be sent";
        return false;
    };
    step.take = [this](const SoakEvent& event, std::string& why) {
        // Bodies from other machines, and reports that are not job reports, leave the step
        // waiting.
        if (!Mine(event) || !IsJobReport(event.body))
            return SoakStep::Outcome::Waiting;
        if (JobStatus(event.body) == 1)
            return SoakStep::Outcome::Succeeded;
        why = "the job failed: " + clientframing::Hex(event.body);
        return SoakStep::Outcome::Failed;
    };
    step.verify = [this, x, y](std::string& why) {
        std::vector<std::string> record;
        if (!m_bench.Lines(m_profile.recordCommand, record, why))
            return false;
        const auto expected = m_profile.square(x, y, kSide);
        // Only the tail of the record has to match, so lines from earlier jobs still held in it do
        // not fail the check.
        if (record.size() >= expected.size() &&
            std::equal(expected.begin(), expected.end(), record.end() - static_cast<std::ptrdiff_t>(expected.size())))
            return m_profile.clearCommand.empty() || Command(m_profile.clearCommand, why);
        // The message shows as many of the record's last lines as the expected square has, or the
        // whole record when it is shorter.
        const size_t shown = std::min(record.size(), expected.size());
        why = "the machine recorded " +
              Joined(std::vector<std::string>(record.end() - static_cast<std::ptrdiff_t>(shown), record.end())) +
              "instead of " + Joined(expected);
        return false;
    };
    return step;
}

bool SoakCutter::Prepare(std::string& why)
{
    // There is nothing to send when the profile has no secure request or m_index is negative.
    if (m_profile.secureRequest.empty() || m_index < 0)
        return true;
    if (m_bench.Client().SendToDevice(static_cast<uint8_t>(m_index), m_profile.secureRequest))
        return true;
    why = "the secure-mode request could not be sent";
    return false;
}

// The variant argument is ignored; every plug uses the profile's single plug command.
bool SoakCutter::Plug(int, std::string& why) { return Command(m_profile.plugCommand, why); }

bool SoakCutter::Unplug(std::string& why) { return Command(m_profile.unplugCommand, why); }
