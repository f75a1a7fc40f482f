// The accelerator library: its context behind an opaque handle (AccelData) with one work slot
// per thread (ThreadData), the group of minutia pairs the comparison grows (AccelPair), the
// search parameters and gallery items, and every entry point of enrolment (calcAccel),
// upload, coarse search and final stage. Entry points answer 0 or an ACCEL_ERR_* code.
#pragma once

#include "interface/ZelvanFinger.h"
#include "matching/MatchTypes.h"
#include "platform/export.h"
#include "records/Unwrap.h"
#include "search/AccelRecord.h"
#include "search/AccelTables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace accelMatch {

class Ma100_accel_TT;

constexpr int ACCEL_MAX_MINUTIAE = 1020;
constexpr int ACCEL_MAX_SINGULAR = 64;
constexpr unsigned ACCEL_AREA_SIZE = 262144;
constexpr int ACCEL_POOL = 20;
constexpr int ACCEL_PAIRS = 255;
constexpr int ACCEL_TRIPLETS = 64;
constexpr unsigned ACCEL_FINAL_UNIT = 10485760; // final-stage sizes are multiples of 10 MiB
constexpr std::uint16_t ACCEL_REMOVED = 0xFFFF;

// Owner of a work array taken with new (std::nothrow): null when memory was short.
template <typename T> using AcArray = std::unique_ptr<T[]>;

// n elements, left as new[] makes them; null when memory is short.
template <typename T> AcArray<T> AcNewArray(std::size_t n)
{
    return AcArray<T>(new (std::nothrow) T[n]);
}

// n elements with every byte zero; null when memory is short.
template <typename T> AcArray<T> AcNewZeroed(std::size_t n)
{
    AcArray<T> a = AcNewArray<T>(n);
    if (a != nullptr) {
        std::memset(static_cast<void*>(a.get()), 0, n * sizeof(T));
    }
    return a;
}

// Stable insertion sort of n elements by `before` (the arrays here hold at most 255 elements;
// no allocation).
template <typename T, typename Before> void AcStableSort(T* a, unsigned n, Before before)
{
    for (unsigned i = 1; i < n; ++i) {
        T v = a[i];
        unsigned j = i;
        while (j > 0 && before(v, a[j - 1])) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = v;
    }
}

// A group of minutia pairs (probe index, gallery index) with its alignment.
struct AccelPair {
    AcArray<std::uint16_t> p; // probe minutia per slot; ACCEL_REMOVED in the main list
    AcArray<std::uint16_t> g; // gallery minutia per slot
    std::uint32_t count = 0;  // slots in use
    std::uint8_t live = 0;    // pairs not removed
    std::uint8_t largeRotation = 0;
    int rotation = 0; // gallery minus probe direction, 4-degree units 0..89
    int pcx = 0;
    int pcy = 0;
    int gcx = 0;
    int gcy = 0;
    std::uint32_t recalcLive = 0; // live count at the last recalculation; 0 = stale
    std::uint32_t capacity = 0;
    MinutiaeData* probe = nullptr;
    MinutiaeData* gallery = nullptr;
    int nProbe = 0;   // items behind probe
    int nGallery = 0; // items behind gallery
    AccelTables* tables = nullptr;
    const std::uint8_t* tol = nullptr;

    AccelPair() = default;
    AccelPair(const AccelPair&) = delete;
    AccelPair& operator=(const AccelPair&) = delete;
    // Two zeroed arrays of 255 entries; false when either cannot be allocated.
    bool alloc();
    // Empties the group: counts, flag, rotation and centres.
    void clear();
    // Appends a pair (nothing when full).
    void add(int pi, int gi);
    // Starts the group from one pair: rotation from the two directions, centres at them.
    void seed(int pi, int gi);
    bool hasProbe(int pi) const;
    bool hasGallery(int gi) const;

    void recalcData();
    bool isCompatible(int pi, int gi, bool centreOnly, bool* probeMarks, bool* galleryMarks);
    unsigned calcSumErr(unsigned slot, int pi, int gi) const;
    // Copies counts, alignment, minutia pointers and pairs into out.
    void copyTo(AccelPair& out) const;
};

