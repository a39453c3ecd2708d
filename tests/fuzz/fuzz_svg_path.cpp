// Path data and SVG documents from outside: the converter must never crash, and what it writes
// must be text the bridge reads the same way again.
#include "SvgDocument.h"
#include "SvgPathConverter.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void CheckOutput(const SvgPathConverter& converter)
{
    for (const auto& subpath : converter.Subpaths()) {
        const std::string text = SvgPathConverter::Format(subpath);
        for (char c : text)
            if (std::string("MLHVCZ0123456789.- ").find(c) == std::string::npos)
                std::abort();
        if (SvgPathConverter::SegmentCount(subpath) > SvgPathConverter::kMaxSegmentsPerJob)
            std::abort();
        // Written text converts to itself: every job is already absolute and within range.
        SvgPathConverter again;
        std::string error;
        if (!again.Convert(text, error) || again.Subpaths().size() != 1 ||
            SvgPathConverter::Format(again.Subpaths()[0]) != text)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string error;
    SvgPathConverter converter;
    if (!input.empty() && input[0] == '<') {
        SvgDocument document;
        if (!document.Parse(input, error))
            return 0;
        for (const std::string& pathData : document.PathData())
            converter.Convert(pathData, error);
    } else {
        converter.Convert(input, error);
    }
    CheckOutput(converter);
    return 0;
}
