// Record comparison: probe loading, the positional comparison with its early stops, the slap,
// finger and hand mixes, and one-finger comparison. Finger scores come from the finger
// matchers (one per position); fusion after every counted finger comparison.

#include "search/Compare100_TT.h"

#include "platform/assert.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace accelMatch {
namespace {

// Gallery position compared with each probe position 1..10 (0 = none).
// clang-format off
constexpr int kStraight[MAX_FINGERS]       = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// Each entry is a 1-based gallery position, so probe 2 is compared with gallery 10 and probe 10
// with gallery 2, while the thumbs (1 and 6) stay straight.
constexpr int kMirrored[MAX_FINGERS]       = {1, 10, 9, 8, 7, 6, 5, 4, 3, 2};
// The thumbs map to 0, so pairing leaves them empty and compareTT skips them; the hand mix
// compares them separately through the thumb tables.
constexpr int kFourStraight[MAX_FINGERS]   = {0, 2, 3, 4, 5, 0, 7, 8, 9, 10};
constexpr int kFourMirrored[MAX_FINGERS]   = {0, 10, 9, 8, 7, 0, 5, 4, 3, 2};
// Only the two thumbs are compared; the swapped table pairs probe thumb 1 with gallery thumb 6 and
// probe thumb 6 with gallery thumb 1.
constexpr int kThumbsStraight[MAX_FINGERS] = {1, 0, 0, 0, 0, 6, 0, 0, 0, 0};
constexpr int kThumbsSwapped[MAX_FINGERS]  = {6, 0, 0, 0, 0, 1, 0, 0, 0, 0};
// 0-based gallery finger of positions 2..5 and 7..10 after a mirrored mapping.
constexpr std::uint8_t kMirroredGallery[MAX_FINGERS] = {0, 9, 8, 7, 6, 0, 4, 3, 2, 1};
// clang-format on

// A mode's comparison result that stops the mode: anything but success and nothing-to-compare.
bool HardFailure(int r)
{
    // Success and nothing-to-compare both let a mix go on to its next mapping; for example, a
    // record without the four fingers can still be compared on its thumbs.
    return r != 0 && r != MA_ERR_NOTHING_TO_COMPARE;
}

// Threshold stop on the fused score: only the threshold averages use the thresholds.
bool ThresholdStop(const SearchParam& sp, const MatchResultTT& res)
{
    // Every other fusion method runs the whole comparison order and never stops on the score.
    if (sp.fusionMethod != FUSION_ASCENDING_THRESHOLD &&
        sp.fusionMethod != FUSION_DESCENDING_THRESHOLD) {
        return false;
    }
    // A stop needs at least minFingers counted comparisons and a score at or beyond one of the two
    // thresholds; scores strictly between them go on.
    return res.numCompared >= sp.minFingers &&
           (res.score >= sp.highScore || res.score <= sp.lowScore);
}

// Slap-mix choice between a straight and a mirrored result of the four fingers: the mirrored
// one when it scores higher, or as much and not zero.
void TakeBetter(MatchResultTT& straight, const MatchResultTT& mirrored)
{
    // The straight result is kept if it scores higher or if both are zero; on an equal nonzero
    // score, such as 40 and 40, the mirrored result wins.
    if (straight.score > mirrored.score || (straight.score == 0 && mirrored.score == 0)) {
        return;
    }
    // The whole mirrored result replaces the straight one, including numCompared and the fused
    // score.
    straight = mirrored;
    // compareTT records the probe index as the gallery finger, so the eight non-thumb entries are
    // rewritten to the mirrored gallery index whether or not they scored; for example, position 2
    // becomes gallery index 9.
    for (int p : {2, 3, 4, 5, 7, 8, 9, 10}) {
        straight.galleryFinger[p - 1] = kMirroredGallery[p - 1];
    }
}

// A matched finger pair of finger mix: probe index, gallery index (0-based), score.
struct PairScore {
    // Like gallery, probe is 0-based, so it indexes fingerScore and galleryFinger directly.
    int probe;
    int gallery;
    int score;
};

} // namespace

