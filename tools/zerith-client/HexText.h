#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes typed as hex on the command line: pairs of digits, spaces and colons between them allowed
// ("01 ef", "01:ef", "01ef"). False, with out unchanged, on an odd digit count or a non-hex letter.
bool ParseHexText(const std::string& text, std::vector<uint8_t>& out);
