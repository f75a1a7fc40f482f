// The 1:1 finger matcher: one large block of fixed-size tables, built once and reused. A
// probe side P and a gallery side G are loaded from finger templates (21-byte prefix and
// record); `match` compares them. Inside, failures travel as thrown int codes (-4xx) or
// MyException; the public operations return the code. Not shareable between threads.
#pragma once

#include "matching/Groups.h"
#include "matching/LinkTables.h"
#include "matching/MatchMath.h"
#include "matching/MatchScore.h"
#include "matching/MatchTypes.h"
#include "matching/NestAccel.h"
#include "matching/WordOps.h"
#include "records/Unwrap.h"
#include "records/Unwrap_keep.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace accelMatch {

constexpr int MAX_RECORD_COPY = 25600;   // a FingerTemplate copy, prefix included
constexpr int MAX_AREA_CELLS = 262144;   // cells of an area buffer
constexpr int MAX_SINGULAR = 16;         // singular points kept per side
constexpr int MAX_SINGULAR_DECODED = 64; // singular points a record may hold
constexpr int MINUTIAE_CAPACITY_STEP = 63;
constexpr int NUM_GROUPS = 20; // kernel groups, and expand groups
constexpr int MAX_NEST_VIRT_SIZE_SET = 200;
constexpr int NUM_SPEED_PARAMS = 20;
constexpr int NUM_CACHED_TRANSITIONS = 5; // nest transitions 0..4 are cached

// Comparison cache of one nest pair.
struct NestCompareResult {
    std::uint16_t bestSim;
    std::int16_t rotation; // probe angle minus gallery angle, wrapped; 0 = not computed
    Transition bestTransition;
    HitGroup* groups[NUM_CACHED_TRANSITIONS];
    std::uint8_t computed;
};

// Storage of the cached hit groups: blocks kept from match to match, handed out in order and
// all taken back at once when the cache is cleared. A block that cannot be allocated throws
// MyException.
class HitGroupStore {
public:
    // A group with room for count (at most MAX_NESTS) items, none of them preset.
    HitGroup* take(unsigned count)
    {
        // Mostly the group and its items fit in the blocks in use, each with an entry taken.
        if (m_groupsUsed - 1 < GROUPS_PER_BLOCK - 1 && m_itemsUsed != 0 &&
            m_itemsUsed + count <= ITEMS_PER_BLOCK) {
            ZF_ASSERT(count <= MAX_NESTS);
            return place(m_groupAt + m_groupsUsed++, count);
        }
        return takeMovingOn(count);
    }
    // Every group handed out is void from here on.
    void clear()
    {
        m_groupBlock = 0;
        m_groupsUsed = 0;
        m_itemBlock = 0;
        m_itemsUsed = 0;
    }

private:
    static constexpr std::size_t GROUPS_PER_BLOCK = 512;
    static constexpr std::size_t ITEMS_PER_BLOCK = 4096;
    // take when a block is to be begun, made sure of, or left for the next.
    HitGroup* takeMovingOn(unsigned count);
    // Empties g and gives it the next count items of the item block in use.
    HitGroup* place(HitGroup* g, unsigned count)
    {
        *g = HitGroup{};
        g->m_items = m_itemAt + m_itemsUsed;
        g->m_maxItems = static_cast<std::uint8_t>(count);
        m_itemsUsed += count;
        return g;
    }
    std::vector<std::unique_ptr<HitGroup[]>> m_groups;
    std::vector<std::unique_ptr<HitItem[]>> m_items;
    std::size_t m_groupBlock = 0; // block in use and the entries taken from it
    std::size_t m_groupsUsed = 0;
    std::size_t m_itemBlock = 0;
    std::size_t m_itemsUsed = 0;
    HitGroup* m_groupAt = nullptr; // the blocks in use once an entry was taken from each
    HitItem* m_itemAt = nullptr;
};

struct BestNest {
    std::uint8_t np;
    std::uint8_t ng;
    std::uint16_t sim;
};
static_assert(sizeof(BestNest) == 4, "a best-nest entry is 4 bytes");
static_assert(offsetof(BestNest, sim) == 2, "compareNestSim reads the similarity at byte 2");

struct NestVirtSize {
    std::uint8_t np;
    std::uint8_t ng;
    std::uint8_t size;
};
static_assert(sizeof(NestVirtSize) == 3, "a virtual-size entry is 3 bytes");
static_assert(offsetof(NestVirtSize, size) == 2, "compareNestVirtSize reads the size at byte 2");

struct NestVirtSizeSet {
    NestVirtSize items[MAX_NEST_VIRT_SIZE_SET];
    std::uint32_t m_numItems;
};

// Per-minutia state of one side during a nest comparison.
struct NotHit {
    std::uint8_t notHit;
    std::uint8_t sameDir;
};