// A minutia's nest while the nests are chosen: minutia index, occupied cells of ridge bands 2
// and 3 (far) and 0 and 1 (near), their total, and the nest weight.
struct NestEx {
    int index;
    int far;
    int near;
    int total;
    int weight;
};

// One probe nest against one gallery nest.
struct Triplet {
    std::uint8_t probe;
    std::uint8_t gallery;
    std::uint16_t sim;
};

// Minutia index -> its nest signature (null where none).
struct SortedAccel {
    Accel* nest[ACCEL_PAIRS];
};

// Search parameters of one identification.
struct AccelSearchParam {
    std::uint32_t searchSpeed;
    int maxAngle;
    int maxAngleThumbs;
    int maxFingerPairs; // -1 chosen by the speed row; 1..9 fixed; 10 or more 10
    std::uint8_t filterClass;
    std::uint8_t filterAttribute;
    int attributeTolerance;
    std::uint8_t extraPairing;
    int matchingMode;
    int lowScore;
    int highScore;
};

// A record of the caller's gallery as the upload reads it.
struct GalleryItem {
    unsigned char* tpl[MAX_FINGERS];
    unsigned char* accel;
    std::uint64_t id;
};

// A record of the final stage's candidate list.
struct SS_RL {
    std::uint64_t record;
    int fingerScore[MAX_FINGERS];
    std::uint8_t galleryFinger[MAX_FINGERS];
    int score;
};
static_assert(sizeof(SS_RL) == 64, "candidate entries are 64 bytes");

struct SSOrder {
    bool operator()(const SS_RL& a, const SS_RL& b) const { return a.score > b.score; }
};

using CoarseRanking = std::multiset<RLex, RLexOrder>;
using FinalRanking = std::multiset<SS_RL, SSOrder>;

// One gallery candidate of a probe finger.
struct FingerCandidate {
    std::uint8_t galleryFinger;
    std::uint8_t numPairs;
    std::uint16_t reserved;
    int score;
    std::uint8_t pairs[16][2];
};
static_assert(sizeof(FingerCandidate) == 40, "candidate entries are 40 bytes");

// The gallery candidates of one probe finger.
struct FingerPairs {
    std::uint8_t probeFinger;
    std::uint8_t count;
    FingerCandidate cand[MAX_FINGERS];
    std::uint8_t usable;
    int best;
    int key;
};

struct FingerPairsSet {
    FingerPairs rec[MAX_FINGERS];
    FingerPairs* order[MAX_FINGERS];
};

// Closes a decoder made by ESK::Unwrap::create.
struct AcUnwrapCancel {
    void operator()(ESK::Unwrap* reader) const { ESK::Unwrap::cancel(reader); }
};

// One work slot. Every buffer has one owner here; alloc() takes them, the destructor frees them.
struct ThreadData {
    AccelPair groups[ACCEL_POOL];
    AccelPair* pool[ACCEL_POOL] = {}; // the groups in the order the last comparison left them
    AccelPair spare;
    CoarseRanking coarse;
    FinalRanking finalRanking;
    std::unique_ptr<ESK::Unwrap, AcUnwrapCancel> reader;
    AcArray<std::int16_t> probeRadii;
    AcArray<std::int16_t> galleryRadii;
    AcArray<std::uint8_t> probePolar;
    AcArray<std::uint8_t> galleryPolar;
    AccelPair mainPairs;
    FingerPairsSet pairs;
    Triplet triplets[ACCEL_TRIPLETS];
    SortedAccel galleryNests;
    AcArray<ESK::Link> links;
    AcArray<ESK::Lot<short>> minutiae;
    AcArray<ESK::Lot<short>> singular;
    AcArray<unsigned char> area;
    std::vector<NestEx> nestWork; // a finger's nest records, room for 255 taken by alloc()
    // The final-stage comparer; its matchers are made when the slot is first used by a
    // search (finalReady), not for every slot at opening.
    std::unique_ptr<Ma100_accel_TT> finalMatcher;
    bool finalReady = false;

