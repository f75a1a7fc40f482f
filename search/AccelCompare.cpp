// Comparison of one probe finger block with one gallery finger block: nest signatures that
// agree in enough cells give main pairs, each main pair seeds a group that grows through the
// nests' links, groups merge, and the best of at most five groups gives the finger score
// 0..10000. Works in the slot's preallocated groups; allocates nothing.

#include "matching/MatchMath.h"
#include "search/AccelLib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace accelMatch {
namespace {

// compMainNests keeps at most this many triplets, the best similarities, as main pairs.
constexpr int MAX_MAIN_PAIRS = 40;
// buildGroup merges and scores only the first five groups of the pool once it is sorted by live
// pairs.
constexpr int MAX_SCORED_GROUPS = 5;

// The polar direction of a minutia seen from the centre (cx, cy): atan's result divided by 4, so
// it can index the cube table beside the minutia angles and the rotation.
inline int AcDirUnits(const MinutiaeData& a, int cx, int cy)
{
    return atan(a.x - cx, a.y - cy) / 4;
}

// Usable class of a block: 0..3 by steps of 20.
unsigned AcUsableClass(unsigned u)
{
    // For example, u = 45 gives 2 and u = 60 gives 3.
    return u < 20 ? 0 : (u < 40 ? 1 : (u < 60 ? 2 : 3));
}

// The smallest of three caps: row[5 + c] as a 16-bit fixed-point share of the n minutiae, row[1 +
// c] as an absolute cap, and the block's nest count nn. For example, row[5 + c] = 32768 and n = 40
// give 20.
unsigned AcNestLimit(const std::uint32_t* row, unsigned n, unsigned nn, unsigned u)
{
    const unsigned c = AcUsableClass(u);
    const unsigned byFactor =
        static_cast<unsigned>((static_cast<std::uint64_t>(row[5 + c]) * n) >> 16);
    return std::min(std::min(byFactor, static_cast<unsigned>(row[1 + c])), nn);
}

// The seed size is chosen from the pairs (row[c], row[c + 1]). A pair matches when m exceeds
// row[c] and u reaches row[c + 1], and the first match in the order shown gives 7, 6, 5 or 4; with
// no match the size is 3.
unsigned AcSeedSize(const std::uint32_t* row, unsigned m, unsigned u)
{
    auto at = [&](int c) { return m > row[c] && u >= row[c + 1]; };
    if (at(9) || at(11)) {
        return 7;
    }
    if (at(13) || at(15)) {
        return 6;
    }
    if (at(17) || at(19) || at(21)) {
        return 5;
    }
    return at(23) ? 4 : 3;
}

// The loop runs downward, so g ends as c - 18 for the lowest c in 25..30 with u < row[c], or 13
// when there is none. For example, with m = 30 and g = 9, t = 7; t stays 7 when u > row[51], and g
// becomes 7 when u >= row[52].
unsigned AcFinalSize(const std::uint32_t* row, unsigned m, unsigned u)
{
    unsigned g = 13;
    for (int c = 30; c >= 25; --c) {
        if (u < row[c]) {
            g = static_cast<unsigned>(c - 18);
        }
    }
    unsigned t = m / 4;
    if (t >= g) {
        if (u < row[52] && m <= row[53]) {
            g = 5;
        }
    } else {
        if (u <= row[51]) {
            t = (t - 1) & 0xFFu;
        }
        g = ((u >= row[52] || m > row[53]) && t > 4) ? t : 5;
    }
    return g;
}

} // namespace

// capacity is set even when an allocation fails, so the caller must check the result.
bool AccelPair::alloc()
{
    p = AcNewZeroed<std::uint16_t>(ACCEL_PAIRS);
    g = AcNewZeroed<std::uint16_t>(ACCEL_PAIRS);
    capacity = ACCEL_PAIRS;
    return p != nullptr && g != nullptr;
}

// Only counts, rotation and centres are reset; the arrays and the probe, gallery, tables and tol
// pointers stay, and compAccel sets those once per comparison.
void AccelPair::clear()
{
    count = 0;
    live = 0;
    largeRotation = 0;
    rotation = 0;
    pcx = pcy = gcx = gcy = 0;
    recalcLive = 0;
}

