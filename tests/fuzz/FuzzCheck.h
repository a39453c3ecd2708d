#pragma once

#include <cstdlib>

// A property of the code under test that must hold for every input: a broken one aborts, which
// libFuzzer reports as a finding with the input that broke it.
inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}
