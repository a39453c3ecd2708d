/*
 * Classifies a job report by comparing the data after the device index with fixed forms in turn:
 * the five-byte cutter results, then the sixteen-byte job end made of little-endian words, then
 * the two-letter words followed by FF FF FF. Anything else stays Kind::Other.
 */
#include "JobReport.h"

#include "ClientFraming.h"

#include <cstring>

namespace {
// Assembles a little-endian word: the bytes 48 00 00 00 give 0x48.
uint32_t Word(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The report's bytes follow the device index in the body.
constexpr size_t kOffset = 1;

// The letters are word[0] and word[1]; the three bytes after them must all be FF.
bool IsWord(const uint8_t* data, size_t length, bool padded, const char* word)
{
    return clientframing::FitsBody(data, length, 5, kOffset, padded) && data[0] == static_cast<uint8_t>(word[0]) && data[1] == static_cast<uint8_t>(word[1]) &&
           data[2] == 0xFF && data[3] == 0xFF && data[4] == 0xFF;
}
}  // namespace

JobReport JobReport::Parse(const uint8_t* data, size_t length, bool padded)
{
    JobReport report;
    static const uint8_t kSuccess[] = {0x04, 0x00, 0x00, 0x00, 0x00};
    static const uint8_t kFailure[] = {0x04, 0x01, 0x01, 0x00, 0x00};
    if (clientframing::FitsBody(data, length, 5, kOffset, padded) && std::memcmp(data, kSuccess, 5) == 0)
        report.kind = Kind::CutterSuccess;
    else if (clientframing::FitsBody(data, length, 5, kOffset, padded) && std::memcmp(data, kFailure, 5) == 0)
        report.kind = Kind::CutterFailure;
    else if (clientframing::FitsBody(data, length, 16, kOffset, padded) && Word(data) == 3 && Word(data + 4) == 8 && Word(data + 8) == 0x48 && Word(data + 12) <= 1) {
        report.kind = Kind::JobEnd;
        report.jobSucceeded = Word(data + 12) == 1;
    } else if (IsWord(data, length, padded, "RS"))
        report.kind = Kind::RestartNotice;
    else if (IsWord(data, length, padded, "DO"))
        report.kind = Kind::PauseAck;
    else if (IsWord(data, length, padded, "OK"))
        report.kind = Kind::Ok;
    else if (IsWord(data, length, padded, "ER"))
        report.kind = Kind::Error;
    return report;
}

std::string JobReport::Describe() const
{
    switch (kind) {
    case Kind::CutterSuccess: return "cutter result: success";
    case Kind::CutterFailure: return "cutter result: failure";
    case Kind::JobEnd: return jobSucceeded ? "job end: completed" : "job end: failed or stopped";
    case Kind::RestartNotice: return "restart notice: the machine must redo its secure handshake";
    case Kind::PauseAck: return "pause acknowledged";
    case Kind::Ok: return "OK";
    case Kind::Error: return "ER (the bridge could not send to the machine)";
    case Kind::Other: break;
    }
    return "other data";
}