// Pairs beyond capacity are dropped silently. There is no duplicate check, so callers test
// hasProbe and hasGallery first.
void AccelPair::add(int pi, int gi)
{
    if (count >= capacity) {
        return;
    }
    p[count] = static_cast<std::uint16_t>(pi);
    g[count] = static_cast<std::uint16_t>(gi);
    ++count;
    ++live;
}

// C++ % keeps the sign of a negative difference, so a negative remainder is lifted into
// 0..ACCEL_ANGLES-1. largeRotation tells recalcData to shift each difference by 45 before
// averaging and to undo the shift afterwards.
void AccelPair::seed(int pi, int gi)
{
    clear();
    add(pi, gi);
    int r = (gallery[gi].angle - probe[pi].angle) % ACCEL_ANGLES;
    rotation = r < 0 ? r + ACCEL_ANGLES : r;
    largeRotation = (rotation >= 23 && rotation <= 67) ? 1 : 0;
    pcx = probe[pi].x;
    pcy = probe[pi].y;
    gcx = gallery[gi].x;
    gcy = gallery[gi].y;
}

// A linear scan over every stored slot; the cost grows with count.
bool AccelPair::hasProbe(int pi) const
{
    for (unsigned s = 0; s < count; ++s) {
        if (p[s] == pi) {
            return true;
        }
    }
    return false;
}

bool AccelPair::hasGallery(int gi) const
{
    for (unsigned s = 0; s < count; ++s) {
        if (g[s] == gi) {
            return true;
        }
    }
    return false;
}

// The copy is truncated to the target's capacity. probe, gallery, tables and tol are copied as
// pointers, so the target still refers to the same blocks and tables.
void AccelPair::copyTo(AccelPair& out) const
{
    out.count = std::min(count, out.capacity);
    out.live = live;
    out.largeRotation = largeRotation;
    out.rotation = rotation;
    out.pcx = pcx;
    out.pcy = pcy;
    out.gcx = gcx;
    out.gcy = gcy;
    out.recalcLive = recalcLive;
    out.probe = probe;
    out.gallery = gallery;
    out.nProbe = nProbe;
    out.nGallery = nGallery;
    out.tables = tables;
    out.tol = tol;
    std::memcpy(out.p.get(), p.get(), out.count * sizeof(std::uint16_t));
    std::memcpy(out.g.get(), g.get(), out.count * sizeof(std::uint16_t));
}

// Integer division truncates each centre, so x values 10 and 13 give 11.
void AccelPair::recalcData()
{
    // 1. Centres.
    if (count == 0) {
        pcx = pcy = gcx = gcy = 0;
        return;
    }
    long long spx = 0;
    long long spy = 0;
    long long sgx = 0;
    long long sgy = 0;
    for (unsigned s = 0; s < count; ++s) {
        spx += probe[p[s]].x;
        spy += probe[p[s]].y;
        sgx += gallery[g[s]].x;
        sgy += gallery[g[s]].y;
    }
    const long long n = count;
    pcx = static_cast<int>(spx / n);
    pcy = static_cast<int>(spy / n);
    gcx = static_cast<int>(sgx / n);
    gcy = static_cast<int>(sgy / n);
    // 2. Radius-weighted direction differences of the pairs away from the centre.
    long long sumRD = 0;
    long long sumR = 0;
    for (unsigned s = 0; s < count; ++s) {
        const MinutiaeData& a = probe[p[s]];
        const MinutiaeData& b = gallery[g[s]];
        const int r = AcDist(a.x - pcx, a.y - pcy);
        // Pairs within 19 units of the probe centre are skipped, so only pairs with r of 20 or
        // more add to the average, each weighted by r.
        if (r <= 19) {
            continue;
        }
        int d = AcFold(AcDirUnits(b, gcx, gcy) - AcDirUnits(a, pcx, pcy));
        if (largeRotation != 0) {
            d = d < 1 ? d + 45 : d - 45;
        }
        // For example, (r = 40, d = 3) and (r = 20, d = 6) give sumRD = 240 and sumR = 60, so the
        // mean is 4.
        sumRD += static_cast<long long>(r) * d;
        sumR += r;
    }
    // 3. The mean rotation.
    if (sumR == 0) {
        // With no pair far enough out, rotation and recalcLive stay as they were, so
        // AcRecalcIfChanged tries again whenever live differs.
        return;
    }
    int rot = AcFold(static_cast<int>(sumRD / sumR));
    if (largeRotation != 0) {
        rot = rot - 45 < -45 ? rot + 45 : rot - 45;
    }
    if (rot < 0) {
        rot += ACCEL_ANGLES;
    }
    rotation = rot;
    // This records the live count the centres and rotation were computed for; AcRecalcIfChanged
    // compares it with live, and isCompatible starts its distance check at slot 1 while it is 0.
    recalcLive = live;
}

