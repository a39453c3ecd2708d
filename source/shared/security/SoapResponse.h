#pragma once

#include <cstddef>

// Reads the results out of one web-service answer. The answer is taken as a plain byte buffer (no
// terminator needed, no network), so the rules can be fuzzed and tested on their own. An element's
// text is what follows its opening tag up to the next '<' or the end of the answer.
class SoapResponse {
public:
    // Where a decoded result goes: a caller's buffer of `capacity` bytes and its length.
    struct Output {
        unsigned char* data;
        int* length;
        int capacity;
    };

    SoapResponse(const char* data, size_t size);

    // "<bridgeHelloResult>": the decimal bridge number. The result is -1 unless the text is a whole
    // decimal number closed by '<'.
    bool ParseHello(int* result) const;
    // The result element, then its first "<string>" and the next one after that one's text, each
    // hex-decoded. With requireTwoChars each text needs two characters at least; otherwise the
    // second text must end at '<'.
    bool ParseStringPair(const char* resultTag, Output first, Output second, bool requireTwoChars) const;
    // A result element that may be missing (the output stays empty then).
    bool ParseOptional(const char* resultTag, Output output) const;
    // A result element that must be present with two characters at least.
    bool ParseRequired(const char* resultTag, Output output) const;

    // Decodes hex pairs up to the first character that is not a hex digit; a final single digit is
    // ignored. False when the bytes do not fit. `stray` tells whether other characters followed.
    static bool DecodeHex(const char* text, size_t length, Output output, bool* stray);

private:
    struct Text {
        bool found = false;
        size_t begin = 0;
        size_t end = 0;
        bool closed = false;  // ended at '<' rather than at the end of the answer
        size_t Length() const { return end - begin; }
    };

    Text Find(const char* tag, size_t from) const;
    bool Decode(const Text& text, Output output) const;
    static void Reset(Output output);

    const char* m_data;
    size_t m_size;
};
