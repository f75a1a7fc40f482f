// The matcher's inside as its tests and benchmarks read, set and run it: each part they need
// by its name (the phases of a match as forwarders), through the one class the matcher lets see
// its data.
#pragma once

#include "matching/Matcher100.h"

#include <cstdint>

namespace accelMatch {

// Every accessor returns a reference or pointer into the live Matcher100, so a write through it
// changes what the matcher's next call sees, and nothing taken from the view may outlive m. The
// forwarders pass their arguments on unchanged and add no checks, so the caller must set up the
// matcher's state as a match would; SelectBestNests shows one such sequence.
class MatcherTestView {
public:
    // Holds only a reference, so a view is cheap to make per call as peek does, and two views of
    // one matcher see the same state.
    explicit MatcherTestView(Matcher100& m) : m_m(m) {}

    // What a load filled, by side, and the per-match work area.
    Matcher100::Side& probe() { return m_m.m_probe; }
    Matcher100::Side& gallery() { return m_m.m_gallery; }
    // Chooses through the matcher's own side function, while probe() and gallery() name the
    // members directly.
    Matcher100::Side& side(bool isP) { return m_m.side(isP); }
    MatchWork& work() { return m_m.m_work; }
    // A raw pointer taken with get(): the matcher keeps ownership, so the pointer goes stale if
    // the matcher replaces or resets what it holds.
    ESK::Unwrap* unwrap() { return m_m.m_unwrap.get(); }

    // Parameters and switches of the current match.
    int& maxAngle() { return m_m.m_maxAngle; }
    int& speed() { return m_m.m_speed; }
    // Points into the row of settings the matcher holds; SelectBestNests and ChooseSeeds read its
    // entries 0 to 6.
    int* speedRow() { return m_m.m_speedRow; }
    int& distUnit() { return m_m.m_distUnit; }
    // By reference so a test can set the limit directly, as SelectBestNests sets it to 4 after
    // initNewMatch.
    Transition& transitionLimit() { return m_m.m_transitionLimit; }
    int& quadrantLimit() { return m_m.m_quadrantLimit; }
    bool& quadrantCheck() { return m_m.m_quadrantCheck; }
    bool& replacement() { return m_m.m_replacement; }

    // Nest signatures, the comparison cache and the best nests.
    std::uint8_t (*accelSim())[MAX_NESTS] { return m_m.m_accelSim; }
    // A reference to the whole array keeps the NEST_ACCEL_HISTOGRAM bound in the type;
    // SelectBestNests hands it to getSimThreshold.
    std::uint32_t (&accelHistogram())[NEST_ACCEL_HISTOGRAM] { return m_m.m_accelHistogram; }
    // A row pointer like accelSim, indexed as nestCompare()[np][ng].
    NestCompareResult (*nestCompare())[MAX_NESTS] { return m_m.m_nestCompare; }
    HitGroup& scratchHit() { return m_m.m_scratchHit; }
    Matcher100::SlotMapRow* slotMaps() { return m_m.m_slotMaps; }
    BestNest* bestNests() { return m_m.m_bestNests; }
    // By reference; ChooseSeeds reads it after SelectBestNests to size its seed choice.
    std::uint32_t& numBestNests() { return m_m.m_numBestNests; }
    NestVirtSizeSet& nestVirtSizeSet() { return m_m.m_nestVirtSizeSet; }

    // Groups and the search around them.
    GroupEx*& curGroup() { return m_m.m_curGroup; }
    // References to the fixed arrays keep NUM_GROUPS in the type, so range loops and sizeof see
    // the full length.
    GroupEx (&kernelGroups())[NUM_GROUPS] { return m_m.m_kernelGroups; }
    GroupEx (&expandGroups())[NUM_GROUPS] { return m_m.m_expandGroups; }
    unsigned& numCleanCapped() { return m_m.m_numCleanCapped; }
    // These two reach into the work area rather than the matcher's own members.
    CompatiblePair* compatPairs() { return m_m.m_work.m_compatPairs; }
    std::uint32_t& numCompatPairs() { return m_m.m_work.m_numCompatPairs; }
    std::size_t buildExpandGroups() { return m_m.buildExpandGroups(); }
    // A reference to an array of NUM_GROUPS group pointers.
    GroupEx* (&expandRank())[NUM_GROUPS] { return m_m.m_expandRank; }

    // Data derived from the carried positions and its alignment stamps.
    std::uint64_t& alignment() { return m_m.m_alignment; }
    std::uint64_t& windowMarksAt() { return m_m.m_windowMarksAt; }
    std::uint64_t& probeScalesAt() { return m_m.m_probeScalesAt; }
    // A reference to a pointer to a const group: the view can repoint it but cannot change the
    // group through it.
    const GroupEx*& probeScalesOf() { return m_m.m_probeScalesOf; }
    int* probeScaleX() { return m_m.m_probeScaleX; }
    int* probeScaleY() { return m_m.m_probeScaleY; }