// For every other slot, the ratio of the larger to the smaller distance is added in 1/256 units,
// so a perfect match adds 256. For example, dP = 30 and dG = 33 add 281. The max with 1 avoids a
// division by zero.
unsigned AccelPair::calcSumErr(unsigned slot, int pi, int gi) const
{
    unsigned sum = 0;
    for (unsigned j = 0; j < count; ++j) {
        if (j == slot) {
            continue;
        }
        const int dP = AcDist(probe[pi].x - probe[p[j]].x, probe[pi].y - probe[p[j]].y);
        const int dG = AcDist(gallery[gi].x - gallery[g[j]].x, gallery[gi].y - gallery[g[j]].y);
        sum += static_cast<unsigned>(256 * std::max(dP, dG) / std::max(std::min(dP, dG), 1));
    }
    return sum;
}

// This is not a pure test. When one pair disagrees and the new pair fits the rest better, the new
// pair replaces it in place and the call still answers false, so the caller does not add the new
// pair a second time.
bool AccelPair::isCompatible(int pi, int gi, bool centreOnly, bool* probeMarks, bool* galleryMarks)
{
    const MinutiaeData& a = probe[pi];
    const MinutiaeData& b = gallery[gi];
    // 1.-3. Direction, radius and polar direction against the centres.
    if (tables->cube[a.angle][b.angle][rotation] > 13) {
        return false;
    }
    const int rP = AcDist(a.x - pcx, a.y - pcy);
    const int rG = AcDist(b.x - gcx, b.y - gcy);
    // The radius tolerance comes from the tol table at the smaller of the two radii.
    if (static_cast<unsigned>(std::abs(rP - rG)) > AcTol(tol, std::min(rP, rG))) {
        return false;
    }
    // The polar direction is compared only when both radii exceed 20.
    if (std::min(rP, rG) > 20 &&
        tables->cube[AcDirUnits(a, pcx, pcy)][AcDirUnits(b, gcx, gcy)][rotation] > 7) {
        return false;
    }
    if (centreOnly) {
        return true;
    }
    // 5. Distances to every pair; one mismatch is tolerated.
    int mismatch = -1;
    // While recalcLive is 0, which is the case before any recalcData or after a replacement, slot
    // 0 is left out of the check.
    for (unsigned s = recalcLive == 0 ? 1u : 0u; s < count; ++s) {
        const int dP = AcDist(a.x - probe[p[s]].x, a.y - probe[p[s]].y);
        const int dG = AcDist(b.x - gallery[g[s]].x, b.y - gallery[g[s]].y);
        if (static_cast<unsigned>(std::abs(dP - dG)) > AcTol(tol, std::min(dP, dG))) {
            // A second mismatch rejects the pair.
            if (mismatch >= 0) {
                return false;
            }
            mismatch = static_cast<int>(s);
        }
    }
    if (mismatch < 0) {
        return true;
    }
    // 7. The new pair replaces the mismatching one when it fits the others better.
    const unsigned s = static_cast<unsigned>(mismatch);
    // The new pair must be strictly better; on a tie the existing pair stays.
    if (calcSumErr(s, pi, gi) >= calcSumErr(s, p[s], g[s])) {
        return false;
    }
    if (probeMarks != nullptr) {
        probeMarks[p[s]] = false;
        probeMarks[pi] = true;
    }
    if (galleryMarks != nullptr) {
        galleryMarks[g[s]] = false;
        galleryMarks[gi] = true;
    }
    p[s] = static_cast<std::uint16_t>(pi);
    g[s] = static_cast<std::uint16_t>(gi);
    // count and live are unchanged. Resetting recalcLive makes AcRecalcIfChanged recompute for any
    // group of two or more pairs.
    recalcLive = 0;
    return false;
}