// A second call returns 0 at once. The default matrix is copied into a local buffer because initEx
// takes a writable int pointer.
int Compare100_TT::init(void* unused)
{
    if (m_init) {
        return 0;
    }
    int matrix[NUM_NEST_TRANSITIONS * NUM_LINK_SLOTS];
    std::memcpy(matrix, DEFAULT_TRANSITION_MATRIX, sizeof matrix);
    return initEx(unused, matrix);
}

// Once initialised, a later call returns 0 and ignores the new matrix.
int Compare100_TT::initEx(void* /*unused*/, int* matrix)
{
    if (m_init) {
        return 0;
    }
    if (matrix == nullptr) {
        return MA_ERR_NULL;
    }
    // Every entry names a link slot 0..34 or none (-1).
    const int count = NUM_NEST_TRANSITIONS * NUM_LINK_SLOTS;
    // The matrix is checked before any state changes, and an out-of-range entry (below -1, or at
    // or above NUM_LINK_SLOTS) is reported with the same code as a null matrix.
    if (std::any_of(matrix, matrix + count, [](int v) { return v < -1 || v >= NUM_LINK_SLOTS; })) {
        return MA_ERR_NULL;
    }
    // If alloc fails here, m_init stays false, so a later init call repeats the whole set-up.
    setTransitionMatrix(matrix);
    const int r = alloc();
    if (r != 0) {
        return r;
    }
    // Any earlier probe is forgotten, so loadTT must run before matchTTex.
    m_loaded = false;
    std::fill(m_probeLoaded, m_probeLoaded + MAX_FINGERS, false);
    m_init = true;
    return 0;
}

int Compare100_TT::alloc()
{
    // Objects from an earlier allocation are released first. Nothrow new yields null on failure,
    // while an int thrown while constructing the matchers is returned as the error code.
    free();
    try {
        m_matcher.reset(new (std::nothrow) Matcher100[MAX_FINGERS]);
    } catch (int code) {
        return code;
    } catch (...) {
        return MA_ERR_MEMORY;
    }
    // The Fs is allocated even when the matcher array came back null; the null matchers are
    // reported only at the end.
    m_fs.reset(new (std::nothrow) Fs);
    if (m_fs == nullptr) {
        return MA_ERR_MEMORY;
    }
    return m_matcher != nullptr ? 0 : MA_ERR_MEMORY;
}

void Compare100_TT::free()
{
    // m_init is left unchanged here.
    m_matcher.reset();
    m_fs.reset();
}

bool Compare100_TT::checkSearchParam(SearchParam& sp)
{
    // Beyond the general checks, the fusion method must lie between rank weights and descending
    // threshold, inclusive.
    return isSearchParamValid(sp) && sp.fusionMethod >= FUSION_RANK_WEIGHTS &&
           sp.fusionMethod <= FUSION_DESCENDING_THRESHOLD;
}

int Compare100_TT::angleLimit(const SearchParam& sp, int position)
{
    // Positions 1 and 6 are the thumbs and take their own rotation limit.
    return position == 1 || position == 6 ? sp.maxAngleThumbs : sp.maxAngle;
}

bool Compare100_TT::probeReady(int position) const
{
    // An out-of-range position reads as not ready, so it is never used to index m_probeLoaded.
    return position >= 1 && position <= FINGER_LEFT_LITTLE && m_probeLoaded[position - 1];
}

void Compare100_TT::pairing(const int* table, TpTemplate& gallery, TemplateData* td)
{
    // td[i] keeps probe position i + 1 even when its template comes from another gallery position;
    // for example, with kMirrored, i = 1 gives {2, gallery.finger[9]}. A 0 entry leaves {0,
    // nullptr}.
    for (int i = 0; i < MAX_FINGERS; ++i) {
        td[i] = table[i] == 0 ? TemplateData{0, nullptr}
                              : TemplateData{i + 1, gallery.finger[table[i] - 1]};
    }
}

int Compare100_TT::loadProbeFinger(int position, unsigned char* tpl, FP_TYPE type,
                                   unsigned char* area, int width, int height)
{
    // Each position has its own matcher, which keeps the probe side while gallery templates are
    // swapped in on the other side.
    return m_matcher[position - 1].loadTemplate(true, tpl, type, area, width, height);
}