// Score type handed to the score routine.
enum CalcScoreTypeEnum : std::int32_t {
    CS_BRANCH1 = 0,
    CS_BRANCH2 = 1,
    CS_BRANCH1_LIST = 2,
    CS_BRANCH2_LIST = 3,
    CS_BRANCH1_LIST_QUICK = 4,
};

class MatcherTestView;

// Types of the score's evidence: the minutiae of a side around a missing one, and the links
// of the unreliable-pair search.
// The minutiae of one side as the not-found estimate reads them, position and quality (low
// 6 bits), padded with zeros to a whole block of eight.
struct AreaPoints {
    static constexpr int CAPACITY = (MAX_NESTS + 7) / 8 * 8;
    int count;
    std::int16_t x[CAPACITY];
    std::int16_t y[CAPACITY];
    std::uint8_t quality[CAPACITY];
    // Every point within -2^14..2^14 - 1 on both axes: its difference to a position in
    // that range fits 16 bits.
    bool narrow;
};
// The links along which a minutia may find its unreliable partner, in the order of choice: they
// depend on the loaded side only, so each minutia's are gathered once per load of its
// side (valid when load[i] equals the side's m_loadStamp).
struct UnreliableLink {
    std::uint8_t neighbour;
    std::uint8_t distance;
    std::uint8_t ridgeCount;
};
struct UnreliableLinks {
    UnreliableLink items[MAX_NESTS][ESK::ESK_LINK_SLOTS];
    std::uint8_t count[MAX_NESTS];
    std::uint8_t load[MAX_NESTS];
};
// One side as the unreliable-pair search reads it.
struct UnreliableSide {
    const ESK::Lot<short>* minutiae;
    const ESK::Link* links;
    const int* marks;
    const std::uint8_t* excluded;
    MinData* md;
    int count;
    UnreliableLinks* gathered; // the side's links gathered per load
    std::uint8_t loadStamp;    // the side's m_loadStamp
};

// The per-match state of one side, by minutia: what a match marks and weighs afresh.
struct MatchSideWork {
    // Unexplained-neighbour marks of a nest comparison; all clear between comparisons.
    NotHit m_notHit[MAX_NESTS] = {};
    // In-group marks: 1 while the minutia belongs to the current group.
    int m_inGroup[MAX_NESTS] = {};
    // Exclusion marks (set by the geometric expansion, read by the final nest comparison).
    std::uint8_t m_exclude[MAX_NESTS] = {};
    // Strong exclusion: no cell around the carried position lies inside the other print.
    std::uint8_t m_strongExclude[MAX_NESTS] = {};
    // The window marks of the exclusion, kept from the geometric expansion for the score.
    std::uint8_t m_windowMarks[MAX_NESTS] = {};
    // The evidence the score reads, and the minutiae it found excluded.
    MinData m_minData[MAX_NESTS] = {};
    int m_numExcluded = 0;
};

// A pair compatible with the current group, found by the search of compatible pairs.
struct CompatiblePair {
    std::uint8_t np;
    std::uint8_t ng;
    std::uint16_t sim;
    std::uint16_t conflictPos; // 0xFFFF = none
};

// The per-match work area of the matcher: the state of each side, the pairs compatible with the
// current group and the score's parameter block.
struct MatchWork {
    MatchSideWork m_probe;
    MatchSideWork m_gallery;
    // Pairs compatible with the current group, in increasing np, then ng
    // (findAllCompatiblePairs): the first and last record of each probe minutia that has one.
    CompatiblePair m_compatPairs[MAX_NESTS * MAX_NESTS] = {};
    std::uint32_t m_numCompatPairs = 0;
    std::uint32_t m_compatFirst[MAX_NESTS] = {};
    std::uint32_t m_compatLast[MAX_NESTS] = {};
    std::uint8_t m_compatHas[MAX_NESTS] = {};
    int m_compatLastNp = -1;
    std::uint32_t m_compatOrder[MAX_NESTS * MAX_NESTS] = {}; // records by similarity
    // The score's parameter block, the found count and the visited marks of the
    // unreliable-pair search.
    ScoreParameters m_scoreParams = {};
    int m_numFound = 0;
    std::uint8_t m_unreliableVisited[MAX_NESTS] = {};
    // The probe side's state (isP) or the gallery side's.
    MatchSideWork& side(bool isP) { return isP ? m_probe : m_gallery; }
};

// The public interface is construction, the parameters, loading and `match`; the phases of a
// match are private, each section naming the file that defines it.
class Matcher100 {
    // Tests and benchmarks read and set the data and call the phases through this view.
    friend class MatcherTestView;
    // The inner loops of the nest signatures, the nest comparison and the pair gate, each in
    // its own file, work on the data directly.
    friend struct NestAccelPass;
    friend struct NestComparePass;
    friend struct PairGatePass;

public:
    // Throws MA_ERR_MEMORY when a part cannot be allocated.
    Matcher100();
    ~Matcher100();
    Matcher100(const Matcher100&) = delete;
    Matcher100& operator=(const Matcher100&) = delete;

