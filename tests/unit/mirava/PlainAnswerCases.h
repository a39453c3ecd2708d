#pragma once

#include "shared/families/mirava/MiravaLink.h"

#include <cstdint>
#include <ostream>
#include <vector>

// What a machine already sent when the bridge reads a machine message's answer on a plain link:
// the answer, then bytes that are not part of it. The answer read takes what its header counts and
// leaves the rest for the next read; a count that cannot be trusted gathers as a plain read does.
struct PlainAnswerCase {
    const char* name;
    std::vector<unsigned char> fromMachine;
    int capacity;
    int answerResult;
    int nextResult;
};

inline void PrintTo(const PlainAnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

inline std::vector<unsigned char> MachineMessageBytes(uint32_t code, uint32_t count, std::vector<unsigned char> body)
{
    std::vector<unsigned char> bytes;
    for (const uint32_t value : {code, count})
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline std::vector<unsigned char> Joined(std::vector<unsigned char> first, const std::vector<unsigned char>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

inline std::vector<PlainAnswerCase> PlainAnswerCases()
{
    const auto status = MachineMessageBytes(48, 8, {0, 0, 0, 0, 1, 0, 0, 0});
    const auto version = MachineMessageBytes(15, 9, {1, 0, 0, 0, '3', '.', '1', '.', '4'});
    const std::vector<unsigned char> stray = {0x2A};
    return {
        {"StatusAnswerThenMore", Joined(status, stray), 64, 16, 1},
        {"VersionAnswerThenAnotherAnswer", Joined(version, status), 64, 17, 16},
        {"ZeroBlockThenAnAnswer", Joined(std::vector<unsigned char>(16, 0), status), 64, MiravaLink::kZeroBlock, 16},
        {"AnswerFillingTheBuffer", Joined(status, stray), 16, 16, 1},
        // A count beyond the buffer is no length to stop at: the read gathers what came.
        {"CountBeyondTheBuffer", Joined(MachineMessageBytes(48, 100, {1, 2, 3, 4}), stray), 64, 13, 0},
    };
}
