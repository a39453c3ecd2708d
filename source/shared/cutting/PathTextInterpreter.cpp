/*
 * Converts path text into a flat list of CutPoint segments. Parse walks the text with one cursor:
 * GetCommand takes a letter, then GetNumericValue reads that command's numbers, and both skip
 * separators through SkipWhiteSpace. Every segment goes through one append helper that counts only
 * what this call added, so the cap and the rollback touch nothing the caller's vector already
 * held.
 */
#include "shared/cutting/PathTextInterpreter.h"

#include <cmath>
#include <cstring>

namespace {

bool IsSeparator(char c)
{
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == ',';
}

bool IsCommandLetter(char c)
{
    // strchr also matches the string's own terminating NUL, so '\0' is excluded here; without this
    // check a NUL would count as a command letter.
    return c != '\0' && std::strchr("MmZzLlHhVvCcSsQqTtAa", c) != nullptr;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

const char* PathTextInterpreter::SkipWhiteSpace(const char* p, const char* end)
{
    while (p < end && IsSeparator(*p))
        ++p;
    return p;
}

const char* PathTextInterpreter::GetCommand(const char* p, const char* end, char& command)
{
    p = SkipWhiteSpace(p, end);
    if (p == end || !IsCommandLetter(*p))
        return nullptr;
    command = *p;
    return p + 1;
}

const char* PathTextInterpreter::GetNumericValue(const char* p, const char* end, float& value)
{
    p = SkipWhiteSpace(p, end);
    float sign = 1.0f;
    if (p < end && *p == '-') {
        sign = -1.0f;
        p = SkipWhiteSpace(p + 1, end);
    }
    float number = 0.0f;
    bool afterPoint = false;
    float decimals = 0.0f;
    for (; p < end; ++p) {
        if (IsDigit(*p)) {
            const float digit = static_cast<float>(*p - '0');
            if (!afterPoint) {
                number = number * 10.0f + digit;
            } else {
                decimals += 1.0f;
                // Each digit after the point is scaled by its own power of ten: "3.25" goes 3,
                // then 3 + 2×0.1 = 3.2, then 3.2 + 5×0.01 = 3.25.
                number += digit * std::pow(10.0f, -decimals);
            }
        } else if (*p == '.' && !afterPoint) {
            afterPoint = true;
        } else {
            // Any other character, a second '.' included, ends the number without being consumed:
            // "1.2.3" yields 1.2 and leaves ".3", which then stops Parse.
            break;
        }
    }
    value = number * sign;
    return p;
}

PathTextInterpreter::Result PathTextInterpreter::Parse(const char* text, std::size_t length,
                                                       std::vector<CutPoint>& segments)
{
    const char* p = text;
    // The first NUL inside the given range becomes the end.
    const char* nul = length > 0 ? static_cast<const char*>(std::memchr(text, '\0', length)) : nullptr;
    const char* end = nul != nullptr ? nul : text + length;

    const std::size_t firstNew = segments.size();
    ZerithPoint current;
    ZerithPoint subpathStart;
    auto append = [&](const ZerithPoint& from, const ZerithPoint& to, bool curve) {
        // The count is checked before adding, so at most kMaxSegments new segments are appended.
        if (segments.size() - firstNew >= kMaxSegments)
            return false;
        segments.emplace_back(from, to, curve);
        return true;
    };
    auto readPoint = [&](ZerithPoint& point) {
        p = GetNumericValue(p, end, point.x);
        p = GetNumericValue(p, end, point.y);
    };

    bool fits = true;
    char command = 0;
    while (fits && p < end) {
        const char* next = GetCommand(p, end, command);
        if (next == nullptr)
            break;
        p = next;
        switch (command) {
        case 'M': {
            ZerithPoint point;
            readPoint(point);
            // A move still adds a zero-length segment at the new point.
            fits = append(point, point, false);
            current = subpathStart = point;
            break;
        }
        case 'L': {
            ZerithPoint point;
            readPoint(point);
            fits = append(current, point, false);
            current = point;
            break;
        }
        case 'H': {
            ZerithPoint point = current;
            p = GetNumericValue(p, end, point.x);
            fits = append(current, point, false);
            current = point;
            break;
        }
        case 'V': {
            ZerithPoint point = current;
            p = GetNumericValue(p, end, point.y);
            fits = append(current, point, false);
            current = point;
            break;
        }
        case 'C': {
            ZerithPoint control1, control2, point;
            // A cubic becomes four curve segments: a zero-length one at the current point, then
            // current to control1, control1 to control2, and control2 to the end point. The &&
            // skips later appends once one fails.
            fits = append(current, current, true);
            readPoint(control1);
            fits = fits && append(current, control1, true);
            readPoint(control2);
            fits = fits && append(control1, control2, true);
            readPoint(point);
            fits = fits && append(control2, point, true);
            current = point;
            break;
        }
        case 'Z':
        case 'z':
            // Draws back to the latest M point, or to (0, 0) when no M came first.
            fits = append(current, subpathStart, false);
            break;
        default:
            // Relative and other path forms are not supported; their letter is consumed.
            break;
        }
    }
    if (!fits) {
        // Erasing only this call's segments restores the vector to its state before Parse.
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(firstNew), segments.end());
        return Result::TooManySegments;
    }
    return Result::Parsed;
}