    // ---- parameters and loading (Matcher100.cpp) ----
    // Rotation limit = maxAngle within 40..180; speed level within 0..3.
    void setParameters(int maxAngle, int speed);
    void setDistErrorLevel(int level);
    int getDistTol(int errorLevel, int d) const;

    // Loads one side from a whole finger template. area: a caller's mask of w x h cells, or
    // null for the record's own. 0, MA_ERR_NULL, MA_ERR_BAD_PROBE / MA_ERR_BAD_GALLERY,
    // MA_ERR_MEMORY or MA_ERR_EXCEPTION.
    int loadTemplate(bool isP, unsigned char* tpl, FP_TYPE type, unsigned char* area, int w, int h);
    bool validateTemplate(const unsigned char* tpl, unsigned char& quality, unsigned short& width,
                          unsigned short& height);
    void loadSingular(bool isP);
    void loadArea(bool isP, unsigned char* record, unsigned char* area, int w, int h);
    void loadMinutiae(bool isP, unsigned char* tpl);
    bool reallocMinutiae(bool isP, int n);
    bool allocArea();

    // ---- the match (MatchDriver.cpp) ----
    // Compares the loaded G with the loaded P into r; 0 or a failure code.
    int match(MatchResult& r, int maxAngle, int speed, bool accelMode, unsigned char* accelP,
              unsigned char* accelG, unsigned char numAccel, bool quick);

private:
    // ---- types of the loaded sides, the nest comparison, the expansion and the score ----
    // Linked neighbours of each nest as the nest comparison counts them (non-empty slots to
    // kept minutiae, each minutia once): a bit set and their summed quality weight; and the
    // slots that can pair a link (a link code, a kept neighbour other than the nest itself),
    // by the family of their code (linkCodeFamilies; a code of no family pairs none).
    // Made when a side is loaded.
    struct NestNeighbours {
        std::uint64_t mask[4];
        std::uint64_t familySlots[2];
        std::uint32_t weight;
    };
    static_assert(ESK::ESK_LINK_SLOTS <= 64, "a slot set is 64 bits");
    // A nest transition read backwards: the probe slots it maps into a set of gallery slots.
    // Made from TransitionMatrix and made again at a match or a load that finds the matrix
    // changed. A row whose slots move by few distinct shifts keeps one slot set per shift;
    // any other keeps, for each gallery slot, the probe slots mapped to it.
    static constexpr int MAX_SLOT_SHIFTS = 8;
    struct SlotMapRow {
        // Probe slot k of slots[i] maps to gallery slot k - turn[i] (mod 64).
        std::uint64_t slots[MAX_SLOT_SHIFTS];
        std::uint8_t turn[MAX_SLOT_SHIFTS]; // 0..63
        int numShifts;                      // -1: by `inverse`
        std::uint64_t inverse[ESK::ESK_LINK_SLOTS];

        // The probe slots mapped into each of the gallery slot sets s[0] and s[1] (slots
        // below 64), into k[0] and k[1].
        void probeSlotsInto(const std::uint64_t* s, std::uint64_t* k) const
        {
            std::uint64_t k0 = 0;
            std::uint64_t k1 = 0;
            if (numShifts >= 0) {
                // Gallery slot b turns to (b + turn[i]) mod 64, which is the probe slot k of
                // slots[i] exactly when b is k's gallery slot.
                for (int i = 0; i < numShifts; ++i) {
                    k0 |= rotateLeft64(s[0], turn[i]) & slots[i];
                    k1 |= rotateLeft64(s[1], turn[i]) & slots[i];
                }
            } else {
                for (std::uint64_t b = s[0]; b != 0; b &= b - 1) {
                    k0 |= inverse[lowestBit64(b)];
                }
                for (std::uint64_t b = s[1]; b != 0; b &= b - 1) {
                    k1 |= inverse[lowestBit64(b)];
                }
            }
            k[0] = k0;
            k[1] = k1;
        }
    };
    // The current group's partner of each probe minutia (-2 for none) and the gallery minutiae
    // it holds, as the final nest comparison reads them: compNestsFinal makes them for its one
    // comparison, the score once for the comparisons of every pair of a group
    // (compNestsFinalMade).
    struct FinalPartners {
        std::int16_t partnerOfP[MAX_NESTS + 1];
        std::uint8_t inGroupG[MAX_NESTS];
    };
    // Marks a candidate too close to the central pair for a direction test.
    static constexpr int CENTRAL_SHORT = 1000;
    // Minutiae that may carry a mark of a nest comparison, by side (0 probe, 1 gallery), in
    // the order they are counted; one may appear more than once.
    struct NestMarks {
        std::uint8_t index[2][ESK::ESK_LINK_SLOTS];
        int count[2];
    };
    // Inside cells of one side's area mask, summed over every rectangle from the origin, so
    // that a window of cells is counted from four entries. Checked at the first use in a match
    // (or after the side's mask or its size changed) against a copy of the mask it was built
    // from, and built again when they differ: a probe matched against many galleries keeps its
    // sums.
    struct AreaSums {
        // (width + 1) x (height + 1) entries, modulo 2^16: a window's count, far below 2^16,
        // comes out exact from four of them.
        std::vector<std::uint16_t> sums;
        std::vector<unsigned char> cells; // the mask they were built from
        const unsigned char* mask = nullptr;
        int width = 0;
        int height = 0;
        bool checked = false;
        bool used = false; // false: windows are counted cell by cell
    };
    // One side of the match, the probe or the gallery: what loading a template fills (the
    // record copy and what is read from it, the minutia arrays) and the tables made from it
    // once per load. The matcher holds two, m_probe and m_gallery.
    struct Side {
        int m_numNest = 0;  // minutiae kept, at most 255
        int m_capacity = 0; // capacity of the minutia arrays
        std::uint16_t m_width = 0;
        std::uint16_t m_height = 0;
        unsigned char* m_area = nullptr;            // mask in use: the caller's or m_ownArea
        std::unique_ptr<unsigned char[]> m_ownArea; // MAX_AREA_CELLS bytes
        std::uint16_t m_areaWidth = 0;
        std::uint16_t m_areaHeight = 0;
        std::uint8_t m_quality = 0;
        std::uint8_t m_density = 0; // ridge density of the record
        FP_TYPE m_type = FP_PLAIN;
        std::uint8_t m_patternMask = 0;
        ESK::Sign m_singular[MAX_SINGULAR] = {};
        int m_numSingular = 0;