    ThreadData();
    ThreadData(const ThreadData&) = delete;
    ThreadData& operator=(const ThreadData&) = delete;
    ~ThreadData();
    bool alloc();
};

// The probe state of one finger position.
// The three buffers are owned here (taken at opening); the other pointers lead into output.
struct ProbeFinger {
    unsigned char* accel;          // standard block, null when absent
    AcArray<unsigned char> spare;  // full form
    AcArray<unsigned char> area;   // area mask
    AcArray<unsigned char> output; // standard form output
    std::uint32_t sizeX;
    std::uint32_t sizeY;
    std::uint32_t areaW;
    std::uint32_t areaH;
    Accel* nests;
    unsigned char* nestMinutia;
    unsigned char* nestWeight;
    MinutiaeData* items;
    SortedAccel nestOf;
    unsigned char* present; // presence as the coarse stage reads it
};

// The library context. It owns its slots, probe buffers, candidate buffer and the index of
// the uploaded gallery (whose records stay the caller's); tables are process-wide.
struct AccelData {
    std::uint8_t open = 0;
    std::uint8_t finalReady = 0;
    AcArray<ThreadData> slots;
    std::uint32_t threads = 0;
    ProbeFinger probe[MAX_FINGERS] = {};
    PersonalData personal = {};
    AccelTables* tables = nullptr;
    AcArray<SS_RL> candidates;
    std::uint32_t capacity = 0;
    AcArray<std::uint64_t> ids;
    AcArray<unsigned char*> accels;
    AcArray<unsigned char*> tpls;
    std::uint64_t count = 0;
    std::uint32_t version = 73;

    // Takes the slots and probe buffers for `threads` slots, dropping whatever an earlier
    // call took; false when memory is short.
    bool alloc();
    // Forgets the uploaded gallery index.
    void clearUpload();
    // Slot of the calling thread: always the first (see AccelLib.cpp).
    unsigned slot() const;
    // Initialises the final-stage comparer of slot s once; false when memory is short.
    bool readySlot(unsigned s);
};

// Library lifecycle. The thread count (0: the number of processors) is capped at the number
// of processors; the count used is written back.
ZF_EXPORT int initAccelLib(void** handle, unsigned& threads);
// Prepares the candidate buffer and the final-stage comparer of the calling thread's slot
// (other slots prepare theirs when a search first runs in them).
ZF_EXPORT int closeAccelLib(void** handle);
ZF_EXPORT int initFinalMatching(void* handle, unsigned& size);

// Accelerator computation.
ZF_EXPORT int calcAccel(void* handle, TpTemplate& tpl, unsigned char* out, unsigned& size,
                        PersonalData* personal);
int calcOneFingerAccel(void* handle, unsigned char* tpl, unsigned char* out, unsigned* size,
                       unsigned slot, unsigned char* fullOut);
// The standard block of n decoded minutiae into out and, when fullOut is given (a probe), the
// full block; empty cells of a probe's nests take fillers 144..255, of an enrolled record's
// 32..143, counted from the first value for every finger. work receives the nest records (the
// slot's, whose capacity of 255 spares an allocation).
void calcAccel_base(AccelTables* tables, ESK::Lot<short>* minutiae, ESK::Link* links, unsigned n,
                    unsigned* size, unsigned char* out, unsigned char quality,
                    unsigned char* fullOut, std::vector<NestEx>& work);
// Position and direction in 4-degree units (of the angle brought into 0..359) of n minutiae.
void fillMinutiaeData(MinutiaeData* items, ESK::Lot<short>* minutiae, int n);
// The nest of each of the n minutiae in order into nests, its total into totals, its record
// appended to out. The empty cells take the fillers of one block, a probe's when probe is set.
void fillAcceleratorData(AccelTables* tables, Accel* nests, unsigned char* totals,
                         ESK::Lot<short>* minutiae, ESK::Link* links, int n,
                         std::vector<NestEx>& out, bool probe);