int Compare100_TT::matchGalleryFinger(int position, unsigned char* tpl, FP_TYPE type, int maxAngle,
                                      int speed, MatchResult& r)
{
    // The gallery template replaces whatever gallery template that position's matcher held before,
    // and matching runs with the accelerator turned off.
    Matcher100& m = m_matcher[position - 1];
    const int loaded = m.loadTemplate(false, tpl, type, nullptr, 0, 0);
    if (loaded != 0) {
        return loaded;
    }
    return m.match(r, maxAngle, speed, false, nullptr, nullptr, 0, false);
}

int Compare100_TT::loadTT(TpTemplate& probe, FP_TYPE type, unsigned char** areas, int* widths,
                          int* heights)
{
    // 1. Unloaded until the load succeeds.
    m_loaded = false;
    // Flags are cleared before the init check, so even a failing call leaves no earlier probe
    // marked as loaded.
    std::fill(m_probeLoaded, m_probeLoaded + MAX_FINGERS, false);
    if (!m_init || m_matcher == nullptr || m_fs == nullptr) {
        return MA_ERR_NOT_INIT;
    }
    TemplateData list[MAX_FINGERS];
    int present = 0;
    int loaded = 0;
    int lastError = 0;
    try {
        // 2. Every position is tried whatever fails.
        for (int p = 1; p <= FINGER_LEFT_LITTLE; ++p) {
            unsigned char* tpl = probe.finger[p - 1];
            // The list gets an entry for every position, empty ones included, so the quality stage
            // sees all ten.
            list[p - 1] = {p, tpl};
            if (tpl == nullptr) {
                continue;
            }
            ++present;
            // Areas, widths and heights are optional arrays; when one is null, every finger gets
            // nullptr or 0 for it.
            const int r = loadProbeFinger(p, tpl, type, areas != nullptr ? areas[p - 1] : nullptr,
                                          widths != nullptr ? widths[p - 1] : 0,
                                          heights != nullptr ? heights[p - 1] : 0);
            if (r != 0) {
                // Only the error of the highest failing position is kept.
                lastError = r;
            } else {
                m_probeLoaded[p - 1] = true;
                ++loaded;
            }
        }
    } catch (...) {
        // m_loaded is still false from step 1, so after an exception nothing counts as loaded.
        std::fill(m_probeLoaded, m_probeLoaded + MAX_FINGERS, false);
        return MA_ERR_EXCEPTION;
    }
    // 3. Nothing present, or nothing usable.
    if (present == 0) {
        return MA_ERR_NOTHING_TO_COMPARE;
    }
    if (loaded == 0) {
        return lastError;
    }
    // 4. Probe qualities, rejected fingers included.
    const int r = m_fs->loadTemplate1(MAX_FINGERS, list);
    if (r != 0) {
        return r;
    }
    // 5. Loaded; say so when some fingers were rejected.
    m_loaded = true;
    // For example, four fingers present and three loaded give MA_ERR_PROBE_PARTLY_LOADED, yet
    // m_loaded is true and later comparisons use the three loaded fingers.
    return loaded == present ? 0 : MA_ERR_PROBE_PARTLY_LOADED;
}

int Compare100_TT::matchTTEx(SearchParam& sp, TpTemplate& gallery, MatchResultTT& res, FP_TYPE type)
{
    // The search parameters are checked before initialisation, and initialisation before the
    // probe.
    if (!checkSearchParam(sp)) {
        return MA_ERR_SEARCH_PARAM;
    }
    if (!m_init || m_matcher == nullptr || m_fs == nullptr) {
        return MA_ERR_NOT_INIT;
    }
    if (!m_loaded) {
        return MA_ERR_PROBE_NOT_LOADED;
    }
    try {
        TemplateData straight[MAX_FINGERS];
        // The straight pairing is built only for the finger mix and for any mode not named here.
        switch (sp.matchingMode) {
        case MM_SLAP_MIX:
            return slapMixMatchTTex(sp, gallery, type, res);
        case MM_HAND_MIX:
            return handMixMatchTTex(sp, gallery, type, res);
        case MM_FINGER_MIX:
            pairing(kStraight, gallery, straight);
            return fingerMixMatchTTex(sp, straight, type, res);
        default:
            pairing(kStraight, gallery, straight);
            return compareTT(sp, straight, res, type);
        }
    } catch (int code) {
        return code;
    } catch (...) {
        return MA_ERR_EXCEPTION;
    }
}

