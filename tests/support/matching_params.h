// The public matching parameters as the tests, tools and benchmarks pass them, filled by field.
#pragma once

#include "interface/ZelvanFinger.h"

namespace zftest {

// What a caller of the public matcher passes: the given speed, angle for every finger (thumbs
// too) and matching mode.
inline ZelvanFinger::MatchingParameters Matching(int speed, int angle, int mode)
{
    ZelvanFinger::MatchingParameters p{};
    p.searchSpeed = speed;
    p.maxAngle = angle;
    p.maxAngleThumbs = angle;
    p.matchingMode = mode;
    return p;
}

} // namespace zftest