int getQuadrantEx(unsigned slot, unsigned type, unsigned code, bool& barred);

// Integer means of the positions of n minutiae; nothing is written for n <= 0.
void getMinCenter(const ESK::Lot<short>* minutiae, int n, int& x, int& y);
// Reorders the first min(k, n) nests to spread them over the print: first the nest whose
// minutia is nearest to the centroid of the n minutiae, then again and again the nest whose
// smallest distance to those already placed is largest (rounded distances, at most 1,024;
// the first of equals); each placed nest moves ahead of the others, which keep their order.
// The nests past the first min(k, n) stay where they are.
ZF_EXPORT void resortTopAccel(std::vector<NestEx>& nests, ESK::Lot<short>* minutiae,
                              unsigned char n, unsigned char k);

// Upload and coarse search.
// Forgets a loaded probe finger (its buffers stay).
void clearProbeFinger(ProbeFinger& f);
ZF_EXPORT int uploadDb(void* handle, std::list<GalleryItem>& gallery);
int loadAccelTP(void* handle, TpTemplate& probe, PersonalData* personal);
int loadProbeFinger(AccelData* data, unsigned char* tpl, int finger, unsigned slot);
ZF_EXPORT int loadProbeAccel(void* handle, unsigned char* tpl, int finger);
int accelIdentifyTP_(void* handle, AccelSearchParam& param, TpTemplate& probe, CoarseRanking& out,
                     PersonalData* personal);
ZF_EXPORT int accelIdentifyTP(void* handle, AccelSearchParam& param, TpTemplate& probe, RL* list,
                              unsigned n, PersonalData* personal);
ZF_EXPORT int compareAccelTP(void* handle, AccelSearchParam& param, unsigned char* accel,
                             unsigned slot, MatchResultTT& result);
int compareAccelTP_(void* handle, AccelSearchParam& param, unsigned char* accel, unsigned slot,
                    MatchResultTT& result, bool collect);
ZF_EXPORT int accelPairMatch(void* handle, AccelSearchParam& param, unsigned char* probeTpl,
                             unsigned char* galleryAccel, int probeFinger, int galleryFinger,
                             int& score, MatchResult& result);
ZF_EXPORT bool compareTpByPatterns(AccelData* data, TpAccel& gallery);
// Fused coarse score of n finger scores of which count were compared; null scores: -1.
int getFusedScore_accel(unsigned n, unsigned count, const int* scores);
// Number of records of the pair set to compare under limit, by the pairing rules.
int getFingersToCompare(const std::uint32_t* speedRow, FingerPairsSet& set, int limit, int P);
// Pairs of slap mix and hand mix: each present probe finger with the gallery finger at its
// position, then at its mirror position on the other hand (2..5 <-> 10..7, in hand mix also
// the thumbs 1 <-> 6), then the pairs of extra pairing.
void getFingerPairs_mixSlapsOrHands(AccelData* data, AccelSearchParam& param,
                                    const TpAccel& gallery, FingerPairsSet& set);
// Thumb cross pairs of extra pairing: each present probe thumb also with the gallery's other
// thumb, when a side holding one thumb alone has its thumb flag (bit 0 of byte 5 of its
// personal data, pdP for the probe and pdG for the gallery) set.
void getThumbsFingerPairs(AccelData* data, const TpAccel& gallery, FingerPairsSet& set,
                          const std::uint8_t* pdP, const std::uint8_t* pdG);
int compareFingerPairs(const void* a, const void* b);
int compareTriplets(const void* a, const void* b);

// Finger comparison.
// Link expansion of a group through the nests of its pairs: from slot `from` on, the slots
// added on the way included (exported; nothing calls it); slot 0 only (_1st); from slot 1
// on (_2nd).
ZF_EXPORT void expandGroupByLink(AccelPair* group, const SortedAccel* probeNests,
                                 const SortedAccel* galleryNests, int from);
void expandGroupByLink_1st(AccelPair* group, const SortedAccel* probeNests,
                           const SortedAccel* galleryNests);
void expandGroupByLink_2nd(AccelPair* group, const SortedAccel* probeNests,
                           const SortedAccel* galleryNests);
