#pragma once

#include "shared/link/FrameAllocator.h"
#include "shared/link/FrameCodec.h"

#include <cstddef>
#include <cstdint>

// Cuts the client's byte stream into frames (see FrameCodec). Each frame is assembled in a buffer
// of its own, sized once its length field has arrived: received bytes are appended to it once, or
// read straight into its free tail, and the whole frame is handed out by moving that buffer, so a
// frame of any size costs at most one copy of its bytes and time linear in its size.
class FrameAssembler {
public:
    enum class Outcome {
        // Every byte offered was taken; the frame in assembly waits for more.
        NeedMore,
        // A whole frame is ready for TakeFrame.
        Whole,
        // The length field announces less than 1 byte, more than the frame bound, or more than can
        // be allocated. The frame is dropped.
        BadLength,
        // The frame of the announced length does not end with the closing byte. The frame is dropped.
        BadClosingByte,
    };
    struct Step {
        Outcome outcome;
        // Bytes taken from those offered: up to the end of the frame, the fault, or all of them.
        size_t consumed;
        // The length the frame announced (0 while its length field is incomplete).
        size_t frameLength;
    };
    // Room in the frame in assembly that its next bytes go to.
    struct Room {
        unsigned char* data;
        size_t length;
    };

    // Takes bytes up to the end of the frame in assembly. While a whole frame waits for TakeFrame,
    // nothing is taken.
    Step Append(const unsigned char* data, size_t length);
    // Where the frame's next bytes belong and how many it still lacks, for a reader that puts them
    // there itself; empty while the frame's length is unknown or the frame is whole. Valid until
    // the next call that changes the assembler.
    Room FreeTail();
    // Takes count bytes that were written to the start of FreeTail (at most its length) as if they
    // had been appended.
    Step Landed(size_t count);
    // The whole frame without its length field (the body followed by the closing byte); the next
    // frame starts afresh. Empty unless Append or Landed reported Whole.
    FrameBytes TakeFrame();
    // Drops the frame in assembly and gives its buffer back.
    void Reset();
    // The length the frame in assembly announced (0 while its length field is incomplete).
    size_t FrameLength() const { return m_frameLength; }

private:
    // Counts bytes now in place at the end of the filled part and tells whether the frame is whole.
    Step Filled(size_t count, size_t consumed);
    Step Fail(Outcome fault, size_t consumed);

    unsigned char m_lengthField[framecodec::kLengthFieldSize] = {};
    size_t m_lengthFieldFilled = 0;
    size_t m_frameLength = 0;
    // What follows the length field, sized for all of it once the length is known; only the first
    // m_filled bytes hold received bytes.
    FrameBytes m_content;
    size_t m_filled = 0;
    bool m_whole = false;
};
