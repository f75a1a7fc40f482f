// The matcher's inside as its tests and benchmarks read and set it: each part they need by its
// name, through the one class the matcher lets see its data.
#pragma once

#include "matching/Matcher100.h"

#include <cstdint>

namespace accelMatch {

class MatcherTestView {
public:
    explicit MatcherTestView(Matcher100& m) : m_m(m) {}

    // What a load filled, by side, and the per-match work area.
    Matcher100::Side& probe() { return m_m.m_probe; }
    Matcher100::Side& gallery() { return m_m.m_gallery; }
    Matcher100::Side& side(bool isP) { return m_m.side(isP); }
    MatchWork& work() { return m_m.m_work; }
    ESK::Unwrap* unwrap() { return m_m.m_unwrap.get(); }

    // Parameters and switches of the current match.
    int& maxAngle() { return m_m.m_maxAngle; }
    int& speed() { return m_m.m_speed; }
    int* speedRow() { return m_m.m_speedRow; }
    int& distUnit() { return m_m.m_distUnit; }
    Transition& transitionLimit() { return m_m.m_transitionLimit; }
    int& quadrantLimit() { return m_m.m_quadrantLimit; }
    bool& quadrantCheck() { return m_m.m_quadrantCheck; }
    bool& replacement() { return m_m.m_replacement; }
    bool& triangleErrors() { return m_m.m_triangleErrors; }

    // Nest signatures, the comparison cache and the best nests.
    std::uint8_t (*accelSim())[MAX_NESTS] { return m_m.m_accelSim; }
    std::uint32_t (&accelHistogram())[NEST_ACCEL_HISTOGRAM] { return m_m.m_accelHistogram; }
    NestCompareResult (*nestCompare())[MAX_NESTS] { return m_m.m_nestCompare; }
    HitGroup& scratchHit() { return m_m.m_scratchHit; }
    Matcher100::SlotMapRow* slotMaps() { return m_m.m_slotMaps; }
    BestNest* bestNests() { return m_m.m_bestNests; }
    std::uint32_t& numBestNests() { return m_m.m_numBestNests; }
    NestVirtSizeSet& nestVirtSizeSet() { return m_m.m_nestVirtSizeSet; }

    // Groups and the search around them.
    GroupEx*& curGroup() { return m_m.m_curGroup; }
    GroupEx (&kernelGroups())[NUM_GROUPS] { return m_m.m_kernelGroups; }
    GroupEx (&expandGroups())[NUM_GROUPS] { return m_m.m_expandGroups; }
    unsigned& numCleanCapped() { return m_m.m_numCleanCapped; }
    CompatiblePair* compatPairs() { return m_m.m_work.m_compatPairs; }
    std::uint32_t& numCompatPairs() { return m_m.m_work.m_numCompatPairs; }
    std::size_t buildExpandGroups() { return m_m.buildExpandGroups(); }
    GroupEx* (&expandRank())[NUM_GROUPS] { return m_m.m_expandRank; }

    // Data derived from the carried positions and its alignment stamps.
    std::uint64_t& alignment() { return m_m.m_alignment; }
    std::uint64_t& windowMarksAt() { return m_m.m_windowMarksAt; }
    std::uint64_t& probeScalesAt() { return m_m.m_probeScalesAt; }
    const GroupEx*& probeScalesOf() { return m_m.m_probeScalesOf; }
    int* probeScaleX() { return m_m.m_probeScaleX; }
    int* probeScaleY() { return m_m.m_probeScaleY; }

private:
    Matcher100& m_m;
};

// The view of m (found by argument lookup: peek(m).probe()).
inline MatcherTestView peek(Matcher100& m)
{
    return MatcherTestView(m);
}

} // namespace accelMatch