int Compare100_TT::compareTT(SearchParam& sp, TemplateData* td, MatchResultTT& res, FP_TYPE type)
{
    ZF_ASSERT(m_init && m_matcher && m_fs);
    // 1. Gallery qualities.
    res.clear();
    int r = m_fs->loadTemplate2(MAX_FINGERS, td);
    if (r != 0) {
        return r;
    }
    // 2. Comparison order.
    unsigned order[MAX_FINGERS];
    const unsigned n = m_fs->getBestPairs(order, sp.matchingMode);
    if (n == 0) {
        return MA_ERR_NOTHING_TO_COMPARE;
    }
    // 3. Each position of the order with a gallery finger and a usable probe finger.
    MatchResult local = {};
    for (unsigned i = 0; i < n; ++i) {
        const int p = static_cast<int>(order[i]);
        // Skipped positions are not counted and do not add to numCompared.
        if (p < 1 || p > FINGER_LEFT_LITTLE || td[p - 1].tpl == nullptr || !probeReady(p)) {
            continue;
        }
        // The first matcher error ends the comparison and leaves res with the fingers counted so
        // far.
        r = matchGalleryFinger(p, td[p - 1].tpl, type, angleLimit(sp, p), sp.matcherSpeed, local);
        if (r != 0) {
            return r;
        }
        // 4. Count and fuse.
        if (local.score != 0) {
            // A zero score still counts as a comparison but leaves that finger's score and gallery
            // entry as cleared.
            res.fingerScore[p - 1] = local.score;
            res.galleryFinger[p - 1] = static_cast<std::uint8_t>(p - 1);
        }
        ++res.numCompared;
        // The score is fused again after each counted finger; for example, with maxFingers 2, the
        // loop stops after the second counted comparison, even if more positions follow in the
        // order.
        res.score = calcFusionScore(sp, MAX_FINGERS, res.numCompared, res.fingerScore);
        // 5. Early stops.
        if (res.numCompared >= sp.maxFingers || ThresholdStop(sp, res)) {
            break;
        }
    }
    return 0;
}

int Compare100_TT::slapMixMatchTTex(SearchParam& sp, TpTemplate& gallery, FP_TYPE type,
                                    MatchResultTT& res)
{
    TemplateData td[MAX_FINGERS];
    // 1. Straight.
    pairing(kStraight, gallery, td);
    // The straight pass writes straight into res, and the mirrored pass into a local result. Each
    // pass applies maxFingers and the threshold stops on its own.
    const int a = compareTT(sp, td, res, type);
    if (HardFailure(a)) {
        return a;
    }
    // 2. The four fingers of each hand mirrored.
    MatchResultTT mirrored;
    pairing(kMirrored, gallery, td);
    const int b = compareTT(sp, td, mirrored, type);
    if (HardFailure(b)) {
        return b;
    }
    // 3. Neither compared anything.
    if (a != 0 && b != 0) {
        return MA_ERR_NOTHING_TO_COMPARE;
    }
    // 4. The better mapping.
    TakeBetter(res, mirrored);
    return 0;
}

