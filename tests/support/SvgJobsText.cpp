/*
 * Formats each subpath and joins them with " | ", with no leading separator.
 */
#include "SvgJobsText.h"

std::string JoinedJobsText(const SvgPathConverter& converter)
{
    std::string text;
    for (const auto& subpath : converter.Subpaths())
        text += (text.empty() ? "" : " | ") + SvgPathConverter::Format(subpath);
    return text;
}