        // Heap arrays by minutia (m_capacity entries).
        std::unique_ptr<ESK::Sign[]> m_minutiae;
        std::unique_ptr<ESK::Link[]> m_links; // slot directions and turns are not decoded
        // The non-empty slots of each minutia's links, bit k for slot k.
        std::unique_ptr<std::uint64_t[]> m_slotSets;
        // The side's minutiae carried into the other side's frame.
        std::unique_ptr<MinutiaeShort[]> m_carried;
        std::unique_ptr<std::uint16_t[]> m_qualityWeight;
        std::unique_ptr<NestAccel[], NestAccelFree> m_accel;

        unsigned char m_record[MAX_RECORD_COPY] = {};
        MinutiaePairSet m_pairSet;
        std::uint8_t m_wide[MAX_NESTS] = {};
        NestNeighbours m_neighbours[MAX_NESTS] = {};
        // Answers of linkQuadrant by minutia and neighbour (both below the count): quadrant + 1
        // in the low 3 bits, ridge count + 16 in the high 5 bits.
        std::uint8_t m_linkQuadrant[MAX_NESTS][MAX_NESTS] = {};
        // Mark of the current load, 1..255 (0 before the first load): what is derived from a
        // load lazily (the unreliable links of each minutia, the area points) is kept with the
        // mark it was made for; a wrap of the mark clears those marks.
        std::uint8_t m_loadStamp = 0;
        UnreliableLinks m_unreliableLinks = {};
        AreaPoints m_areaPoints = {};
        std::uint8_t m_areaPointsLoad = 0;
        AreaSums m_areaSums;
        // The last load succeeded with the record's own mask: m_record is the template whose
        // load made everything above.
        bool m_holdsLoad = false;

        // Binds a group's side to this one.
        void bindGroupSide(GroupSide& s) { s.bind(m_minutiae.get(), &m_pairSet, m_wide); }
    };

    // ---- the object and loading, inner steps (Matcher100.cpp) ----
    // The steps of loadTemplate.
    int loadSide(bool isP, unsigned char* tpl, FP_TYPE type, unsigned char* area, int w, int h);
    // Whether loading tpl with `area` into the side would make what it holds: the side holds
    // a load of the same template bytes with the record's own mask.
    bool holdsTemplate(bool isP, const unsigned char* tpl, const unsigned char* area);
    // Steps of a load after the side is filled: the distance unit and the groups' bindings.
    void bindSide(bool isP);
    void rebuildSide(bool isP);
    // Frees the hit groups of the cells (i, j), i < numP, j < numG, and empties them. Once every
    // cell has been emptied, only the cells written since (see touchNestCompareCell) need
    // emptying again; those may lie anywhere. (The signature similarities are written whole by
    // each match's signature pass.)
    void clearNestCompareCells(int numP, int numG);
    // Records cell (i, j) before a write that leaves it non-empty (a rotation other than 0, or
    // a saved group); an empty cell has rotation 0 and is not computed, so each cell is
    // recorded once until the next clearing finds it.
    void touchNestCompareCell(int i, int j)
    {
        const NestCompareResult& cell = m_nestCompare[i][j];
        if (cell.rotation == 0 && cell.computed == 0 && m_cellsSwept) {
            ZF_ASSERT(m_numTouchedCells < MAX_NESTS * MAX_NESTS);
            m_touchedCells[m_numTouchedCells++] = static_cast<std::uint16_t>(i * MAX_NESTS + j);
        }
    }
    // Points a group at the loaded sides (minutiae, pair sets, wide flags) and gives it the
    // matcher's distance unit and angle tolerances.
    void bindGroup(GroupEx* g);
    // The probe side (isP) or the gallery side.
    Side& side(bool isP) { return isP ? m_probe : m_gallery; }
    // The code of a refused template on the probe side (isP) or the gallery side.
    static int badSideCode(bool isP) { return isP ? MA_ERR_BAD_PROBE : MA_ERR_BAD_GALLERY; }