    // ---- the phases of a match, each by its name ----
    void calcPairRelAngleDif(int first, int main, int count, int* unused)
    {
        m_m.calcPairRelAngleDif(first, main, count, unused);
    }
    void calcScale(GroupEx* g) { m_m.calcScale(g); }
    int calcScore(CalcScoreTypeEnum type) { return m_m.calcScore(type); }
    bool checkAngles(int np, int ng, int np2, int ng2) { return m_m.checkAngles(np, ng, np2, ng2); }
    bool checkMinDatas() { return m_m.checkMinDatas(); }
    bool checkQuadrants(GroupEx* group, int np, int ng, Transition t, NumSet<unsigned>& skip,
                        std::size_t start, NumSet<unsigned>& conflicts, std::size_t maxConflicts)
    {
        // skip and conflicts are taken by non-const reference, so the matcher can write into the
        // caller's sets.
        return m_m.checkQuadrants(group, np, ng, t, skip, start, conflicts, maxConflicts);
    }
    void cleanInitialGroup(GroupEx* group) { m_m.cleanInitialGroup(group); }
    void clearNestCompareCells(int numP, int numG) { m_m.clearNestCompareCells(numP, numG); }
    void clearUsedNests(GroupEx* group) { m_m.clearUsedNests(group); }
    int combineFingerprints(GroupEx* g, bool transferP, bool transferG, int cxP, int cyP, int cxG,
                            int cyG, int rotation, bool allMinutiae)
    {
        return m_m.combineFingerprints(g, transferP, transferG, cxP, cyP, cxG, cyG, rotation,
                                       allMinutiae);
    }
    int combineFingerprintsByCurGroup(GroupEx* g, bool transferP, bool transferG, bool allMinutiae)
    {
        return m_m.combineFingerprintsByCurGroup(g, transferP, transferG, allMinutiae);
    }
    void compNestsAlt(short np, short ng, Transition t, int rotation)
    {
        m_m.compNestsAlt(np, ng, t, rotation);
    }
    void compNestsFinal(short np, short ng, Transition t, int unused)
    {
        m_m.compNestsFinal(np, ng, t, unused);
    }
    void compNestsFinalMade(short np, short ng, Transition t) { m_m.compNestsFinalMade(np, ng, t); }
    void compareNestsFromAccelMatch(const std::uint8_t* npList, const std::uint8_t* ngList,
                                    std::uint8_t n)
    {
        m_m.compareNestsFromAccelMatch(npList, ngList, n);
    }
    int compareSuitableAccelerators(int np, int ng)
    {
        return m_m.compareSuitableAccelerators(np, ng);
    }
    int estimateNotFoundAreaProb(int x, int y, const ESK::Lot<short>* others, int count)
    {
        return m_m.estimateNotFoundAreaProb(x, y, others, count);
    }
    int expandCurGroup(bool markOnly) { return m_m.expandCurGroup(markOnly); }
    bool expandCurGroupByGeometry(bool quick) { return m_m.expandCurGroupByGeometry(quick); }
    void findAllCompatiblePairs() { m_m.findAllCompatiblePairs(); }
    void findAllUnreliablePairs(const ESK::Lot<short>* minutiae, const ESK::Link* links,
                                const int* marks, int count, const std::uint8_t* excluded,
                                MinData* md, bool isProbe)
    {
        m_m.findAllUnreliablePairs(minutiae, links, marks, count, excluded, md, isProbe);
    }
    void findExclude() { m_m.findExclude(); }
    void findStrongExclude() { m_m.findStrongExclude(); }
    void getAreaScale(GroupEx* g, int cx, int cy, int& scaleX, int& scaleY, bool isProbe)
    {
        m_m.getAreaScale(g, cx, cy, scaleX, scaleY, isProbe);
    }
    void getMaxRightAndLeftLink(std::uint8_t type, const ESK::Link* linkP, const ESK::Link* linkG,
                                Transition t, int& right, int& left)
    {
        m_m.getMaxRightAndLeftLink(type, linkP, linkG, t, right, left);
    }
    NestCompareResult* getNestCompareResult(int np, int ng, Transition maxT,
                                            unsigned short& bestSim)
    {
        return m_m.getNestCompareResult(np, ng, maxT, bestSim);
    }
    // The overload is chosen by the last argument: an unsigned short picks the NestCompareResult
    // form above, a short picks this HitGroup form.
    HitGroup* getNestCompareResult(int np, int ng, Transition t, short& transitionDif)
    {
        return m_m.getNestCompareResult(np, ng, t, transitionDif);
    }
    int getQuadrant(int unused, const ESK::Lot<short>* minutia, const ESK::Link* links,
                    int neighbour, bool& unusedFlag, int& ridgeCount, Transition t)
    {
        return m_m.getQuadrant(unused, minutia, links, neighbour, unusedFlag, ridgeCount, t);
    }
    int getTransitionDif(int np, int ng, Transition& t, Transition limit, unsigned short& sim)
    {
        // t and sim are non-const references, so the matcher can hand values back through them.
        return m_m.getTransitionDif(np, ng, t, limit, sim);
    }
    bool isCompatibleWitchCentralPoint(int np0, int ng0, int np, int ng, int rotation, bool wide)
    {
        return m_m.isCompatibleWitchCentralPoint(np0, ng0, np, ng, rotation, wide);
    }
    bool isGroupsCanBeUnite(GroupEx* first, GroupEx* second, std::size_t percent, int* markFirst,
                            int* markSecond)
    {
        return m_m.isGroupsCanBeUnite(first, second, percent, markFirst, markSecond);
    }
    bool isGroupsCompatible(GroupEx* first, GroupEx* second)
    {
        return m_m.isGroupsCompatible(first, second);
    }
    // Static, so it can be called without a matcher, as MatcherTestView::isNewPairBetter(...).
    static bool isNewPairBetter(int classNew, int classOld, int simNew, int simOld)
    {
        return Matcher100::isNewPairBetter(classNew, classOld, simNew, simOld);
    }
    static bool isNewPairBetter1(int errNew, int errOld, int simNew, int simOld)
    {
        return Matcher100::isNewPairBetter1(errNew, errOld, simNew, simOld);
    }
    bool isPairsCompatible(int np0, int ng0, int np, int ng, int rotation, bool wide)
    {
        return m_m.isPairsCompatible(np0, ng0, np, ng, rotation, wide);
    }
    bool isTransitionPossible(short np, short ng, Transition t)
    {
        return m_m.isTransitionPossible(np, ng, t);
    }
    int linkQuadrant(bool ofP, int i, int j, int& ridgeCount)
    {
        return m_m.linkQuadrant(ofP, i, j, ridgeCount);
    }
    void makeFinalPartners() { m_m.makeFinalPartners(); }
    void markExcludeWindows(std::uint8_t* marksP, std::uint8_t* marksG)
    {
        m_m.markExcludeWindows(marksP, marksG);
    }
    void markSparseWindows(bool ofP, const MinutiaeShort* carried, int count, int reach,
                           int minInside, std::uint8_t* marks, const std::uint8_t* only)
    {
        m_m.markSparseWindows(ofP, carried, count, reach, minInside, marks, only);
    }
    int nestRotation(int np, int ng) { return m_m.nestRotation(np, ng); }
    void newAlignment() { m_m.newAlignment(); }
    void refreshSlotMaps() { m_m.refreshSlotMaps(); }
    bool saveMatchResult(MatchResult& r, CalcScoreTypeEnum type)
    {
        return m_m.saveMatchResult(r, type);
    }
    void testExpandCases(ConflictPosSet& set) { m_m.testExpandCases(set); }
    void transferPoint(int x, int y, int angle, int& outX, int& outY, int& outAngle, int srcCx,
                       int srcCy, int dstCx, int dstCy, int rotation, int scaleX, int scaleY,
                       int areaScaleX, int areaScaleY, bool forward)
    {
        m_m.transferPoint(x, y, angle, outX, outY, outAngle, srcCx, srcCy, dstCx, dstCy, rotation,
                          scaleX, scaleY, areaScaleX, areaScaleY, forward);
    }
    void tryAdd2InitialGroup(GroupEx* group, short np, short ng, Transition t)
    {
        m_m.tryAdd2InitialGroup(group, np, ng, t);
    }
    int tryAdd2curGroup(GroupEx* group, int np, int ng, Transition t, int level, unsigned minPos,
                        bool useScale, short scaleX, short scaleY)
    {
        return m_m.tryAdd2curGroup(group, np, ng, t, level, minPos, useScale, scaleX, scaleY);
    }
    void uniteDifGroup(GroupEx* first, GroupEx* second) { m_m.uniteDifGroup(first, second); }
    bool windowMarksKept() { return m_m.windowMarksKept(); }
    // ChooseSeeds calls this only after SelectBestNests has filled the best nests and their count.
    void chooseBestNests(unsigned n, unsigned minSize) { m_m.chooseBestNests(n, minSize); }
    // SelectBestNests scales this result by a percentage from the settings row to get the count it
    // passes to getSimThreshold.
    int compareAllNestAccel() { return m_m.compareAllNestAccel(); }
    void compareBestNests(std::uint8_t threshold) { m_m.compareBestNests(threshold); }
    std::uint8_t getSimThreshold(int minCount, const std::uint32_t* histogram)
    {
        return m_m.getSimThreshold(minCount, histogram);
    }
    // SelectBestNests calls this with a fresh MatchResult after setParameters and before any nest
    // comparison.
    void initNewMatch(MatchResult& r) { m_m.initNewMatch(r); }

private:
    // A reference member: the view can be copied but not assigned, and it never owns the matcher.
    Matcher100& m_m;
};

// The view of m (found by argument lookup: peek(m).probe()).
inline MatcherTestView peek(Matcher100& m)
{
    // Returned by value; the copy still refers to m, so peek(m).probe() reaches m's own probe
    // side.
    return MatcherTestView(m);
}

} // namespace accelMatch