// qsort order of groups (AccelPair*) by live count, descending.
int compPairSets(const void* a, const void* b);
int compAccel(AccelData* data, AccelSearchParam& sp, const std::uint32_t* speedRow, int finger,
              unsigned char* galleryBlock, int& score, SortedAccel* galleryNests, AccelPair** pool,
              unsigned slot, AccelPair* bestOut);

// Group geometry and score.
struct AccelScoreParam {
    std::uint8_t pairs;
    std::uint8_t positionDif;
    std::uint8_t directionDif;
    std::uint8_t probeCount;
    std::uint8_t galleryCount;
    std::uint8_t excludedGallery;
    std::uint8_t excludedProbe;
    std::uint8_t linkPairs;
    std::int16_t topologySim;
    std::uint8_t lengthDif;
    std::uint8_t probeQuality;
    std::uint8_t galleryQuality;
    std::uint8_t polarDif;
    std::uint8_t longest;
};
int calcScore(AccelScoreParam& p, const int* row);
// Bounds of a minutia set, inclusive.
struct Frame {
    int left;
    int right;
    int top;
    int bottom;
};
// The frame of the first n items, grown from the origin: (0, 0) always lies inside.
void calcFrame(int n, const MinutiaeData* items, Frame& frame);
int compareNests(const Accel* probeNest, const Accel* galleryNest, const bool* probeExcluded,
                 const bool* galleryExcluded);
// Scores one group of a finger comparison (geometric expansion, exclusion, measures, score);
// -1 when the alignment was refused.
int scoreGroup(AccelData* data, int finger, AccelPair* g, unsigned char* galleryBlock,
               SortedAccel* galleryNests, int maxRotation, unsigned slot);
bool transferMinutiaes(const MinutiaeData* src, MinutiaeData* dst, int n, int fromX, int fromY,
                       int toX, int toY, unsigned rotationDegrees, std::int16_t* radii,
                       std::uint8_t* polar);

// Final stage.
ZF_EXPORT int completeIdentifyTP(void* handle, AccelSearchParam& param, TpTemplate& probe, RL* list,
                                 unsigned n, PersonalData* personal);
int finalIdentifyTP(void* handle, AccelSearchParam& param, TpTemplate& probe, CoarseRanking& coarse,
                    RL* list, unsigned n);
int getNumFingerPairs(AccelData* data, TpTemplate& probe, CoarseRanking& coarse, unsigned n);
unsigned fillInputRl(AccelData* data, FinalRanking& ranking, unsigned long long n);
void fillRecomList(FinalRanking& ranking, RL* list, unsigned n);
void buildFinalRecomList(RL* list, unsigned n, const std::uint64_t* ids);
// Record score of a final pass: the best finger scores weighted 30, 30, 30, 10 (/ 100).
int getPassScore(const int* fingerScores);
int twoStepsCompareTP(void* handle, AccelSearchParam& passParam, unsigned char* accel,
                      MatchResultTT& result, unsigned slot);
// Divisors (d1, d2) of the two short-lists by shared finger count P and speed.
void getFinalDivisors(int P, unsigned speed, unsigned long long& d1, unsigned long long& d2);
ZF_EXPORT int loadTP(void* handle, TpTemplate& probe, PersonalData* personal);
ZF_EXPORT int getMaxStepNum();
// One step of a record comparison: 0 coarse, 1 and 2 the final passes (16 above 2).
ZF_EXPORT int doStepCompareTP(void* handle, AccelSearchParam& param, unsigned slot, unsigned step,
                              TpTemplate& probe, unsigned char* accel, TpTemplate& gallery,
                              MatchResultTT& result);
// One gallery finger against the slot's loaded probe through its final-stage comparer.
ZF_EXPORT int preciseMatchEx(ThreadData* slot, SearchParam& sp, unsigned char* tpl, int& score,
                             int fingerIndex, bool accelMode, unsigned char* accelP,
                             unsigned char* accelG, unsigned char numAccel);

} // namespace accelMatch
