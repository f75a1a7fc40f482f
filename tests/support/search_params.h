// The parameter structures the tests and benchmarks hand to the record comparison and the
// accelerator library, built the way the public matcher builds them from its caller's values,
// so that a change of the public defaults reaches every test by name.
#pragma once

#include "interface/RealMatcher.h"
#include "interface/ZelvanFinger.h"
#include "matching/MatchTypes.h"
#include "search/AccelLib.h"
#include "tests/support/matching_params.h"

namespace zftest {

// The search parameters of a public identification at speed 0 with any rotation: finger pairs
// chosen by the speed, no filter, the full score range.
inline accelMatch::AccelSearchParam IdentificationParam(int mode = 0)
{
    return ZelvanFinger::RealMatcher::identificationParam(Matching(0, 180, mode));
}

// The record comparison's parameters of a public verification with the given rotation limit:
// every finger counts, fused by rank weights, no early stop.
inline accelMatch::SearchParam VerificationParam(int angle = 180, int mode = 0)
{
    return ZelvanFinger::RealMatcher::verificationParam(Matching(0, angle, mode));
}

} // namespace zftest