int Compare100_TT::handMixMatchTTex(SearchParam& sp, TpTemplate& gallery, FP_TYPE type,
                                    MatchResultTT& res)
{
    TemplateData td[MAX_FINGERS];
    // 1. The four fingers straight and mirrored.
    pairing(kFourStraight, gallery, td);
    const int a = compareTT(sp, td, res, type);
    if (HardFailure(a)) {
        return a;
    }
    MatchResultTT mirrored;
    pairing(kFourMirrored, gallery, td);
    const int b = compareTT(sp, td, mirrored, type);
    if (HardFailure(b)) {
        return b;
    }
    // This is taken before TakeBetter merges the two four-finger results.
    const bool none = a != 0 && b != 0;
    // 2. The better of the two.
    TakeBetter(res, mirrored);
    // 3. Early stops on the four fingers.
    if (!none && (res.numCompared >= sp.maxFingers || ThresholdStop(sp, res))) {
        return 0;
    }
    // 4. The thumbs straight and swapped.
    MatchResultTT straightThumbs;
    pairing(kThumbsStraight, gallery, td);
    const int c = compareTT(sp, td, straightThumbs, type);
    if (HardFailure(c)) {
        return c;
    }
    MatchResultTT swappedThumbs;
    pairing(kThumbsSwapped, gallery, td);
    const int d = compareTT(sp, td, swappedThumbs, type);
    if (HardFailure(d)) {
        return d;
    }
    // 5. Nothing compared at all.
    if (none && c != 0 && d != 0) {
        return MA_ERR_NOTHING_TO_COMPARE;
    }
    // 6. The better thumbs join the fingers' result.
    const bool straight = straightThumbs.score > swappedThumbs.score ||
                          (straightThumbs.score == 0 && swappedThumbs.score == 0);
    const MatchResultTT& thumbs = straight ? straightThumbs : swappedThumbs;
    // The thumbs' gallery entries are set whether or not they scored; with the swapped result,
    // probe thumb 1 points at gallery index 5.
    res.galleryFinger[0] = straight ? 0 : 5;
    res.galleryFinger[5] = straight ? 5 : 0;
    res.fingerScore[0] = thumbs.fingerScore[0];
    res.fingerScore[5] = thumbs.fingerScore[5];
    // The counts add up; for example, 3 finger comparisons and 2 thumb comparisons give 5, fused
    // over all ten scores.
    res.numCompared += thumbs.numCompared;
    res.score = calcFusionScore(sp, MAX_FINGERS, res.numCompared, res.fingerScore);
    return 0;
}

int Compare100_TT::fingerMixMatchTTex(SearchParam& sp, TemplateData* td, FP_TYPE type,
                                      MatchResultTT& res)
{
    ZF_ASSERT(m_init && m_matcher && m_fs);
    // 1. Gallery fingers and the probe order.
    res.clear();
    if (!m_loaded) {
        return MA_ERR_PROBE_NOT_LOADED;
    }
    // g counts the gallery fingers present and later caps numCompared.
    unsigned g = 0;
    for (int k = 0; k < MAX_FINGERS; ++k) {
        g += td[k].tpl != nullptr ? 1 : 0;
    }
    int r = m_fs->loadTemplate2(MAX_FINGERS, td);
    if (r != 0) {
        return r;
    }
    unsigned order[MAX_FINGERS];
    const unsigned n = m_fs->getBestPairs(order, MM_FINGER_MIX);
    if (g == 0 || n == 0) {
        return MA_ERR_NOTHING_TO_COMPARE;
    }
    // 2. Scores of every probe / gallery finger pair that matched.
    MatchResult local = {};
    // Ten probe by ten gallery fingers give at most 100 pairs, and only nonzero scores are stored.
    PairScore pairs[100];
    int numPairs = 0;
    // 3. Every probe finger of the order against every gallery finger.
    for (unsigned i = 0; i < n; ++i) {
        const int p = static_cast<int>(order[i]);
        if (p < 1 || p > FINGER_LEFT_LITTLE || !probeReady(p)) {
            continue;
        }
        bool compared = false;
        // Each probe finger is compared with every present gallery finger at any position, using
        // the probe position's angle limit.
        for (int k = 0; k < MAX_FINGERS; ++k) {
            if (td[k].tpl == nullptr) {
                continue;
            }
            r = matchGalleryFinger(p, td[k].tpl, type, angleLimit(sp, p), sp.matcherSpeed, local);
            if (r != 0) {
                return r;
            }
            // A probe finger counts once however many gallery fingers it met.
            compared = true;
            if (local.score != 0) {
                ZF_ASSERT(numPairs < 100);
                pairs[numPairs++] = {p - 1, k, local.score};
            }
        }
        // 4. Count, then assign greedily from the best pair; a taken pair's probe and gallery
        // fingers are struck from the list for good.
        if (compared) {
            ++res.numCompared;
        }
        // For example, one gallery finger and three compared probe fingers leave numCompared at 1.
        res.numCompared = std::min(res.numCompared, g);
        std::fill(res.fingerScore, res.fingerScore + MAX_FINGERS, 0);
        std::fill(res.galleryFinger, res.galleryFinger + MAX_FINGERS, NO_GALLERY_FINGER);
        // The stable sort keeps pairs with equal scores in the order they were recorded, so the
        // earlier pair is assigned first.
        std::stable_sort(pairs, pairs + numPairs,
                         [](const PairScore& x, const PairScore& y) { return x.score > y.score; });
        // For example, pairs (p0,g0,80), (p0,g1,60) and (p1,g0,70) sort to 80, 70, 60. Taking 80
        // zeroes 70 (same gallery) and 60 (same probe), so p1 gets nothing.
        for (int t = 0; t < numPairs; ++t) {
            if (pairs[t].score == 0) {
                continue;
            }
            res.fingerScore[pairs[t].probe] = pairs[t].score;
            res.galleryFinger[pairs[t].probe] = static_cast<std::uint8_t>(pairs[t].gallery);
            for (int u = t + 1; u < numPairs; ++u) {
                if (pairs[u].probe == pairs[t].probe || pairs[u].gallery == pairs[t].gallery) {
                    pairs[u].score = 0;
                }
            }
        }
        // The score is fused after each probe finger, but this mode has no maxFingers or threshold
        // stop: the loop runs through the whole order.
        res.score = calcFusionScore(sp, MAX_FINGERS, res.numCompared, res.fingerScore);
    }
    return 0;
}

