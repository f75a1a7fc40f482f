// The matcher's inside as its tests and benchmarks read, set and run it: each part they need
// by its name (the phases of a match as forwarders), through the one class the matcher lets see
// its data.
#pragma once

#include "matching/Matcher100.h"

#include <cstdint>
#include <utility>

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

    // ---- the phases of a match, each by its name ----
    template <class... A> decltype(auto) calcPairRelAngleDif(A&&... a)
    {
        return m_m.calcPairRelAngleDif(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) calcScale(A&&... a)
    {
        return m_m.calcScale(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) calcScore(A&&... a)
    {
        return m_m.calcScore(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) checkAngles(A&&... a)
    {
        return m_m.checkAngles(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) checkMinDatas(A&&... a)
    {
        return m_m.checkMinDatas(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) checkQuadrants(A&&... a)
    {
        return m_m.checkQuadrants(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) cleanInitialGroup(A&&... a)
    {
        return m_m.cleanInitialGroup(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) clearNestCompareCells(A&&... a)
    {
        return m_m.clearNestCompareCells(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) clearUsedNests(A&&... a)
    {
        return m_m.clearUsedNests(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) combineFingerprints(A&&... a)
    {
        return m_m.combineFingerprints(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) combineFingerprintsByCurGroup(A&&... a)
    {
        return m_m.combineFingerprintsByCurGroup(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) compNestsAlt(A&&... a)
    {
        return m_m.compNestsAlt(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) compNestsFinal(A&&... a)
    {
        return m_m.compNestsFinal(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) compNestsFinalMade(A&&... a)
    {
        return m_m.compNestsFinalMade(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) compareNestsFromAccelMatch(A&&... a)
    {
        return m_m.compareNestsFromAccelMatch(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) compareSuitableAccelerators(A&&... a)
    {
        return m_m.compareSuitableAccelerators(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) estimateNotFoundAreaProb(A&&... a)
    {
        return m_m.estimateNotFoundAreaProb(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) expandCurGroup(A&&... a)
    {
        return m_m.expandCurGroup(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) expandCurGroupByGeometry(A&&... a)
    {
        return m_m.expandCurGroupByGeometry(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) findAllCompatiblePairs(A&&... a)
    {
        return m_m.findAllCompatiblePairs(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) findAllUnreliablePairs(A&&... a)
    {
        return m_m.findAllUnreliablePairs(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) findExclude(A&&... a)
    {
        return m_m.findExclude(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) findStrongExclude(A&&... a)
    {
        return m_m.findStrongExclude(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) getAreaScale(A&&... a)
    {
        return m_m.getAreaScale(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) getMaxRightAndLeftLink(A&&... a)
    {
        return m_m.getMaxRightAndLeftLink(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) getNestCompareResult(A&&... a)
    {
        return m_m.getNestCompareResult(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) getQuadrant(A&&... a)
    {
        return m_m.getQuadrant(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) getTransitionDif(A&&... a)
    {
        return m_m.getTransitionDif(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) isCompatibleWitchCentralPoint(A&&... a)
    {
        return m_m.isCompatibleWitchCentralPoint(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) isGroupsCanBeUnite(A&&... a)
    {
        return m_m.isGroupsCanBeUnite(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) isGroupsCompatible(A&&... a)
    {
        return m_m.isGroupsCompatible(std::forward<A>(a)...);
    }
    template <class... A> static decltype(auto) isNewPairBetter(A&&... a)
    {
        return Matcher100::isNewPairBetter(std::forward<A>(a)...);
    }
    template <class... A> static decltype(auto) isNewPairBetter1(A&&... a)
    {
        return Matcher100::isNewPairBetter1(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) isPairsCompatible(A&&... a)
    {
        return m_m.isPairsCompatible(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) isTransitionPossible(A&&... a)
    {
        return m_m.isTransitionPossible(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) linkQuadrant(A&&... a)
    {
        return m_m.linkQuadrant(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) makeFinalPartners(A&&... a)
    {
        return m_m.makeFinalPartners(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) markExcludeWindows(A&&... a)
    {
        return m_m.markExcludeWindows(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) markSparseWindows(A&&... a)
    {
        return m_m.markSparseWindows(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) nestRotation(A&&... a)
    {
        return m_m.nestRotation(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) newAlignment(A&&... a)
    {
        return m_m.newAlignment(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) refreshSlotMaps(A&&... a)
    {
        return m_m.refreshSlotMaps(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) saveMatchResult(A&&... a)
    {
        return m_m.saveMatchResult(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) testExpandCases(A&&... a)
    {
        return m_m.testExpandCases(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) transferPoint(A&&... a)
    {
        return m_m.transferPoint(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) tryAdd2InitialGroup(A&&... a)
    {
        return m_m.tryAdd2InitialGroup(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) tryAdd2curGroup(A&&... a)
    {
        return m_m.tryAdd2curGroup(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) uniteDifGroup(A&&... a)
    {
        return m_m.uniteDifGroup(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) windowMarksKept(A&&... a)
    {
        return m_m.windowMarksKept(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) chooseBestNests(A&&... a)
    {
        return m_m.chooseBestNests(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) compareAllNestAccel(A&&... a)
    {
        return m_m.compareAllNestAccel(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) compareBestNests(A&&... a)
    {
        return m_m.compareBestNests(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) getSimThreshold(A&&... a)
    {
        return m_m.getSimThreshold(std::forward<A>(a)...);
    }
    template <class... A> decltype(auto) initNewMatch(A&&... a)
    {
        return m_m.initNewMatch(std::forward<A>(a)...);
    }

private:
    Matcher100& m_m;
};

// The view of m (found by argument lookup: peek(m).probe()).
inline MatcherTestView peek(Matcher100& m)
{
    return MatcherTestView(m);
}

} // namespace accelMatch
