// What a matcher of its own answers for a set of one-finger records, as text lines: the codes of
// enrolment, the codes and candidates of identification and the verification scores. Answers
// given on different threads compare with ==.
#pragma once

#include "tests/support/template_writer.h"

#include <string>
#include <vector>

namespace zftest {

// Enrols `fingers` (finger k as "k + 1") in a new matcher, identifies each with `threads` work
// slots and verifies each against itself and its neighbour; the matcher is freed on return.
std::vector<std::string> MatcherAnswers(std::vector<Bytes>& fingers, unsigned threads);

} // namespace zftest
