// One-finger identification over the shared FVC sets through the public matcher: a gallery of
// impression 1 of each finger of one or more sets (one-finger records at position 1), probed
// with impressions 2..8 of the same fingers, beside exhaustive verification of every probe
// against every gallery record. Positional mode, speed 0, rotation limits 180, one thread,
// ten candidates.
#pragma once

#include "tests/support/fvc_sets.h"

#include <string>
#include <vector>

namespace zftest {

// The three shared sets the identification is measured on.
extern const std::vector<std::string> kIdentSets;

// Ranks of one probe's mate: 1-based, 0 when it is not found. Identification ranks by the
// candidate list; verification ranks 1 + the records that score at least as high as the mate
// (ties count against it), 0 when the mate scores 0.
struct IdentProbe {
    std::string set;
    int finger;
    int impression;
    int identRank;
    int verifyRank;
    bool emptyList;
};

// Searches every probe of `sets` against the gallery of all their impressions 1, taking the
// first `fingers` fingers of each set (101 on). With `verify`, also ranks each probe's mate by
// verify_record over the same gallery (else verifyRank is 0). Empty when a template is missing
// (shared data absent).
std::vector<IdentProbe> RunIdentification(const std::vector<std::string>& sets, bool verify,
                                          int fingers = FVC_FINGERS);

struct IdentFigures {
    int probes = 0;
    int rank1 = 0;
    int rank5 = 0;
    int verifyRank1 = 0;
    int emptyLists = 0;
};

// Counts over the probes of `set`, or over all probes when `set` is empty.
IdentFigures SumIdentification(const std::vector<IdentProbe>& probes, const std::string& set);

} // namespace zftest
