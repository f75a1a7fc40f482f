// Emulation check of the tests: reads ZF_EMULATED and labels runs that shrink their input.

#include "tests/support/emulation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zftest {

// Any value other than empty or exactly "0" turns emulation on, so "1", "yes" and even "00" all
// count.
bool Emulated()
{
    const char* env = std::getenv("ZF_EMULATED");
    return env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
}

int InputSize(int full, int reduced)
{
    // Equal sizes have nothing to label: InputSize(40, 40) returns 40 silently, even under
    // emulation.
    if (!Emulated() || reduced == full) {
        return full;
    }
    const std::string note = "reduced " + std::to_string(reduced) + " of " + std::to_string(full);
    ::testing::Test::RecordProperty("emulated_input", note);
    std::printf("[ EMULATED ] input %s\n", note.c_str());
    return reduced;
}

std::vector<int> InputSizes(int full, int reduced)
{
    // With full 40 and reduced 10, a native run gets {10, 40} and an emulated one {10}, labelled
    // by InputSize. Equal sizes give {40}.
    if (Emulated() || reduced == full) {
        return {InputSize(full, reduced)};
    }
    return {reduced, full};
}

} // namespace zftest