namespace {

// Appends the linked neighbour pairs of two nests.
void addLinkItems(const Accel* probeNest, const Accel* galleryNest, AccelPair* group)
{
    if (probeNest == nullptr || galleryNest == nullptr) {
        return;
    }
    // A cell holds its neighbour's index + 1, with 0 for empty, and the step bytes of the two
    // cells may differ by at most 1.
    for (int k = 0; k < 16; ++k) {
        if (probeNest->cell[k] == 0 || galleryNest->cell[k] == 0 ||
            std::abs(probeNest->desc[k] - galleryNest->desc[k]) >= 2) {
            continue;
        }
        const int pi = probeNest->cell[k] - 1;
        const int gi = galleryNest->cell[k] - 1;
        // The bounds check and the one-to-one test: each minutia may appear only once on each
        // side.
        if (pi >= group->nProbe || gi >= group->nGallery || group->hasProbe(pi) ||
            group->hasGallery(gi)) {
            continue;
        }
        // An empty group takes its first pair with no test.
        if (group->count > 0 && !group->isCompatible(pi, gi, false, nullptr, nullptr)) {
            continue;
        }
        group->add(pi, gi);
    }
}

} // namespace

void expandGroupByLink(AccelPair* group, const SortedAccel* probeNests,
                       const SortedAccel* galleryNests, int from)
{
    // The slot count grows as pairs are added: the new slots are expanded in turn.
    for (unsigned s = static_cast<unsigned>(from); s < group->count; ++s) {
        addLinkItems(probeNests->nest[group->p[s]], galleryNests->nest[group->g[s]], group);
    }
}

void expandGroupByLink_1st(AccelPair* group, const SortedAccel* probeNests,
                           const SortedAccel* galleryNests)
{
    if (group->count > 0) {
        // Only the seed's nests are expanded here; the slots this adds are expanded by
        // expandGroupByLink_2nd, which starts at slot 1.
        addLinkItems(probeNests->nest[group->p[0]], galleryNests->nest[group->g[0]], group);
    }
}

void expandGroupByLink_2nd(AccelPair* group, const SortedAccel* probeNests,
                           const SortedAccel* galleryNests)
{
    expandGroupByLink(group, probeNests, galleryNests, 1);
}

int compareTriplets(const void* a, const void* b)
{
    const int sa = static_cast<const Triplet*>(a)->sim;
    const int sb = static_cast<const Triplet*>(b)->sim;
    // Higher similarity sorts first.
    return sb - sa;
}

int compPairSets(const void* a, const void* b)
{
    const int la = (*static_cast<const AccelPair* const*>(a))->live;
    const int lb = (*static_cast<const AccelPair* const*>(b))->live;
    // Groups with more live pairs sort first.
    return lb - la;
}

