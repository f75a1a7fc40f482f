// Tells a test whether it runs under an instruction-set emulator (the cross build's qemu-arm
// sets ZF_EMULATED=1), where the slowest tests take a smaller input and say so.
#pragma once

#include <vector>

namespace zftest {

// True when ZF_EMULATED is set to a value other than "" or "0".
bool Emulated();

// `full` natively; `reduced` under emulation. Called inside a test: a reduced run records the
// test property "emulated_input" ("reduced <r> of <full>") and prints it, so the shrunk run
// shows in the test output and the XML report.
int InputSize(int full, int reduced);

// For a test whose recorded bytes depend on the size of its whole input (a gallery searched):
// under emulation {reduced}, labelled as InputSize does; natively {reduced, full}, so that every
// digest (digest.h) of an emulated run has its partner in a native run. The reduced size comes
// first: it then runs after the same steps of the process as under emulation.
std::vector<int> InputSizes(int full, int reduced);

} // namespace zftest
