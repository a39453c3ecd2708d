// Feeds arbitrary bytes to the path-text interpreter. It must stay within the text, finish in time
// linear in the text, never produce more than its segment bound, and keep curves in whole groups
// of four segments (the cutting thread relies on that).
#include "shared/cutting/PathTextInterpreter.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<CutPoint> segments;
    const auto result = PathTextInterpreter::Parse(reinterpret_cast<const char*>(data), size, segments);
    if (segments.size() > PathTextInterpreter::kMaxSegments)
        std::abort();
    if (result == PathTextInterpreter::Result::TooManySegments && !segments.empty())
        std::abort();
    std::size_t curveRun = 0;
    for (const auto& segment : segments) {
        if (segment.curve) {
            ++curveRun;
        } else {
            if (curveRun % 4 != 0)
                std::abort();
            curveRun = 0;
        }
    }
    if (curveRun % 4 != 0)
        std::abort();
    return 0;
}