namespace {

// The orders of compareTriplets and compPairSets for AcStableSort, as closures so that the sort
// is made with the comparison inlined (a function pointer would be called at every step).
constexpr auto AcTripletBefore = [](const Triplet& a, const Triplet& b) {
    // True when a has the higher similarity, so the sort order is descending.
    return compareTriplets(&a, &b) < 0;
};

constexpr auto AcPairSetBefore = [](AccelPair* const& a, AccelPair* const& b) {
    return compPairSets(&a, &b) < 0;
};

// Main pairs already held by a group are marked ACCEL_REMOVED, so they seed no other group; live
// drops but count stays.
void thinOutMainGroup(AccelPair* mainPairs, const AccelPair* group)
{
    for (unsigned s = 0; s < mainPairs->count; ++s) {
        if (mainPairs->p[s] == ACCEL_REMOVED) {
            continue;
        }
        for (unsigned t = 0; t < group->count; ++t) {
            if (group->p[t] == mainPairs->p[s] && group->g[t] == mainPairs->g[s]) {
                mainPairs->p[s] = ACCEL_REMOVED;
                --mainPairs->live;
                break;
            }
        }
    }
}

// True when the group holds the pair at its seed's probe minutia.
bool AcHoldsSeed(const AccelPair* group, const AccelPair* other)
{
    // Minutiae are one-to-one within a group, so the first slot with the seed's probe minutia
    // decides the answer.
    for (unsigned s = 0; s < group->count; ++s) {
        if (group->p[s] == other->p[0]) {
            return group->g[s] == other->g[0];
        }
    }
    return false;
}

void AcRecalcIfChanged(AccelPair* g)
{
    // Groups of fewer than two pairs, or with no change since the last recalculation, keep their
    // centres and rotation.
    if (g->live >= 2 && g->live != g->recalcLive) {
        g->recalcData();
    }
}

// The limits cap nests per side, minSim is the threshold table starting at the band's offset, and
// maxRotation is in the 4-unit angle scale.
struct AcCompareInput {
    unsigned char* probeBlock;
    unsigned char* galleryBlock;
    unsigned limitP;
    unsigned limitG;
    const std::uint32_t* minSim;
    unsigned minSimSize;
    unsigned lowest;
    int maxRotation;
};

void compMainNests(AccelData* data, Triplet* buffer, AccelPair* mainPairs, const AcCompareInput& in)
{
    // The lowest level is never below 4, and a level above 16 yields no main pairs.
    const unsigned lowest = std::max(in.lowest, 4u);
    if (lowest > 16) {
        return;
    }
    Accel* pn = FaNests(in.probeBlock);
    Accel* gn = FaNests(in.galleryBlock);
    int n = 0;
    unsigned prevP = 0;
    unsigned prevG = 0;
    // sim is 255 times the number of equal cells, from 0 to 4080. compare answers false only when
    // a qualifying pair meets a full buffer, which ends both loops.
    auto compare = [&](unsigned i, unsigned j, unsigned threshold) {
        int equal = 0;
        for (int k = 0; k < 16; ++k) {
            equal += pn[i].desc[k] == gn[j].desc[k] ? 1 : 0;
        }
        const unsigned sim = 255u * static_cast<unsigned>(equal);
        if (sim < threshold) {
            return true;
        }
        if (n == ACCEL_TRIPLETS) {
            return false;
        }
        buffer[n++] = Triplet{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j),
                              static_cast<std::uint16_t>(sim)};
        return true;
    };
    // 2.-3. Level by level, the combinations new at each level, at most 64 triplets.
    bool full = false;
    // block[k] is the count of leading nests admitted at level k. Each level compares only the
    // combinations new at that level: new probe nests against all gallery nests, then new gallery
    // nests against the older probe nests, so each pair is compared once, at the threshold of the
    // level it first appears. For example, (np, ng) = (2, 3) then (4, 3) compares 6 pairs, then 6
    // more.
    for (int k = 15; k >= static_cast<int>(lowest) - 1 && !full; --k) {
        const unsigned np = std::min<unsigned>(in.probeBlock[k], in.limitP);
        const unsigned ng = std::min<unsigned>(in.galleryBlock[k], in.limitG);
        const unsigned at = std::min<unsigned>(static_cast<unsigned>(k) + 1, in.minSimSize - 1);
        const unsigned threshold = in.minSim[at];
        for (unsigned i = prevP; i < np && !full; ++i) {
            for (unsigned j = 0; j < ng && !full; ++j) {
                full = !compare(i, j, threshold);
            }
        }
        for (unsigned j = prevG; j < ng && !full; ++j) {
            for (unsigned i = 0; i < prevP && !full; ++i) {
                full = !compare(i, j, threshold);
            }
        }
        prevP = std::max(prevP, np);
        prevG = std::max(prevG, ng);
    }
    // 4. Best similarities first.
    AcStableSort(buffer, static_cast<unsigned>(n), AcTripletBefore);
    n = std::min(n, MAX_MAIN_PAIRS);
    // 5. Main pairs within the rotation limit.
    const unsigned char* pList = FaNestMinutia(in.probeBlock);
    const unsigned char* gList = FaNestMinutia(in.galleryBlock);
    const MinutiaeData* pItems = FaItems(in.probeBlock);
    const MinutiaeData* gItems = FaItems(in.galleryBlock);
    for (int t = 0; t < n; ++t) {
        // Triplets hold nest positions; the lists map them to minutia indices.
        const int pi = pList[buffer[t].probe];
        const int gi = gList[buffer[t].gallery];
        // Below 30, rotation is limited by the cube value at rotation 0, the raw angle difference.
        if (in.maxRotation < 30 &&
            data->tables->cube[pItems[pi].angle][gItems[gi].angle][0] > in.maxRotation) {
            continue;
        }
        // The first kept pair sets the item arrays and the rotation; later ones are appended
        // unchecked.
        if (mainPairs->count == 0) {
            mainPairs->probe = const_cast<MinutiaeData*>(pItems);
            mainPairs->gallery = const_cast<MinutiaeData*>(gItems);
            mainPairs->seed(pi, gi);
        } else {
            mainPairs->add(pi, gi);
        }
    }
}

