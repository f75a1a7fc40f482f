// Exit statuses of zfp and the text it prints for each public result code of the engine.
#pragma once

namespace zfp {

constexpr int ZFP_EXIT_OK = 0;      // every input was used
constexpr int ZFP_EXIT_REFUSED = 1; // the engine refused or failed, or a template failed its check
constexpr int ZFP_EXIT_USAGE = 2;   // bad command line
constexpr int ZFP_EXIT_INPUT = 3; // unreadable or unrecognised file, or a folder that is no record
// identify, positional mode: a probe has no finger position that any gallery record has
constexpr int ZFP_EXIT_NO_SHARED_POSITION = 4;

// What a result code of the engine means, in words a user can act on; never null.
const char* ResultText(int code);

} // namespace zfp