    void newAlignment() { ++m_alignment; }
    bool windowMarksKept() const { return m_windowMarksAt == m_alignment; }

    // ---- driver (MatchDriver.cpp) ----
    void initNewMatch(MatchResult& r);
    bool matchBranch1(MatchResult& r, CalcScoreTypeEnum type);
    bool matchBranch2(MatchResult& r, CalcScoreTypeEnum type);
    bool saveMatchResult(MatchResult& r, CalcScoreTypeEnum type);

    // ---- nest signatures (NestAccel.cpp) ----
    int compareAllNestAccel();

    // ---- nest comparison, best nests and central-pair tests (NestCompare.cpp) ----
    void compNestsAlt(short np, short ng, Transition t, int rotation);
    void compNestsFinal(short np, short ng, Transition t, int unused);
    bool checkLink(int np, int ng, int nP, int nG, int rotation, short* distDif, short* minAngleDif,
                   short* angleDif);
    bool checkAngle1(int nP, int np, int nG, int ng, short* angleDif);
    void add2hit(HitGroup& g, NotHit* notHitP, NotHit* notHitG, short nP, short nG, Transition t,
                 bool sameDir, int np, int ng, short* distDif, short* minAngleDif, short* angleDif);
    bool isNewLinksBetter(HitGroup& g, int index, int nP, int nG, int transition, int np, int ng);
    void calcNestSim(int np, int ng, HitGroup& g, NotHit* notHitP, NotHit* notHitG, bool final);
    int getHitProbabilities(HitGroup& g, bool final, int& qualitySum);
    int getNotHitProbabilities(int np, int ng, NotHit* notHitP, NotHit* notHitG, int& count,
                               bool final, int limit);
    void clearNotHitGroup(HitGroup& g, NotHit* notHitP, NotHit* notHitG, bool final);
    bool isTransitionPossible(short np, short ng, Transition t) const;
    NestCompareResult* getNestCompareResult(int np, int ng, Transition maxT,
                                            unsigned short& bestSim);
    HitGroup* getNestCompareResult(int np, int ng, Transition t, short& transitionDif);
    int getTransitionDif(int np, int ng, Transition& t, Transition limit, unsigned short& sim);
    int compareSuitableAccelerators(int np, int ng);
    void compareBestNests(std::uint8_t threshold);
    void compareNestsFromAccelMatch(const std::uint8_t* npList, const std::uint8_t* ngList,
                                    std::uint8_t n);
    std::uint8_t getSimThreshold(int minCount, const std::uint32_t* histogram) const;
    void chooseBestNests(unsigned n, unsigned minSize);
    unsigned buildVirtualGroup(short np, short ng);
    int getQuadrant(int unused, const ESK::Lot<short>* minutia, const ESK::Link* links,
                    int neighbour, bool& unusedFlag, int& ridgeCount, Transition t) const;
    void getMaxRightAndLeftLink(std::uint8_t type, const ESK::Link* linkP, const ESK::Link* linkG,
                                Transition t, int& right, int& left);
    // Rotation of a nest pair: probe angle minus gallery angle, wrapped.
    int nestRotation(int np, int ng) const
    {
        return wrap180(m_probe.m_minutiae[np].angle - m_gallery.m_minutiae[ng].angle);
    }
    void refreshSlotMaps();
    // Makes m_finalPartners from the current group.
    void makeFinalPartners();
    // compNestsFinal with m_finalPartners made for the current group as it stands.
    void compNestsFinalMade(short np, short ng, Transition t);
    bool isPairsCompatible(int np0, int ng0, int np, int ng, int rotation, bool wide);
    bool isCompatibleWitchCentralPoint(int np0, int ng0, int np, int ng, int rotation, bool wide);
    // Length test of (np, ng) against the central pair; d = the direction difference, or
    // CENTRAL_SHORT. False when the lengths disagree.
    bool centralPairDirection(int np0, int ng0, int np, int ng, int rotation, int& d);
    // The neighbours of nests np and ng that their links name (a link code, a kept minutia),
    // in slot order.
    void linkedNeighbours(int np, int ng, NestMarks& out) const;
    // getNotHitProbabilities over the marked minutiae among the candidates.
    int notHitOfMarks(int np, int ng, const NestMarks& candidates, NotHit* notHitP, NotHit* notHitG,
                      int& count, bool final, int limit);
    // The similarity of calcNestSim from marks already cleared for the hit neighbours (and,
    // under the final rules, for the excluded minutiae), every mark among the candidates.
    void calcNestSimOfMarks(int np, int ng, HitGroup& g, const NestMarks& candidates,
                            NotHit* notHitP, NotHit* notHitG, bool final);
    // Similarity of the scratch group of compNestsAlt for nests np and ng: the neighbours
    // that no item explains come from the loaded neighbour sets, with no marks.
    void calcNestSimAlt(int np, int ng, HitGroup& g);
    // The comparisons of getNestCompareResult for nests np and ng into their cell, under the
    // transitions of `open` (bit t for transition t, each one open to the pair).
    void compareCell(int np, int ng, NestCompareResult& cell, std::uint32_t open);