int buildGroup(AccelData* data, int finger, AccelSearchParam& sp, AccelPair* mainPairs,
               SortedAccel* galleryNests, unsigned char* galleryBlock, AccelPair** pool,
               unsigned minSeedGroup, unsigned minGroup, unsigned slot, AccelPair* bestOut)
{
    // 1. Nothing to seed.
    if (mainPairs->live == 0) {
        return 0;
    }
    const SortedAccel* probeNests = &data->probe[finger].nestOf;
    // 2. One group per main pair that grows to the seed size.
    unsigned taken = 0;
    // A group below minSeedGroup does not advance taken, so the next seed reuses its pool slot
    // after seed clears it.
    for (unsigned s = 0; s < mainPairs->count && taken < ACCEL_POOL; ++s) {
        if (mainPairs->p[s] == ACCEL_REMOVED) {
            continue;
        }
        AccelPair* group = pool[taken];
        group->seed(mainPairs->p[s], mainPairs->g[s]);
        expandGroupByLink_1st(group, probeNests, galleryNests);
        if (group->live >= minSeedGroup) {
            ++taken;
            // Thinning after acceptance removes every later main pair the group already holds.
            thinOutMainGroup(mainPairs, group);
        }
    }
    // 3.-4. Largest first; a second link pass, dropping groups whose seed another holds.
    AcStableSort(pool, taken, AcPairSetBefore);
    for (unsigned i = 0; i < taken; ++i) {
        AccelPair* group = pool[i];
        if (group->count == 0) {
            continue;
        }
        expandGroupByLink_2nd(group, probeNests, galleryNests);
        // Only groups that reach minGroup clear the later groups whose seed pair they hold.
        if (group->live >= minGroup) {
            for (unsigned j = i + 1; j < taken; ++j) {
                if (pool[j]->count != 0 && AcHoldsSeed(group, pool[j])) {
                    pool[j]->clear();
                }
            }
        }
        AcRecalcIfChanged(group);
    }
    // 5. Merge into the largest groups and score them.
    AcStableSort(pool, taken, AcPairSetBefore);
    int best = 0;
    // The scoring limit divides maxAngle by 4 with no rounding and no thumb case.
    const int maxRotation = sp.maxAngle / 4;
    for (unsigned i = 0; i < std::min<unsigned>(taken, MAX_SCORED_GROUPS); ++i) {
        AccelPair* group = pool[i];
        if (group->live < minGroup) {
            // The pool is sorted by live pairs and merging only clears later groups, so the first
            // group below minGroup ends the loop.
            break;
        }
        for (unsigned j = i + 1; j < taken; ++j) {
            AccelPair* other = pool[j];
            if (other->count == 0) {
                continue;
            }
            const int sp0 = other->p[0];
            const int sg0 = other->g[0];
            // The other group's seed must be new on both sides and compatible. Its remaining pairs
            // are then tested one by one, and the group is cleared only when its seed was taken.
            if (group->hasProbe(sp0) || group->hasGallery(sg0) ||
                (group->count > 0 && !group->isCompatible(sp0, sg0, false, nullptr, nullptr))) {
                continue;
            }
            group->add(sp0, sg0);
            for (unsigned s = 1; s < other->count; ++s) {
                const int pi = other->p[s];
                const int gi = other->g[s];
                if (group->hasProbe(pi) || group->hasGallery(gi) ||
                    !group->isCompatible(pi, gi, false, nullptr, nullptr)) {
                    continue;
                }
                group->add(pi, gi);
            }
            other->clear();
        }
        AcRecalcIfChanged(group);
        const int score =
            scoreGroup(data, finger, group, galleryBlock, galleryNests, maxRotation, slot);
        if (score > best) {
            best = score;
            if (bestOut != nullptr) {
                // bestOut gets a copy of the best-scoring group.
                group->copyTo(*bestOut);
            }
        }
    }
    return best;
}

} // namespace

