#pragma once

#include "shared/cutting/CutPoint.h"

#include <cstddef>
#include <vector>

// Turns the client's path text into cut-job segments. The text is a sequence of command letters,
// each followed by its numbers, with absolute coordinates only: M x y (move), L x y (line), H x,
// V y, C x1 y1 x2 y2 x y (cubic curve) and Z (close). Separators are blanks, line breaks, tabs and
// commas. Parsing ends quietly at the first place that is not a command letter; the other path
// letters (relative forms, S, Q, T, A) are consumed without effect, so numbers after them end it.
class PathTextInterpreter {
public:
    // A job larger than this is refused as a whole: each segment costs memory and machine time, and
    // a cut cut short at an arbitrary point would spoil the material.
    static constexpr std::size_t kMaxSegments = 1u << 20;

    enum class Result { Parsed, TooManySegments };

    // Parses text[0..length), ending early at a NUL byte. Appends the segments to `segments`; on
    // TooManySegments, `segments` is left as it was.
    static Result Parse(const char* text, std::size_t length, std::vector<CutPoint>& segments);

    // The lexical steps; each returns the position after what it consumed, never beyond `end`.
    static const char* SkipWhiteSpace(const char* p, const char* end);
    // Stores the command letter and returns the position after it, or returns nullptr (command
    // untouched) when the next non-separator is not a command letter.
    static const char* GetCommand(const char* p, const char* end, char& command);
    // Reads an optional '-' (separators may follow it), then digits with at most one '.', in float
    // arithmetic. With no digits the value is 0 and the position is where the digits would start.
    static const char* GetNumericValue(const char* p, const char* end, float& value);
};