    // ---- pair gate, topological expansion and expand groups (PairGate.cpp) ----
    // Position of (np, ng) in the group after the gate, or -1 when refused; pairs below
    // minPos are never displaced.
    int tryAdd2curGroup(GroupEx* group, int np, int ng, Transition t, int level, unsigned minPos,
                        bool useScale, short scaleX, short scaleY);
    // The gate for a candidate sharing a minutia with pair iP (holding np) or iG (holding ng),
    // -1 for none.
    int tryAdd2curGroupWithReplacement(GroupEx* group, int np, int ng, Transition t, int iP, int iG,
                                       bool useScale, short scaleX, short scaleY);
    int tryAdd2curGroupWithReplacement1(GroupEx* group, int np, int ng, Transition t,
                                        std::size_t replacePos, bool useScale, short scaleX,
                                        short scaleY);
    static bool isNewPairBetter(int classNew, int classOld, int simNew, int simOld);
    static bool isNewPairBetter1(int errNew, int errOld, int simNew, int simOld);
    bool checkQuadrants(GroupEx* group, int np, int ng, Transition t, NumSet<unsigned>& skip,
                        std::size_t start, NumSet<unsigned>& conflicts, std::size_t maxConflicts);
    // getQuadrant of neighbour j seen from minutia i of the probe side (ofP) or the gallery
    // side, with its ridge count (0 when no link names j) through ridgeCount. getQuadrant
    // reads only the minutia's type and links, so every answer is made when a side is loaded.
    int linkQuadrant(bool ofP, int i, int j, int& ridgeCount);
    void expandGroupByTopology(GroupEx* group, unsigned start);
    bool addNestPair2group(GroupEx* group, int np, int ng, Transition t, bool tryPair,
                           bool withLinks, bool useScale);
    void addNestPair2groupEx(GroupEx* group, short np, short ng);
    bool tryAddLinks(GroupEx* group, int np, int ng, Transition t, bool withLinks, bool useScale);
    void findAllCompatiblePairs();
    std::size_t buildExpandGroups();
    // The expand group seeded by a record of findAllCompatiblePairs, whose similarity has
    // compared the seed's nests (its best transition is read from the cell).
    void buildExpandGroup(GroupEx* group, short np, short ng, short conflictPos,
                          std::uint16_t unusedSim, int unused);
    // The nest comparisons of (np, ng) under transition t that the matcher caches (transitions
    // 0 to 4, or all of them for t from 9 on); those of 5 to 8 would only fill the scratch
    // group.
    void cacheNestComparison(int np, int ng, Transition t);
    // Best similarity of the nest pair after transitions 0 to 6 were compared.
    int pairSimilarity(int np, int ng);
    // Either side comes from a latent print.
    bool isLatent() const;
    bool checkAngles(int np, int ng, int np2, int ng2);
    // Fills the neighbour sets, the nest signatures and the linkQuadrant answers of one side
    // from its links, link lengths and quality weights, each minutia's slots read once.
    void buildLinkTables(bool isP);
    // Offers (np, ng) to the group with the local scale at the probe minutia and scales an
    // accepted pair; its position or -1.
    int offerWithAreaScale(GroupEx* group, int np, int ng, Transition t);
    // Not used by a match.
    void expandKernelGroups(unsigned n);
    void expandKernelGroup(GroupEx* group);
    void expandGroupByNestSimSet(GroupEx* group);

    // ---- kernel groups (KernelGroups.cpp) ----
    void buildKernelGroups(int branch, unsigned count, bool quick);
    void buildKernelGroup1(GroupEx* group, bool quick);
    void buildKernelGroup2(GroupEx* group);
    void clearUsedNests(GroupEx* group);
    void sortKernelGroupsByNumItems(unsigned n);
    void cleanInitialGroup(GroupEx* group);
    void cleanInitialGroupCase(NumSet<unsigned>* conflicts, unsigned n, unsigned* counts,
                               NumSet<unsigned>& removed);
    void uniteKernelGroups(unsigned n);
    void uniteDifGroups(unsigned n);
    void uniteDifGroup(GroupEx* first, GroupEx* second);
    bool isGroupsCompatible(GroupEx* first, GroupEx* second);
    // Not used by a match.
    void sortKernelGroupsBySumSim(unsigned n);
    void buildInitialGroup(GroupEx* group, short np, short ng);
    void tryAdd2InitialGroup(GroupEx* group, short np, short ng, Transition t);
    bool isGroupsCanBeUnite(GroupEx* first, GroupEx* second, std::size_t percent, int* markFirst,
                            int* markSecond);