int compAccel(AccelData* data, AccelSearchParam& sp, const std::uint32_t* speedRow, int finger,
              unsigned char* galleryBlock, int& score, SortedAccel* galleryNests, AccelPair** pool,
              unsigned slot, AccelPair* bestOut)
{
    // 1.-3. Counts, nest limits, the smaller side.
    unsigned char* probeBlock = data->probe[finger].accel;
    const unsigned nP = probeBlock[FA_COUNT];
    const unsigned uP = probeBlock[FA_USABLE];
    const unsigned nG = galleryBlock[FA_COUNT];
    const unsigned uG = galleryBlock[FA_USABLE];
    AcCompareInput in{};
    in.probeBlock = probeBlock;
    in.galleryBlock = galleryBlock;
    in.limitP = AcNestLimit(speedRow, nP, probeBlock[FA_NESTS], uP);
    in.limitG = AcNestLimit(speedRow, nG, galleryBlock[FA_NESTS], uG);
    // The smaller count and usable value of the two sides govern the group sizes.
    const unsigned m = std::min(nP, nG);
    const unsigned u = std::min(uP, uG);
    // 4.-5. Group sizes.
    const unsigned seedSize = AcSeedSize(speedRow, m, u);
    const unsigned finalSize = AcFinalSize(speedRow, m, u);
    // 6. Lowest level and minimum similarities by the usable band.
    const unsigned band = u >= 90 ? 0 : 9 - u / 10;
    in.lowest = speedRow[31 + band] & 0xFF;
    const bool v140 = data->version == 140;
    const unsigned size = v140 ? MIN_SIM_140_SIZE : MIN_SIM_73_SIZE;
    // The offset is clamped so that at least one threshold remains.
    const unsigned offset = std::min<unsigned>(speedRow[41 + band], size - 1);
    in.minSim = (v140 ? g_minSim_140 : g_minSim_73) + offset;
    in.minSimSize = size - offset;
    // 7. Rotation limit in 4-degree units.
    const bool thumb = finger == 0 || finger == 5;
    // Adding 2 rounds to the nearest unit; for example, 30 gives 7. Fingers 0 and 5 use the thumb
    // limit.
    in.maxRotation = ((thumb ? sp.maxAngleThumbs : sp.maxAngle) + 2) / 4;
    // 8.-9. Main pairs.
    ThreadData& t = data->slots[slot];
    AccelPair* mainPairs = &t.mainPairs;
    mainPairs->clear();
    compMainNests(data, t.triplets, mainPairs, in);
    if (mainPairs->live == 0) {
        // score is not written on this path, so the caller's value stands.
        return ACCEL_OK;
    }
    // 10. The pool's groups.
    const std::uint8_t* tol = sp.searchSpeed != 0 ? data->tables->distTolB : data->tables->distTolA;
    MinutiaeData* pItems = FaItems(probeBlock);
    MinutiaeData* gItems = FaItems(galleryBlock);
    // Every pool group shares this comparison's context; compMainNests already set mainPairs' item
    // arrays.
    for (int i = 0; i < ACCEL_POOL; ++i) {
        AccelPair* g = pool[i];
        g->tol = tol;
        g->tables = data->tables;
        g->probe = pItems;
        g->gallery = gItems;
        g->nProbe = static_cast<int>(nP);
        g->nGallery = static_cast<int>(nG);
    }
    mainPairs->tol = tol;
    mainPairs->tables = data->tables;
    mainPairs->nProbe = static_cast<int>(nP);
    mainPairs->nGallery = static_cast<int>(nG);
    // 11. Gallery nest table.
    std::memset(galleryNests->nest, 0, nG * sizeof(Accel*));
    const unsigned nnG = galleryBlock[FA_NESTS];
    const unsigned char* gList = FaNestMinutia(galleryBlock);
    Accel* gNests = FaNests(galleryBlock);
    for (unsigned j = 0; j < nnG; ++j) {
        galleryNests->nest[gList[j]] = &gNests[j];
    }
    // 12. The groups.
    score = buildGroup(data, finger, sp, mainPairs, galleryNests, galleryBlock, pool, seedSize,
                       finalSize, slot, bestOut);
    return ACCEL_OK;
}

} // namespace accelMatch
