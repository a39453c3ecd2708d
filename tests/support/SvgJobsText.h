#pragma once

#include "SvgPathConverter.h"

#include <string>

// The bridge's path text of every job a converter made, joined by " | ": one string a table of
// conversion cases can compare.
std::string JoinedJobsText(const SvgPathConverter& converter);