    // ---- conflict positions (ConflictPositions.cpp) ----
    void expandCurGroupByTopologyAlt();
    void fillCoflictPosSet(ConflictPosSet& set);
    void testExpandCases(ConflictPosSet& set);
    // Records candidate (nP, nG) of `group` in the set with the positions it displaces.
    void addConflictCandidate(GroupEx* group, ConflictPosSet& set, short nP, short nG,
                              Transition t);
    // The same on a given group, with the first best nest pairs as candidates (not used by a
    // match).
    void expandGroupByNestSimSetAlt(GroupEx* group);
    void fillCoflictPosSetForNestSimSet(GroupEx* group, ConflictPosSet& set);
    void testExpandCasesForNestSimSet(GroupEx* group, ConflictPosSet& set);
    void clearUsedNestSimSet(GroupEx* group);

    // ---- alignment (Combine.cpp) ----
    int combineFingerprintsByCurGroup(GroupEx* g, bool transferP, bool transferG, bool allMinutiae);
    int combineFingerprints(GroupEx* g, bool transferP, bool transferG, int cxP, int cyP, int cxG,
                            int cyG, int rotation, bool allMinutiae);
    bool transferMinutiaes(GroupEx* g, const ESK::Sign* minutiae, MinutiaeShort* out, int count,
                           int srcCx, int srcCy, int dstCx, int dstCy, int rotation,
                           bool allMinutiae, bool isProbe);
    void transferPoint(int x, int y, int angle, int& outX, int& outY, int& outAngle, int srcCx,
                       int srcCy, int dstCx, int dstCy, int rotation, int scaleX, int scaleY,
                       int areaScaleX, int areaScaleY, bool forward);
    void getAreaScale(GroupEx* g, int cx, int cy, int& scaleX, int& scaleY, bool isProbe);
    // getAreaScale at each of the first count points, into scaleX[] and scaleY[].
    void getAreaScales(GroupEx* g, const ESK::Sign* points, int count, int* scaleX, int* scaleY,
                       bool isProbe);
    void calcScale(GroupEx* g);
    void calcScaleForNewPair(GroupEx* g, std::size_t pos);

    // ---- geometric expansion and exclusion (GeometricExpansion.cpp) ----
    // Marks each of `count` carried positions whose (2 reach + 1)^2 window of cells holds
    // fewer than minInside cells inside the area of the probe side (ofP) or of the gallery
    // side; cells beyond the mask count as outside, and without a mask none is inside. With
    // `only`, a position it does not mark is left unmarked without counting (for a window
    // that holds the one `only` was marked by, at a minimum it met).
    void markSparseWindows(bool ofP, const MinutiaeShort* carried, int count, int reach,
                           int minInside, std::uint8_t* marks, const std::uint8_t* only);
    void refreshAreaSums(AreaSums& a, const unsigned char* mask, int width, int height);
    bool expandCurGroupByGeometry(bool quick);
    void findExclude();
    void findStrongExclude();
    // The window marks of findExclude (before the group's minutiae are cleared) into marksP
    // and marksG.
    void markExcludeWindows(std::uint8_t* marksP, std::uint8_t* marksG);
    // Marks gallery minutia ng anew among the kept window marks (when they are kept) after its
    // carried position changed.
    void remarkExcludeWindowG(int ng);
    unsigned char countExcluded(int count, const std::uint8_t* flags) const;
    int expandCurGroup(bool markOnly);

    // ---- score (MatchScore.cpp) ----
    int calcScore(CalcScoreTypeEnum type);
    void prepareScoreParameters(CalcScoreTypeEnum type);
    int calculateScore();
    void calcTopologySim(int firstGroupSize, int mainGroupSize, int count);
    // The distance-ratio error of every pair class, the minutia angle error of the main class
    // and the two segment errors of the first and rest classes: what the formula reads of
    // them (the other class entries stay 0).
    void calcPairDif(int first, int main, int count, int* unused);
    // The triangle angle error of every pair class (the formula does not read it; printfParam
    // shows it).
    void calcPairRelAngleDif(int first, int main, int count, int* unused);
    void fillMinutiaesData();
    // checkMinData of both sides against the current group: a consistency check for tests,
    // which the match itself leaves out.
    bool checkMinDatas() const;
    void fillFoundMinutiaesData();
    void fillFoundMinutiaeData(unsigned item, FOUND_STATUS status);
    void fillNotFoundMinutiaesData();
    void fillUnreliableMinutiaesData();
    static void fillMinutiaeData(MinData& md, FOUND_STATUS status, unsigned short probability);
    int estimateNotFoundAreaProb(int x, int y, const ESK::Lot<short>* others, int count);
    // The area points of a side, gathered once per load of the side.
    const AreaPoints& keptAreaPoints(Side& s);
    void findAllUnreliablePairs(const ESK::Lot<short>* minutiae, const ESK::Link* links,
                                const int* marks, int count, const std::uint8_t* excluded,
                                MinData* md, bool isProbe);
    void findUnreliablePairs(const UnreliableSide& side, int i);
    std::uint8_t getUnreliableStatus(const UnreliableSide& side, int partner) const;
    void fillUnreliablePairData(const UnreliableSide& side, int a, int b, int distance,
                                int ridgeCount);

