// Feeds arbitrary bytes to two framers in the same reads: one is given every byte by Append, the
// other has each frame's body written straight into its free tail, as the client link reads large
// frames. Both must hand out the same frames and faults after the same bytes; bytes reported as
// landed never go past the frame's end.
#include "shared/link/FrameAssembler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Fed {
    FrameAssembler::Step step;
    FrameBytes frame;
};

Fed Appended(FrameAssembler& assembler, const uint8_t* data, size_t length)
{
    Fed fed{assembler.Append(data, length), {}};
    if (fed.step.outcome == FrameAssembler::Outcome::Whole)
        fed.frame = assembler.TakeFrame();
    return fed;
}

Fed IntoFreeTail(FrameAssembler& assembler, const uint8_t* data, size_t length)
{
    const FrameAssembler::Room tail = assembler.FreeTail();
    if (tail.length == 0)
        return Appended(assembler, data, length);
    const size_t count = std::min(tail.length, length);
    std::memcpy(tail.data, data, count);
    Fed fed{assembler.Landed(count), {}};
    if (fed.step.consumed != count)
        std::abort();
    if (fed.step.outcome == FrameAssembler::Outcome::Whole)
        fed.frame = assembler.TakeFrame();
    return fed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t readSize = 1 + data[0] % 64;
    data += 1;
    size -= 1;

    FrameAssembler byAppend;
    FrameAssembler inPlace;
    size_t atAppend = 0;
    size_t atInPlace = 0;
    while (atAppend < size) {
        // The in-place reader may take a shorter read (no more than the frame lacks): it catches up
        // before the two are compared.
        const size_t end = std::min(size, atAppend + readSize);
        const Fed expected = Appended(byAppend, data + atAppend, end - atAppend);
        atAppend += expected.step.consumed;
        Fed actual{{FrameAssembler::Outcome::NeedMore, 0, 0}, {}};
        while (atInPlace < atAppend) {
            actual = IntoFreeTail(inPlace, data + atInPlace, atAppend - atInPlace);
            atInPlace += actual.step.consumed;
            if (actual.step.outcome != FrameAssembler::Outcome::NeedMore)
                break;
        }
        if (atInPlace != atAppend || actual.step.outcome != expected.step.outcome || actual.frame != expected.frame)
            std::abort();
        if (expected.step.outcome != FrameAssembler::Outcome::NeedMore &&
            expected.step.outcome != FrameAssembler::Outcome::Whole)
            return 0;
        if (expected.step.outcome == FrameAssembler::Outcome::NeedMore && atAppend < end)
            std::abort();
    }
    return 0;
}
