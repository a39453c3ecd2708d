#pragma once

#include <string>

// The firmware version a print-and-cut machine reports as text, read by the announcement.
class TextVersionInfo {
public:
    virtual ~TextVersionInfo() = default;
    // True when the version text is not empty.
    virtual bool GetHasVersion() const = 0;
    virtual std::string GetVersion() const = 0;
    // Asks the machine for its version and returns the text (empty when it did not answer).
    virtual std::string ReadVersion() = 0;
};