    // ======== data (private: tests reach it through MatcherTestView) ========
    std::unique_ptr<ESK::Unwrap_keep> m_unwrap;
    int m_maxAngle = 0;                    // rotation limit, 40..180
    int m_speed = 0;                       // speed level, 0..3
    int m_speedRow[NUM_SPEED_PARAMS] = {}; // p0..p19 of the current match
    std::uint8_t m_accelSim[MAX_NESTS][MAX_NESTS] = {};
    std::uint32_t m_accelHistogram[NEST_ACCEL_HISTOGRAM] = {};
    NestCompareResult m_nestCompare[MAX_NESTS][MAX_NESTS];

    // Cells written since the last clearing, each once (i * MAX_NESTS + j); kept only after a
    // clearing has emptied every cell.
    std::uint16_t m_touchedCells[MAX_NESTS * MAX_NESTS];
    std::uint32_t m_numTouchedCells = 0;
    bool m_cellsSwept = false;
    BestNest m_bestNests[MAX_NESTS * MAX_NESTS];
    std::uint32_t m_numBestNests = 0;
    NestVirtSizeSet m_nestVirtSizeSet = {};
    unsigned m_numVirtGroup = 0;
    GroupEx* m_curGroup = nullptr;
    GroupEx m_kernelGroups[NUM_GROUPS];
    GroupEx* m_kernelRank[NUM_GROUPS] = {};
    GroupEx m_expandGroups[NUM_GROUPS];
    GroupEx* m_expandRank[NUM_GROUPS] = {};
    int m_minAngleTol = 50;
    int m_minAngleTolWide = 75;
    int m_dirTolBase = 25;
    int m_distUnit = 11;
    int m_errorLevel = 0;
    HitGroup m_scratchHit;    // filled by every nest comparison
    HitGroupStore m_hitStore; // the groups of the comparison cache cells
    // The group of every cell whose comparison under transition t found no item: transition
    // t, similarity 0, no items.
    HitGroup m_emptyHits[NUM_CACHED_TRANSITIONS];
    std::unique_ptr<HitItem[]> m_hitLists[3]; // MAX_NESTS items each; the first backs m_scratchHit
    SlotMapRow m_slotMaps[NUM_NEST_TRANSITIONS] = {};
    // The matcher's own copy of TransitionMatrix, which its comparisons read (refreshSlotMaps).
    std::int32_t m_slotMapSource[NUM_NEST_TRANSITIONS][NUM_LINK_SLOTS] = {};
    bool m_slotMapsMade = false;
    bool m_quadrantCheck = false;
    bool m_replacement = false;
    Transition m_transitionLimit = 0;
    int m_quadrantLimit = 16;
    int m_rotationOffset = 0; // added to nest rotations before the limit test; always 0
    FinalPartners m_finalPartners = {};
    Side m_probe;
    Side m_gallery;
    MatchWork m_work;

    // Data derived from the carried positions, each kept with the alignment it was made at
    // and valid while that is the current one. m_alignment steps at every load, every match
    // and every carrying of minutiae (combineFingerprints): nothing made from earlier
    // positions, masks or minutiae is read afterwards.
    std::uint64_t m_alignment = 1;

    // The area scales at every probe minutia that carrying all probe minutiae by group
    // m_probeScalesOf worked out, at alignment m_probeScalesAt. The search of compatible pairs
    // of that group, which the geometric expansion runs right after its carrying, takes them
    // once.
    int m_probeScaleX[MAX_NESTS] = {};
    int m_probeScaleY[MAX_NESTS] = {};
    const GroupEx* m_probeScalesOf = nullptr;
    std::uint64_t m_probeScalesAt = 0;
    // The window marks of findExclude that the geometric expansion counted (m_windowMarks of
    // the work area), at alignment m_windowMarksAt, kept for the findExclude of the score that
    // follows it (a pair scaled on its own marks its gallery minutia anew).
    std::uint64_t m_windowMarksAt = 0;

    // Bounded minimum-removal search of cleanInitialGroup: nodes visited in the current
    // cleaning, and cleanings (since construction) that reached the bound.
    unsigned m_cleanVisits = 0;
    unsigned m_numCleanCapped = 0;
    // Scratch of cleanInitialGroup, kept between calls: the block of its conflict and skip
    // sets, and the conflict sets over it.
    std::vector<unsigned> m_cleanBlock;
    NumSet<unsigned> m_cleanConflicts[GROUP_CAPACITY];
};

} // namespace accelMatch