int Compare100_TT::matchEx(SearchParam& sp, unsigned char* tpl, int& score, FINGERS finger,
                           MatchResult* out, FP_TYPE type, bool accelMode, unsigned char* accelP,
                           unsigned char* accelG, unsigned char numAccel, bool quick)
{
    if (!checkSearchParam(sp)) {
        return MA_ERR_SEARCH_PARAM;
    }
    if (!m_init || m_matcher == nullptr) {
        return MA_ERR_NOT_INIT;
    }
    if (tpl == nullptr) {
        return MA_ERR_NULL;
    }
    const int p = static_cast<int>(finger);
    if (p < 1 || p > FINGER_LEFT_LITTLE) {
        return MA_ERR_FINGER_POSITION;
    }
    // The score and out are reset before the probe check, so a not-loaded return still leaves
    // zeros, with fingerP and fingerG set to p.
    score = 0;
    if (out != nullptr) {
        std::memset(out, 0, sizeof *out);
        out->fingerP = static_cast<std::uint32_t>(p);
        out->fingerG = static_cast<std::uint32_t>(p);
    }
    // Only this position's flag is checked, so a finger from a partly loaded probe can still be
    // compared.
    if (!probeReady(p)) {
        return MA_ERR_PROBE_NOT_LOADED;
    }
    try {
        Matcher100& m = m_matcher[p - 1];
        const int loaded = m.loadTemplate(false, tpl, type, nullptr, 0, 0);
        if (loaded != 0) {
            return loaded;
        }
        MatchResult local = {};
        // Any nonzero code from match becomes MA_ERR_MATCH_FAILED, and the matcher's own code is
        // dropped. The accelerator arguments pass through unchanged.
        if (m.match(local, angleLimit(sp, p), sp.matcherSpeed, accelMode, accelP, accelG, numAccel,
                    quick) != 0) {
            score = 0;
            return MA_ERR_MATCH_FAILED;
        }
        score = local.score;
        if (out != nullptr) {
            *out = local;
        }
        return 0;
    } catch (int code) {
        return code;
    } catch (...) {
        return MA_ERR_EXCEPTION;
    }
}

} // namespace accelMatch
