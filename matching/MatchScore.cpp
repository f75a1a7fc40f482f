// Match score of the current group: the matcher prepares a parameter block (mean nest
// similarity, distance and angle errors per pair class) and per-minutia evidence of both
// sides (found, excluded, not found with the evidence of the other side around its carried
// position, unreliable pairs), and the table-driven formula turns them into 0..10000.
// Products and sums that may pass 2^31 are taken in 64 bits; nothing throws.

#include "matching/MatchScore.h"
#include "matching/Matcher100.h"
#include "platform/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace accelMatch {

// clang-format off
const int g_k_score_common[NUM_CALC_SCORE_TYPES][2] = {
    {636, 255}, {636, 255}, {636, 255}, {636, 255}, {636, 255},
};

const int g_k_score_pg_bounds[NUM_CALC_SCORE_TYPES][3] = {
    {13, 20, 60}, {10, 20, 60}, {13, 20, 60}, {13, 20, 60}, {13, 20, 60},
};

const int g_k_score_q_bounds[NUM_CALC_SCORE_TYPES][2] = {
    {30, 110}, {30, 60}, {30, 90}, {30, 70}, {30, 110},
};

const int g_k_score[NUM_CALC_SCORE_TYPES][17] = {
    //  k0    k1   k2   k3   k4 k5   k6 k7    k8 k9  k10 k11 k12 k13   k14 k15  k16
    {1040, 1270, 924,  60,  55, 0, 312, 0, 2626, 0,  90, 0, 0, 0, 3393, 0,  40},
    {1040, 1300, 780, 638, 270, 0, 181, 0, 2350, 0, 386, 0, 0, 0, 4202, 0, 242},
    {1040, 1250, 780,  60, 275, 0, 312, 0, 2805, 0,  70, 0, 0, 0, 3570, 0,   0},
    {1040, 1300, 780,  50, 285, 0, 144, 0, 2350, 0, 550, 0, 0, 0, 4340, 0, 280},
    {1040, 1250, 780,  60, 275, 0, 312, 0, 2805, 0,  70, 0, 0, 0, 3570, 0,   0},
};

const int g_k_score_pg[NUM_CALC_SCORE_TYPES][4][7] = {
    //   g0    g1   g2     g3    g4    g5    g6
    {{ 636, 2328,   0,   318, 1050, 6065, 2075},
     { 780, 6751,   0,   850, 1045, 1490,  -20},
     { 765, 1492,  70,   848, 1224, 1000, -375},
     { 368,  611,  40, 11572,   40,  316, -375}},
    {{ 130, 4960,   0,  1567, 3152,  655, -325},
     {1335, 1685, 331,  1153, 1622,  296, -375},
     { 957,  975,  50,   202, 1224, 1106, -351},
     {   0,  194, 430,  4905,   40,    0, -375}},
    {{ 636,  700, 288,   318, 1050, 1547, -375},
     { 780, 3906, 138,   850, 1045,  516, -375},
     { 765,  969, 350,   848, 1224, 1000, -375},
     { 368, 1040,   0, 11572,   40,  330, -375}},
    {{1300,  484,  12,  1104,  864,  884, -375},
     { 840, 1272, 357,   915, 1560,  336, -375},
     { 810,  936, 255,   864, 1224, 1000, -375},
     {   0,  969, 430, 11572,   40,    0, -375}},
    {{ 636,  700, 288,   318, 1050, 1547, -375},
     { 780, 3906, 144,   850, 1045,  516, -375},
     { 765,  969, 350,   848, 1224, 1000, -375},
     { 368, 1040,  10, 11572,   40,  330, -375}},
};

const int g_k_score_pg_q[NUM_CALC_SCORE_TYPES][12][2] = {
    {{1594, 575}, {1583, 597}, {   0, 600}, {1446, 597}, {2487, 600}, {1104, 600},
     { 795, 237}, {1011, 264}, {1006, 237}, {1595, 597}, {1235, 600}, { 689, 600}},
    {{1229, 372}, {1690, 597}, { 437, 637}, {1813, 543}, {2040, 507}, {2168, 488},
     { 785, 210}, {1994, 435}, {1052, 354}, { 178, 600}, { 301, 600}, { 689, 600}},
    {{ 876, 258}, { 884, 280}, {   0, 330}, { 795, 318}, { 910, 300}, { 896, 288},
     { 472, 246}, { 600, 246}, { 620, 306}, {1632, 612}, {1235, 586}, { 689, 586}},
    {{ 696, 208}, {1040, 280}, {1974, 330}, {1020, 318}, {1173, 312}, {1156, 288},
     { 459, 252}, { 754, 270}, { 620, 222}, {1836, 444}, {1501, 493}, { 689, 493}},
    {{1020, 208}, { 867, 280}, { 350, 330}, { 795, 318}, { 936, 306}, { 896, 288},
     { 477, 207}, { 600, 246}, {1044, 306}, {1750, 364}, { 960, 596}, { 689, 586}},
};

// f0..f3 found bands, f4 found limit, f5..f8 not-found bands, f9 not-found limit.
const int g_k_score_up_f_p[NUM_CALC_SCORE_TYPES][10] = {
    { 338,  310, 640,  441, 768, 483, 194, 115, 3493, 390},
    { 695, 2888, 673,  107, 769, 324, 274,  20,  422, 769},
    {1449,  350, 800, 1632, 768, 360, 804, 128, 3264, 390},
    { 824, 3074, 720,  522, 645,  88, 630,  20,  731, 390},
    {1804,  350, 832, 1632, 525, 360, 912, 144, 3380, 390},
};

const int g_k_score_up_f_g[NUM_CALC_SCORE_TYPES][10] = {
    { 551, 314, 767, 567, 768, 1130, 259, 10,  60, 384},
    {  98,  60, 174, 195, 768,  592,   0,  0,  10, 640},
    {2496, 742, 650, 517, 768,  420, 312, 40, 116, 516},
    {  52, 672, 204, 361, 516,  440, 160, 70,  10, 640},
    {  98, 882, 611, 517, 768,  192, 258, 40, 116, 516},
};
// clang-format on

namespace {

constexpr int UNRELIABLE_MAX_DISTANCE = 39;
constexpr int UNRELIABLE_MAX_RIDGES = 5;
constexpr int AREA_PROB_REACH = 99;
constexpr int AREA_PROB_REACH_SQUARE = 9900; // the largest square that rounds to 99
constexpr int AREA_PROB_NEAR = 20;

// Weights of a neighbour in the area estimate by squared distance sq <= AREA_PROB_REACH_SQUARE:
// 10 up to a rounded distance d of AREA_PROB_NEAR, then 200 / d. The weight steps down by one
// past each distance of AREA_STEPS, and d > t exactly when sq > t^2 + t (the single precision root
// of an integer square below 2^24, rounded, gives d).
struct AreaWeights {
    std::uint8_t w[AREA_PROB_REACH_SQUARE + 1];
};

constexpr int AREA_FULL_WEIGHT = 10;
constexpr int AREA_STEPS[8] = {20, 22, 25, 28, 33, 40, 50, 66};

// The vector path of areaProb compares squares in signed 16-bit lanes against the reach
// square plus one and the step squares t^2 + t: all of them must fit, the steps below the reach.
constexpr bool areaSquaresFitLanes()
{
    for (const int s : AREA_STEPS) {
        if (s * s + s >= AREA_PROB_REACH_SQUARE) {
            return false;
        }
    }
    return AREA_PROB_REACH_SQUARE + 1 <= INT16_MAX;
}
static_assert(areaSquaresFitLanes(), "area squares fit signed 16-bit lanes");

constexpr AreaWeights makeAreaWeights()
{
    AreaWeights t{};
    for (int sq = 0; sq <= AREA_PROB_REACH_SQUARE; ++sq) {
        int w = AREA_FULL_WEIGHT;
        for (const int s : AREA_STEPS) {
            w -= sq > s * s + s ? 1 : 0;
        }
        t.w[sq] = static_cast<std::uint8_t>(w);
    }
    return t;
}

constexpr AreaWeights AREA_WEIGHTS = makeAreaWeights();
constexpr int AREA_NEAR_SQUARE = AREA_PROB_NEAR * AREA_PROB_NEAR + AREA_PROB_NEAR;
static_assert(AREA_WEIGHTS.w[0] == 10 && AREA_WEIGHTS.w[AREA_NEAR_SQUARE] == 10 &&
                  AREA_WEIGHTS.w[AREA_NEAR_SQUARE + 1] == 9,
              "full weight to a rounded distance of 20");
static_assert(AREA_WEIGHTS.w[4422] == 3 && AREA_WEIGHTS.w[4423] == 2 &&
                  AREA_WEIGHTS.w[AREA_PROB_REACH_SQUARE] == 200 / AREA_PROB_REACH,
              "200 / d past it, to the reach");

// The minutiae of one side as the area estimate reads them, in blocks of AREA_BLOCK.
constexpr int AREA_BLOCK = 8;
static_assert(AreaPoints::CAPACITY % AREA_BLOCK == 0 && AreaPoints::CAPACITY >= MAX_NESTS,
              "whole blocks of a side's minutiae");

static_assert(AreaPoints::CAPACITY / AREA_BLOCK * AREA_FULL_WEIGHT <= INT16_MAX,
              "weights summed by 16-bit lane");

// A coordinate within -2^14..2^14 - 1, whose difference to another such fits 16 bits.
constexpr int AREA_NARROW = 1 << 14;
// Only the generic lanes of areaProb read whether a side's points are narrow (the SSE2 form
// saturates its differences instead).
#if ZF_SSE2
constexpr bool AREA_NARROW_READ = false;
#else
constexpr bool AREA_NARROW_READ = true;
#endif
constexpr bool isNarrowArea(int c)
{
    return c >= -AREA_NARROW && c < AREA_NARROW;
}

void fillAreaPoints(const ESK::Sign* minutiae, int count, AreaPoints& out)
{
    ZF_ASSERT(count >= 0 && count <= MAX_NESTS);
    out.count = count;
    // Each coordinate plus 2^14, taken unsigned: all are below 2^15 exactly when their OR is.
    std::uint32_t spread = 0;
    for (int i = 0; i < count; ++i) {
        out.x[i] = minutiae[i].x;
        out.y[i] = minutiae[i].y;
        out.quality[i] = static_cast<std::uint8_t>(minutiae[i].quality & 63);
        if constexpr (AREA_NARROW_READ) {
            spread |= static_cast<std::uint32_t>(out.x[i] + AREA_NARROW) |
                      static_cast<std::uint32_t>(out.y[i] + AREA_NARROW);
        }
    }
    out.narrow = AREA_NARROW_READ && spread < 2 * AREA_NARROW;
    for (int i = count; i % AREA_BLOCK != 0; ++i) {
        out.x[i] = 0;
        out.y[i] = 0;
        out.quality[i] = 0;
    }
}

// Adds the weight and weighted quality of point k when it lies within AREA_PROB_REACH of
// (x, y) (x and y within 2^20, so that the differences fit).
inline void addAreaPoint(const AreaPoints& pts, int k, int x, int y, int& sumW, int& sumWQ)
{
    // Both differences within -REACH..REACH, tested unsigned.
    const int dx = pts.x[k] - x;
    const int dy = pts.y[k] - y;
    if (static_cast<unsigned>(dx + AREA_PROB_REACH) > 2u * AREA_PROB_REACH ||
        static_cast<unsigned>(dy + AREA_PROB_REACH) > 2u * AREA_PROB_REACH) {
        return;
    }
    const int sq = dx * dx + dy * dy;
    if (sq > AREA_PROB_REACH_SQUARE) {
        return;
    }
    const int w = AREA_WEIGHTS.w[sq];
    sumW += w;
    sumWQ += w * pts.quality[k];
}

// The sums of areaProb (weights, and qualities times weights) over the points of pts, for
// (x, y) within 16 bits: one form a target, the SSE2 or the generic vector one.
#if ZF_SSE2
[[gnu::always_inline]] inline void areaSumsSse2(const AreaPoints& pts, int x, int y, int& sumW,
                                                int& sumWQ)
{
    // Eight points a step: the differences saturate to -32767..32767, where they are out of
    // reach all the same, and their squares are summed exactly in 32 bits (at most
    // 2 * 32767^2); saturated to 16 bits, a square within the reach keeps its value and one
    // beyond stays beyond. A lane's weight is AREA_FULL_WEIGHT less the steps
    // its square passes, kept where the point is in reach; the weights are summed by lane
    // (at most 10 a block) and the weighted qualities in 32 bits.
    const __m128i qx = _mm_set1_epi16(static_cast<short>(x));
    const __m128i qy = _mm_set1_epi16(static_cast<short>(y));
    const __m128i lowest = _mm_set1_epi16(-INT16_MAX);
    const __m128i reach = _mm_set1_epi16(AREA_PROB_REACH_SQUARE + 1);
    const __m128i zero = _mm_setzero_si128();
    const auto step = [](int s) {
        return _mm_set1_epi16(static_cast<short>(AREA_STEPS[s] * AREA_STEPS[s] + AREA_STEPS[s]));
    };
    const __m128i s0 = step(0), s1 = step(1), s2 = step(2), s3 = step(3);
    const __m128i s4 = step(4), s5 = step(5), s6 = step(6), s7 = step(7);
    __m128i accW = zero;
    __m128i accWQ = zero;
    for (int k = 0; k < pts.count; k += AREA_BLOCK) {
        const __m128i dx = _mm_max_epi16(
            _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pts.x + k)), qx),
            lowest);
        const __m128i dy = _mm_max_epi16(
            _mm_subs_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pts.y + k)), qy),
            lowest);
        const __m128i lo = _mm_unpacklo_epi16(dx, dy);
        const __m128i hi = _mm_unpackhi_epi16(dx, dy);
        const __m128i sq = _mm_packs_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
        __m128i in = _mm_cmplt_epi16(sq, reach);
        if (pts.count - k < AREA_BLOCK) {
            const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
            in = _mm_and_si128(
                in, _mm_cmplt_epi16(lane, _mm_set1_epi16(static_cast<short>(pts.count - k))));
        }
        // A block with no point in reach, a frequent case, adds nothing.
        if (_mm_movemask_epi8(in) == 0) {
            continue;
        }
        // cmpgt gives -1 where the step is passed.
        const __m128i w01 = _mm_add_epi16(_mm_cmpgt_epi16(sq, s0), _mm_cmpgt_epi16(sq, s1));
        const __m128i w23 = _mm_add_epi16(_mm_cmpgt_epi16(sq, s2), _mm_cmpgt_epi16(sq, s3));
        const __m128i w45 = _mm_add_epi16(_mm_cmpgt_epi16(sq, s4), _mm_cmpgt_epi16(sq, s5));
        const __m128i w67 = _mm_add_epi16(_mm_cmpgt_epi16(sq, s6), _mm_cmpgt_epi16(sq, s7));
        const __m128i passed = _mm_add_epi16(_mm_add_epi16(w01, w23), _mm_add_epi16(w45, w67));
        const __m128i w =
            _mm_and_si128(_mm_add_epi16(_mm_set1_epi16(AREA_FULL_WEIGHT), passed), in);
        const __m128i q = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pts.quality + k)), zero);
        accW = _mm_add_epi16(accW, w);
        accWQ = _mm_add_epi32(accWQ, _mm_madd_epi16(w, q));
    }
    // The lanes of both sums added side by side: weights in lane 0, qualities in lane 1.
    const __m128i w4 = _mm_madd_epi16(accW, _mm_set1_epi16(1));
    const __m128i half =
        _mm_add_epi32(_mm_unpacklo_epi32(w4, accWQ), _mm_unpackhi_epi32(w4, accWQ));
    const __m128i both = _mm_add_epi32(half, _mm_unpackhi_epi64(half, half));
    sumW = _mm_cvtsi128_si32(both);
    sumWQ = _mm_cvtsi128_si32(_mm_srli_si128(both, 4));
}
#else
[[gnu::always_inline]] inline void areaSumsLanes(const AreaPoints& pts, int x, int y, int& sumW,
                                                 int& sumWQ)
{
    // The same blocks in GCC's generic vectors (NEON registers on 32-bit Arm), without
    // saturation: a difference that wrapped around 16 bits (operands of unlike signs and a
    // result whose sign differs from the first's) lies beyond the reach, as does one of
    // more than AREA_PROB_REACH along either axis; the others are squared and summed
    // exactly (at most 2 * 99^2). Weighted qualities are summed by 16-bit lane too. No
    // difference wraps when the side's points and (x, y) are all narrow: the test is left out.
    static_assert(AreaPoints::CAPACITY / AREA_BLOCK * AREA_FULL_WEIGHT * 63 <= INT16_MAX,
                  "weighted qualities summed by 16-bit lane");
    using Lanes = std::int16_t __attribute__((vector_size(16)));
    using Bytes = std::uint8_t __attribute__((vector_size(8)));
    using Unsigned = std::uint16_t __attribute__((vector_size(16)));
    const Lanes qx = Lanes{} + static_cast<std::int16_t>(x);
    const Lanes qy = Lanes{} + static_cast<std::int16_t>(y);
    const Lanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
    constexpr auto reach = static_cast<std::uint16_t>(AREA_PROB_REACH);
    constexpr auto span = static_cast<std::uint16_t>(2 * AREA_PROB_REACH);
    // The step squares as constants (a loop filling them would run at every call).
    constexpr auto square = [](int s) {
        return static_cast<std::int16_t>(AREA_STEPS[s] * AREA_STEPS[s] + AREA_STEPS[s]);
    };
    static_assert(std::size(AREA_STEPS) == 8, "eight step squares below");
    const Lanes steps[] = {Lanes{} + square(0), Lanes{} + square(1), Lanes{} + square(2),
                           Lanes{} + square(3), Lanes{} + square(4), Lanes{} + square(5),
                           Lanes{} + square(6), Lanes{} + square(7)};
    Lanes accW{};
    Lanes accWQ{};
    // The points of block k whose lanes `valid` holds (all but past the count in the last);
    // with mayWrap false the caller has found every difference to fit 16 bits.
    const auto addBlock = [&](int k, Lanes valid, auto mayWrap) __attribute__((always_inline))
    {
        Lanes px;
        Lanes py;
        Bytes q8;
        std::memcpy(&px, pts.x + k, sizeof px);
        std::memcpy(&py, pts.y + k, sizeof py);
        std::memcpy(&q8, pts.quality + k, sizeof q8);
        const auto dx = (Lanes)((Unsigned)px - (Unsigned)qx);
        const auto dy = (Lanes)((Unsigned)py - (Unsigned)qy);
        // Within -REACH..REACH along both axes, tested unsigned.
        Lanes near = valid & ((Unsigned)dx + reach <= span) & ((Unsigned)dy + reach <= span);
        if constexpr (decltype(mayWrap)::value) {
            const Lanes wrapped = ((px ^ qx) & (px ^ dx)) | ((py ^ qy) & (py ^ dy));
            near &= wrapped >= 0;
        }
        const Lanes nx = dx & near;
        const Lanes ny = dy & near;
        const Lanes sq = nx * nx + ny * ny;
        Lanes w = Lanes{} + AREA_FULL_WEIGHT;
#pragma GCC unroll 8
        for (const Lanes& step : steps) {
            w += sq > step; // -1 where the step is passed
        }
        w &= near & (sq <= AREA_PROB_REACH_SQUARE);
        accW += w;
        accWQ += w * __builtin_convertvector(q8, Lanes);
    };
    const auto addBlocks = [&](auto mayWrap) __attribute__((always_inline))
    {
        int k = 0;
        for (; k + AREA_BLOCK <= pts.count; k += AREA_BLOCK) {
            addBlock(k, Lanes{} - 1, mayWrap);
        }
        if (k < pts.count) {
            addBlock(k, lane < static_cast<std::int16_t>(pts.count - k), mayWrap);
        }
    };
    if (pts.narrow && isNarrowArea(x) && isNarrowArea(y)) {
        addBlocks(std::false_type{});
    } else {
        addBlocks(std::true_type{});
    }
    for (int l = 0; l < AREA_BLOCK; ++l) {
        sumW += accW[l];
        sumWQ += accWQ[l];
    }
}
#endif

// The same sums one point at a time, for any (x, y).
[[gnu::always_inline]] inline void areaSumsScalar(const AreaPoints& pts, int x, int y, int& sumW,
                                                  int& sumWQ)
{
    for (int k = 0; k < pts.count; ++k) {
        addAreaPoint(pts, k, x, y, sumW, sumWQ);
    }
}

// The quality of the minutiae within AREA_PROB_REACH of (x, y), weighted by closeness; 0
// without any. The sums are of integers: the order of the points does not matter. Inline, so
// that a caller's loop over positions sets up the vector constants once.
[[gnu::always_inline]] inline int areaProb(const AreaPoints& pts, int x, int y)
{
    // Coordinates of a side are 16-bit: a point beyond the reach of that range has no
    // neighbour.
    constexpr int LOWEST = INT16_MIN - AREA_PROB_REACH;
    constexpr int HIGHEST = INT16_MAX + AREA_PROB_REACH;
    if (x < LOWEST || x > HIGHEST || y < LOWEST || y > HIGHEST) {
        return 0;
    }
    int sumW = 0;
    int sumWQ = 0;
    if (x >= INT16_MIN && x <= INT16_MAX && y >= INT16_MIN && y <= INT16_MAX) {
#if ZF_SSE2
        areaSumsSse2(pts, x, y, sumW, sumWQ);
#else
        areaSumsLanes(pts, x, y, sumW, sumWQ);
#endif
    } else {
        areaSumsScalar(pts, x, y, sumW, sumWQ);
    }
    if (sumW == 0) {
        return 0;
    }
    return static_cast<std::uint8_t>(divide32(sumWQ, sumW));
}

// trunc(sqrt(dx^2 + dy^2) + 0.5), the root taken in single precision.
int roundedLength(int dx, int dy)
{
    const float sq =
        floatOf64(static_cast<std::int64_t>(dx) * dx + static_cast<std::int64_t>(dy) * dy);
    return static_cast<int>(std::sqrt(sq) + 0.5f);
}

std::uint8_t clamp255(std::int64_t v)
{
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

// Class of the item pair (a, b), a < b: 0 both in the first group, 1 both in the main group,
// 2 otherwise.
int pairClass(int b, int f, int m)
{
    if (b < f) {
        return 0;
    }
    if (b < m) {
        return 1;
    }
    return 2;
}

// Absolute ridge count of a link, with the type-0 corrections of slots 1 and 2.
bool linkRidgeCount(int type, int slot, int code, int& rc)
{
    if (!correctedRidgeCount(type, slot, code, rc)) {
        return false;
    }
    rc = std::abs(rc);
    return true;
}

// Ridge counts of the links that may join an unreliable pair, by minutia type (0 or 1), slot
// and code; -1 where the link cannot: an empty code, a same-direction link, a slot beyond the
// type's table or more than UNRELIABLE_MAX_RIDGES ridges between.
struct UnreliableRidges {
    std::int8_t rc[2][ESK::ESK_LINK_SLOTS][NUM_LINK_CODES];
};

const UnreliableRidges& unreliableRidges()
{
    static_assert(ESK::ESK_LINK_SLOTS <= NUM_SLOTS_B, "every slot has a quadrant");
    static const UnreliableRidges table = [] {
        UnreliableRidges t{};
        for (int type = 0; type < 2; ++type) {
            for (int slot = 0; slot < ESK::ESK_LINK_SLOTS; ++slot) {
                for (int code = 0; code < NUM_LINK_CODES; ++code) {
                    int rc = 0;
                    const bool joins = code != 0 && !slotSameDir(type, slot, code) &&
                                       linkRidgeCount(type, slot, code, rc) &&
                                       rc <= UNRELIABLE_MAX_RIDGES;
                    t.rc[type][slot][code] = static_cast<std::int8_t>(joins ? rc : -1);
                }
            }
        }
        return t;
    }();
    return table;
}

// The order in which an unreliable partner is chosen: the smallest distance, then the smallest
// ridge count (below 256), as one key.
inline int unreliableKey(const UnreliableLink& l)
{
    return l.distance * 256 + l.ridgeCount;
}

// Gathers into `out` the links of minutia i (of `type`, on a side of `count` minutiae) that
// may join an unreliable pair, and returns their number. They are kept in the order of choice:
// by key, and a later slot before an earlier one of the same key. Kept out of line: its caller
// is inlined where the gathered links are read, and gathers once per load.
[[gnu::noinline]] int gatherUnreliableLinks(const ESK::Link& links, int type, int i, int count,
                                            UnreliableLink* out)
{
    // A decoded minutia may carry any type its field width allows: all but 1 take row 0.
    const auto& ridges = unreliableRidges().rc[type == 1 ? 1 : 0];
    const int slots = links.count < ESK::ESK_LINK_SLOTS ? links.count : ESK::ESK_LINK_SLOTS;
    int num = 0;
    // A long link or an empty slot, which make most slots, are left out first.
    forEachBit64(unreliableSlots(links, slots), [&](int k) {
        const int rc = ridges[k][links.slot[k].code];
        const int j = links.slot[k].neighbour;
        if (rc < 0 || j == i || j >= count) {
            return;
        }
        // Inserted in front of the links of the same or a larger key, which all come from
        // earlier slots.
        const UnreliableLink l{static_cast<std::uint8_t>(j),
                               static_cast<std::uint8_t>(links.slot[k].distance),
                               static_cast<std::uint8_t>(rc)};
        const int key = unreliableKey(l);
        int at = num++;
        for (; at > 0 && unreliableKey(out[at - 1]) >= key; --at) {
            out[at] = out[at - 1];
        }
        out[at] = l;
    });
    return num;
}

// The partner of minutia i on `side` (its gathered links in u, those
// already paired marked in visited) with the smallest distance, then the smallest ridge count,
// the later slot on a full tie. The links are gathered first when the side was loaded since.
// False, best -1, when none is left.
[[gnu::always_inline]] inline bool getBestUnreliablePair(const UnreliableSide& side,
                                                         UnreliableLinks& u,
                                                         const std::uint8_t* visited, int i,
                                                         int& best, int& distance, int& ridgeCount)
{
    ZF_ASSERT(i >= 0 && i < MAX_NESTS);
    UnreliableLink* gathered = u.items[i];
    if (u.load[i] != side.loadStamp || side.loadStamp == 0) {
        const int num =
            gatherUnreliableLinks(side.links[i], side.minutiae[i].type, i, side.count, gathered);
        u.count[i] = static_cast<std::uint8_t>(num);
        u.load[i] = side.loadStamp;
    }
    // The links are in the order of choice: the first whose partner is free.
    const int n = u.count[i];
    for (int k = 0; k < n; ++k) {
        const UnreliableLink l = gathered[k];
        if (visited[l.neighbour] == 0) {
            best = l.neighbour;
            distance = l.distance;
            ridgeCount = l.ridgeCount;
            return true;
        }
    }
    best = -1;
    return false;
}

} // namespace

static_assert(ESK::ESK_LINK_SLOTS <= 64, "a bit for every slot");

namespace {

// The slots from `from` to slots - 1 whose link may join an unreliable pair (bit k for slot
// k): not too long, and a code that joins (code 0 is an empty slot).
// Collected in two 32-bit halves, which keeps the shifts single words on 32-bit targets.
inline std::uint64_t UnreliableSlotsFrom(const ESK::Link& links, int from, int slots)
{
    const auto openAt = [&links](int k) -> std::uint32_t {
        const unsigned d = links.slot[k].distance;
        const unsigned code = links.slot[k].code;
        return (d <= UNRELIABLE_MAX_DISTANCE) & (code - 1u < NUM_LINK_CODES - 1u);
    };
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    int k = from;
    for (const int lowEnd = slots < 32 ? slots : 32; k < lowEnd; ++k) {
        low |= openAt(k) << k;
    }
    for (; k < slots; ++k) {
        high |= openAt(k) << (k - 32);
    }
    return (std::uint64_t{high} << 32) | low;
}

} // namespace

std::uint64_t unreliableSlotsPortable(const ESK::Link& links, int slots)
{
    ZF_ASSERT(slots <= ESK::ESK_LINK_SLOTS);
    return UnreliableSlotsFrom(links, 0, slots);
}

#if ZF_SSE2
std::uint64_t unreliableSlots(const ESK::Link& links, int slots)
{
    ZF_ASSERT(slots <= ESK::ESK_LINK_SLOTS);
    // Eight slots of 8 bytes at a time, as far as whole blocks of eight lie in the list; the
    // rest one by one. A slot's first 32-bit word holds its code in the low byte, its second
    // the distance in the low half: the words of eight slots are brought into two registers,
    // and the codes and distances into 16-bit lanes (a distance above 32767 saturates, long
    // all the same).
    constexpr int BLOCKS = ESK::ESK_LINK_SLOTS / 8;
    static_assert(sizeof(ESK::LinkSlot) == 8, "two slots a register");
    const __m128i low8 = _mm_set1_epi32(0xFF);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i longest = _mm_set1_epi16(UNRELIABLE_MAX_DISTANCE);
    const __m128i noCode = _mm_setzero_si128();
    const __m128i codeEnd = _mm_set1_epi16(NUM_LINK_CODES);
    std::uint64_t open = 0;
    int b = 0;
    for (; b < BLOCKS && 8 * b < slots; ++b) {
        const auto* p = reinterpret_cast<const __m128i*>(links.slot + 8 * b);
        const __m128 r0 = _mm_castsi128_ps(_mm_loadu_si128(p));
        const __m128 r1 = _mm_castsi128_ps(_mm_loadu_si128(p + 1));
        const __m128 r2 = _mm_castsi128_ps(_mm_loadu_si128(p + 2));
        const __m128 r3 = _mm_castsi128_ps(_mm_loadu_si128(p + 3));
        const __m128i c = _mm_packs_epi32(
            _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(2, 0, 2, 0))), low8),
            _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(r2, r3, _MM_SHUFFLE(2, 0, 2, 0))), low8));
        const __m128i d = _mm_packs_epi32(
            _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 1, 3, 1))), low16),
            _mm_and_si128(_mm_castps_si128(_mm_shuffle_ps(r2, r3, _MM_SHUFFLE(3, 1, 3, 1))),
                          low16));
        const __m128i ok = _mm_andnot_si128(
            _mm_cmpgt_epi16(d, longest),
            _mm_and_si128(_mm_cmpgt_epi16(c, noCode), _mm_cmplt_epi16(c, codeEnd)));
        // One bit a lane: the bytes of the 16-bit lanes packed, every other one taken.
        const auto bits =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(ok, noCode)));
        open |= static_cast<std::uint64_t>(bits) << (8 * b);
    }
    open |= UnreliableSlotsFrom(links, 8 * b, slots);
    return open & ((std::uint64_t{1} << slots) - 1);
}
#else
std::uint64_t unreliableSlots(const ESK::Link& links, int slots)
{
    ZF_ASSERT(slots <= ESK::ESK_LINK_SLOTS);
    // The same blocks of eight slots in GCC's generic vectors (NEON registers on 32-bit Arm):
    // the slots' first words (code in the low byte) and second words (distance in the low
    // half) split into lanes, each passing lane keeping its own bit of an 8-bit weight, summed
    // by two folds.
    using Words = std::uint32_t __attribute__((vector_size(16)));
    constexpr int BLOCKS = ESK::ESK_LINK_SLOTS / 8;
    static_assert(sizeof(ESK::LinkSlot) == 8 && BLOCKS <= 4, "two slots a register, 32 slots");
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the code is a word's low byte");
    const Words lowWeights = {1, 2, 4, 8};
    const Words highWeights = lowWeights << 4;
    std::uint32_t low = 0;
    int b = 0;
    for (; b < BLOCKS && 8 * b < slots; ++b) {
        Words r[4];
        std::memcpy(r, links.slot + 8 * b, sizeof r);
        Words bits[2];
        for (int h = 0; h < 2; ++h) {
            const Words code = __builtin_shufflevector(r[2 * h], r[2 * h + 1], 0, 2, 4, 6) & 0xFF;
            const Words distance =
                __builtin_shufflevector(r[2 * h], r[2 * h + 1], 1, 3, 5, 7) & 0xFFFF;
            bits[h] =
                (Words)((code - 1u < NUM_LINK_CODES - 1u) & (distance <= UNRELIABLE_MAX_DISTANCE));
        }
        Words sum = (bits[0] & lowWeights) + (bits[1] & highWeights);
        sum += __builtin_shufflevector(sum, sum, 2, 3, 0, 1);
        sum += __builtin_shufflevector(sum, sum, 1, 0, 3, 2);
        low |= sum[0] << (8 * b);
    }
    const std::uint64_t open = UnreliableSlotsFrom(links, 8 * b, slots) | low;
    return open & ((std::uint64_t{1} << slots) - 1);
}
#endif

int getIndex(int value, const int* bounds, int n)
{
    if (value < bounds[0]) {
        return 0;
    }
    for (int i = 1; i <= n - 2; ++i) {
        if (bounds[i] > value) {
            return i;
        }
    }
    return n - 1;
}

int normalizeCorrectionProb(int a, int b)
{
    if (a >= 0) {
        return 0;
    }
    return b - a < 0 ? -b : a;
}

// The corrections divide a probability scaled by at most 2048 (below 2^20, never negative) by
// a table entry plus 1 (tables hold no negative entry): divide32 takes these quotients exactly.
int correctFoundProb(std::uint8_t prob, int distance, int ridgeCount, int limit, const int* f)
{
    if (distance > UNRELIABLE_MAX_DISTANCE || ridgeCount >= limit / 128) {
        return prob;
    }
    const int band = distance <= 9 ? 0 : distance < 20 ? 1 : distance < 30 ? 2 : 3;
    return divide32(prob * 2048, f[band] + 1);
}

int correctNotFoundProb(std::uint8_t prob, int distance, int ridgeCount, int limit, const int* f)
{
    if (distance > UNRELIABLE_MAX_DISTANCE || ridgeCount >= limit / 128) {
        return prob;
    }
    if (distance <= 9) {
        return divide32(prob * 32, f[0] + 1);
    }
    if (distance < 20) {
        return divide32(prob * 32, f[1] + 1);
    }
    if (distance < 30) {
        return divide32(prob * 32, f[2] + 1);
    }
    return divide32(prob * 2048, f[3] + 1);
}

// Whether a minutia's probability is corrected: it belongs to an unreliable pair whose partner
// is matched or not found.
inline bool hasCorrectedProb(const MinData& md)
{
    return md.unreliable == UNRELIABLE_PARTNER_MATCHED ||
           md.unreliable == UNRELIABLE_PARTNER_NOT_MATCHED;
}

namespace {

// correctProb, inline in the sums of calcProbs.
[[gnu::always_inline]] inline int correctedProb(int prob, const MinData& md, const int* correction)
{
    const std::uint8_t p = static_cast<std::uint8_t>(prob);
    if (md.unreliable == UNRELIABLE_PARTNER_MATCHED) {
        return correctFoundProb(p, md.distance, md.ridgeCount, correction[4], correction);
    }
    if (md.unreliable == UNRELIABLE_PARTNER_NOT_MATCHED) {
        return correctNotFoundProb(p, md.distance, md.ridgeCount, correction[9], correction + 5);
    }
    return prob;
}

} // namespace

int correctProb(int prob, const MinData& md, const int* correction)
{
    return correctedProb(prob, md, correction);
}

void calcProbs(MinData* md, int count, const int* correction, int threshold, int& firstGroupSize,
               int& mainGroupSize, int& numFound, int* sums, int& notFoundSum, int& numExcluded,
               int& numNotFound)
{
    firstGroupSize = mainGroupSize = numFound = 0;
    sums[0] = sums[1] = sums[2] = 0;
    notFoundSum = numExcluded = numNotFound = 0;
    int count1 = 0;
    int count2 = 0;
    int count3 = 0;
    int rawNotFound = 0;
    for (int i = 0; i < count; ++i) {
        MinData& d = md[i];
        const int p = d.probability;
        if (d.status == FS_NOT_FOUND) {
            if (p >= threshold) {
                rawNotFound += p;
            } else {
                d.status = FS_EXCLUDED;
            }
        }
        if (d.status == FS_EXCLUDED) {
            ++numExcluded;
            continue;
        }
        const int c = hasCorrectedProb(d) ? correctedProb(p, d, correction) : p;
        switch (d.status) {
        case FS_FIRST:
            sums[0] += c;
            ++count1;
            break;
        case FS_MAIN:
            sums[1] += c;
            ++count2;
            break;
        case FS_REST:
            sums[2] += c;
            ++count3;
            break;
        case FS_NOT_FOUND:
            notFoundSum += c;
            ++numNotFound;
            break;
        default:
            ZF_ASSERT(d.status <= FS_NOT_FOUND);
        }
    }
    firstGroupSize = count1;
    mainGroupSize = count1 + count2;
    numFound = mainGroupSize + count3;
    if (notFoundSum > rawNotFound) {
        notFoundSum = rawNotFound;
    }
}

bool checkMinData(int firstGroupSize, int mainGroupSize, int foundNum, int numNest,
                  const MinData* md)
{
    int count[FS_NOT_FOUND + 1] = {};
    for (int i = 0; i < numNest; ++i) {
        if (md[i].status > FS_NOT_FOUND) {
            return false;
        }
        ++count[md[i].status];
    }
    const int first = count[FS_FIRST];
    const int main = first + count[FS_MAIN];
    const int found = main + count[FS_REST];
    return first == firstGroupSize && main == mainGroupSize && found == foundNum &&
           found + count[FS_EXCLUDED] + count[FS_NOT_FOUND] == numNest;
}

int calculateScore(const ScoreParameters& params, MinData* probe, MinData* gallery,
                   const int (*pgQ)[12][2], const int (*pg)[4][7], const int (*k)[17],
                   const int (*common)[2], const int (*pgBounds)[3], const int (*qBounds)[2],
                   const int (*upFP)[10], const int (*upFG)[10])
{
    const int T = params.calcScoreType;
    ZF_ASSERT(T < NUM_CALC_SCORE_TYPES);

    // 1. Corrected probability sums of both sides.
    int fP = 0, mP = 0, nFoundP = 0, sumsP[3], notFoundP = 0, exclP = 0, numNotFoundP = 0;
    int fG = 0, mG = 0, nFoundG = 0, sumsG[3], notFoundG = 0, exclG = 0, numNotFoundG = 0;
    calcProbs(probe, params.m_numNestP, upFP[T], common[T][0] / 128, fP, mP, nFoundP, sumsP,
              notFoundP, exclP, numNotFoundP);
    calcProbs(gallery, params.m_numNestG, upFG[T], common[T][1] / 128, fG, mG, nFoundG, sumsG,
              notFoundG, exclG, numNotFoundG);

    // 2. Both sides describe the same pairs.
    ZF_ASSERT(fP == fG && mP == mG && nFoundP == nFoundG);
    if (nFoundP == 0) {
        return 0;
    }

    // 3. Minutiae that count on each side.
    const int nP = params.m_numNestP - exclP;
    const int nG = params.m_numNestG - exclG;
    ZF_ASSERT(nP > 0 && nG > 0);
    const std::int64_t S = nP + nG;
    const std::int64_t fg = fP;
    const std::int64_t mg = mP - fP;
    const std::int64_t rs = nFoundP - mP;

    // 4. Rows by minutia count and quality.
    const int iPG = getIndex(nP < nG ? nP : nG, pgBounds[T], 4);
    int q = params.m_qualityP < params.m_qualityG ? params.m_qualityP : params.m_qualityG;
    if (q == 0) {
        q = 1;
    }
    const int iQ = getIndex(q, qBounds[T], 3);

    // 5. Constants of the row.
    const std::int64_t Q0 = pgQ[T][iPG * 3 + iQ][0];
    const std::int64_t Q1 = pgQ[T][iPG * 3 + iQ][1];
    const int* g = pg[T][iPG];
    const int* K = k[T];

    // 6. The terms.
    const std::int64_t topo0 = params.m_topologySim[0];
    const std::int64_t topo1 = params.m_topologySim[1];
    const std::int64_t topo2 = params.m_topologySim[2];
    const std::int64_t e0 = params.m_disrErrR[0];
    const std::int64_t e1 = params.m_disrErrR[1];
    const std::int64_t e2 = params.m_disrErrR[2];
    const std::int64_t t1 = truncate64(doubleOf64(divide64(Q0 * topo0 * fg, S)) /
                                       (1.0 + std::sqrt(static_cast<double>(e0))) * 0.5);
    const std::int64_t t2 = truncate64(doubleOf64(divide64(g[0] * topo1 * mg, S)) /
                                       (1.0 + std::sqrt(static_cast<double>(e1))) * 0.5);
    const std::int64_t t3 = truncate64(doubleOf64(divide64(g[1] * topo2 * rs, S)) /
                                       (1.0 + std::sqrt(static_cast<double>(e2))) * 0.5);
    const std::int64_t d1 = divide64(g[2] * e0 * fg, S);
    const std::int64_t d2 = divide64(g[3] * e1 * mg, S);
    const std::int64_t d3 = divide64(K[0] * e2 * rs, S);
    const std::int64_t AP =
        static_cast<std::int64_t>(sumsP[0]) + sumsP[1] + sumsP[2] + notFoundP + 1;
    const std::int64_t AG =
        static_cast<std::int64_t>(sumsG[0]) + sumsG[1] + sumsG[2] + notFoundG + 1;
    const std::int64_t bP1 = divide64(sumsP[0] * static_cast<std::int64_t>(K[1]), AP);
    const std::int64_t bP2 = divide64(sumsP[1] * static_cast<std::int64_t>(g[4]), AP);
    const std::int64_t bP3 = divide64(sumsP[2] * static_cast<std::int64_t>(g[5]), AP);
    const std::int64_t bG1 = divide64(sumsG[0] * static_cast<std::int64_t>(K[2]), AG);
    const std::int64_t bG2 = divide64(sumsG[1] * static_cast<std::int64_t>(K[3]), AG);
    const std::int64_t bG3 = divide64(sumsG[2] * static_cast<std::int64_t>(K[4]), AG);
    const std::int64_t a1 =
        divide64(K[6] * static_cast<std::int64_t>(params.m_minRelAngleErr[1]) * mg, S);
    const std::int64_t a2 =
        divide64(K[8] * static_cast<std::int64_t>(params.m_angleErr[0]) * fg, S);
    const std::int64_t a3 =
        divide64(K[10] * static_cast<std::int64_t>(params.m_angleErr[2]) * rs, S);
    const std::int64_t a4 =
        divide64(K[14] * static_cast<std::int64_t>(params.m_angleErr1[0]) * fg, S);
    const std::int64_t a5 =
        divide64(K[16] * static_cast<std::int64_t>(params.m_angleErr1[2]) * rs, S);

    // 7. The sum.
    std::int64_t score = t1 + t2 + t3 - d1 / 4 - d2 / 4 - d3 / 4 +
                         4 * (bP1 + bP2 + bP3 + bG1 + bG2 + bG3) - a1 / 16 - a2 / 4 - a3 / 32 -
                         a4 / 32 - a5 / 128 + 8 * static_cast<std::int64_t>(g[6]);

    // 8. Few found pairs scale the score down.
    if (nFoundP < Q1 / 8) {
        score = divide64(score * nFoundP * 8, Q1);
    }

    // 9. Clamp.
    if (score < 0) {
        return 0;
    }
    return score > 10000 ? 10000 : static_cast<int>(score);
}

void printfParam(const ScoreParameters& p)
{
    std::printf("\n");
    std::printf("m_qualityP                 = %d\n", p.m_qualityP);
    std::printf("m_qualityG                 = %d\n", p.m_qualityG);
    std::printf("m_disrErrR       = %3d %3d %3d\n", p.m_disrErrR[0], p.m_disrErrR[1],
                p.m_disrErrR[2]);
    std::printf("m_minRelAngleErr = %3d %3d %3d\n", p.m_minRelAngleErr[0], p.m_minRelAngleErr[1],
                p.m_minRelAngleErr[2]);
    std::printf("m_angleErr       = %3d %3d %3d\n", p.m_angleErr[0], p.m_angleErr[1],
                p.m_angleErr[2]);
    std::printf("m_angleErr1      = %3d %3d %3d\n", p.m_angleErr1[0], p.m_angleErr1[1],
                p.m_angleErr1[2]);
    std::printf("m_relAngleErr    = %3d %3d %3d\n", p.m_relAngleErr[0], p.m_relAngleErr[1],
                p.m_relAngleErr[2]);
    std::printf("m_topologySim    = %3d %3d %3d\n", p.m_topologySim[0], p.m_topologySim[1],
                p.m_topologySim[2]);
    std::printf("m_numNestP                 = %d\n", p.m_numNestP);
    std::printf("m_numNestG                 = %d\n", p.m_numNestG);
    std::printf("\n");
}

// ---- the matcher's side: preparing the parameter block ----

namespace {

// The group's first and main sizes as the score reads them: f <= m <= its pair count.
inline void MsGroupSizes(const GroupEx& g, unsigned& f, unsigned& m)
{
    const unsigned n = g.getNumItems();
    f = g.m_kernelSize < n ? g.m_kernelSize : n;
    m = g.m_baseSize < n ? (g.m_baseSize < f ? f : g.m_baseSize) : n;
}

// |wrap180(d)| for d from -MS_TURN_SPAN to MS_TURN_SPAN (a difference of two differences of
// directions, each -359..359), at e[MS_TURN_SPAN + d]: the angle between two directions the
// shorter way round, 0..180.
constexpr int MS_TURN_SPAN = 718;

struct MsTurnErrors {
    std::uint8_t e[2 * MS_TURN_SPAN + 1];
};

constexpr MsTurnErrors MsMakeTurnErrors()
{
    MsTurnErrors t{};
    for (int d = -MS_TURN_SPAN; d <= MS_TURN_SPAN; ++d) {
        const int r = (d < 0 ? -d : d) % 360;
        t.e[MS_TURN_SPAN + d] = static_cast<std::uint8_t>(r > 180 ? 360 - r : r);
    }
    return t;
}

constexpr MsTurnErrors MS_TURN_ERRORS = MsMakeTurnErrors();

} // namespace

int Matcher100::calcScore(CalcScoreTypeEnum type)
{
    prepareScoreParameters(type);
    return calculateScore();
}

int Matcher100::calculateScore()
{
    return accelMatch::calculateScore(m_work.m_scoreParams, m_work.m_probe.m_minData,
                                      m_work.m_gallery.m_minData, g_k_score_pg_q, g_k_score_pg,
                                      g_k_score, g_k_score_common, g_k_score_pg_bounds,
                                      g_k_score_q_bounds, g_k_score_up_f_p, g_k_score_up_f_g);
}

void Matcher100::prepareScoreParameters(CalcScoreTypeEnum type)
{
    ZF_ASSERT(m_curGroup != nullptr);
    // 1. The block, and the group's first, main and whole sizes (f <= m <= n).
    std::memset(&m_work.m_scoreParams, 0, sizeof m_work.m_scoreParams);
    m_work.m_scoreParams.calcScoreType = static_cast<std::uint8_t>(type);
    const int n = static_cast<int>(m_curGroup->getNumItems());
    unsigned firstSize = 0;
    unsigned mainSize = 0;
    MsGroupSizes(*m_curGroup, firstSize, mainSize);
    const int f = static_cast<int>(firstSize);
    const int m = static_cast<int>(mainSize);
    // 2. to 6.
    calcTopologySim(f, m, n);
    findExclude();
    fillMinutiaesData();
    m_work.m_scoreParams.m_numNestP = static_cast<std::uint8_t>(m_probe.m_numNest);
    m_work.m_scoreParams.m_numNestG = static_cast<std::uint8_t>(m_gallery.m_numNest);
    m_work.m_scoreParams.m_qualityP = m_probe.m_quality;
    m_work.m_scoreParams.m_qualityG = m_gallery.m_quality;
    calcPairDif(f, m, n, nullptr);
    calcPairRelAngleDif(f, m, n, nullptr);
}

void Matcher100::calcTopologySim(int f, int m, int n)
{
    GroupEx& g = *m_curGroup;
    g.recalcData();
    // The group stays as it is through its comparisons: its partner tables are made once.
    makeFinalPartners();
    std::int64_t sum[NUM_SCORE_CLASSES] = {};
    int count[NUM_SCORE_CLASSES] = {};
    for (int k = 0; k < n; ++k) {
        const PairEx2 pair = g.getPair(k);
        int s = 0;
        if (pair.transition <= MPT && isTransitionPossible(pair.np, pair.ng, pair.transition)) {
            if (pair.transition <= 8) {
                compNestsFinalMade(pair.np, pair.ng, pair.transition);
                s = m_scratchHit.m_sim;
            } else {
                for (Transition t = 0; t < NUM_CACHED_TRANSITIONS; ++t) {
                    if (isTransitionPossible(pair.np, pair.ng, t)) {
                        compNestsFinalMade(pair.np, pair.ng, t);
                        if (m_scratchHit.m_sim > s) {
                            s = m_scratchHit.m_sim;
                        }
                    }
                }
            }
        }
        const int c = k < f ? 0 : (k >= m ? 2 : 1);
        sum[c] += s;
        ++count[c];
    }
    for (int c = 0; c < NUM_SCORE_CLASSES; ++c) {
        m_work.m_scoreParams.m_topologySim[c] =
            static_cast<std::uint16_t>(count[c] == 0 ? 0 : divide64(sum[c], count[c]));
    }
}

void Matcher100::calcPairDif(int f, int m, int n, int* /*unused*/)
{
    GroupEx& g = *m_curGroup;
    ZF_ASSERT(n <= GROUP_CAPACITY);
    // The group's pairs as the loops read them: minutiae, quality weight, angles, and the
    // gallery position carried into the probe frame.
    struct Item {
        int np;
        int ng;
        int weight;
        int angP;
        int angG;
        int x;
        int y;
    };
    Item items[GROUP_CAPACITY];
    for (int k = 0; k < n; ++k) {
        const PairEx2& p = g.getPair(k);
        items[k] = Item{p.np,
                        p.ng,
                        m_probe.m_qualityWeight[p.np] + m_gallery.m_qualityWeight[p.ng],
                        m_probe.m_minutiae[p.np].angle,
                        m_gallery.m_minutiae[p.ng].angle,
                        m_gallery.m_carried[p.ng].x,
                        m_gallery.m_carried[p.ng].y};
    }
    struct Sums {
        std::int64_t r = 0;
        std::int64_t a1 = 0;
        std::int64_t a2 = 0;
        std::int64_t rot = 0;
        std::int64_t w = 0;
    };
    Sums sums[NUM_SCORE_CLASSES];
    const int shortLen = 2 * m_distUnit;
    const int rotation = g.m_rotation;
    // Pair (a, b), a < b, takes the class of b: the pairs of one b are summed together. The
    // formula reads the minutia angle error of the main class only, and the segment errors of
    // the other two: each class sums what it is read for (the rest stays 0).
    const auto sumPairsOf = [&](int b, auto mainClass) {
        constexpr bool MAIN = decltype(mainClass)::value;
        const Item& B = items[b];
        // The lengths and directions from b's minutiae, one row of each side's pair set (a
        // group's pairs differ in both minutiae, so nothing of the diagonal is read).
        const PairItem* rowP = m_probe.m_pairSet.m_items[B.np];
        const PairItem* rowG = m_gallery.m_pairSet.m_items[B.ng];
        Sums s;
        for (int a = 0; a < b; ++a) {
            const Item& A = items[a];
            // 1. and 2. Lengths, short pairs saying nothing, and weight.
            const int lP = rowP[A.np].len;
            const int lG = rowG[A.ng].len;
            if ((lP > lG ? lP : lG) < shortLen) {
                continue;
            }
            const int w = A.weight + B.weight;
            // 3. The gallery distance carried into the probe frame.
            const int dCarried = roundedLength(A.x - B.x, A.y - B.y);
            // 4. and 6. Angle errors, weighted.
            if constexpr (MAIN) {
                const int a1 = wrap180Near((B.angP - A.angP) - (B.angG - A.angG));
                s.a1 += static_cast<std::int64_t>(w) * (std::abs(a1) / 2);
            } else {
                // A direction not yet worked out is made (and kept) by the pair set.
                const int dirP = rowP[A.np].dir;
                const int dirG = rowG[A.ng].dir;
                const int dP =
                    dirP != DIR_NOT_COMPUTED ? dirP : m_probe.m_pairSet.getAngle(B.np, A.np);
                const int dG =
                    dirG != DIR_NOT_COMPUTED ? dirG : m_gallery.m_pairSet.getAngle(B.ng, A.ng);
                const int rot = wrap180Near(dP - dG - rotation);
                const int a2 = wrap180Near((dP - B.angP) - (dG - B.angG));
                s.a2 += static_cast<std::int64_t>(w) * std::abs(a2);
                s.rot += static_cast<std::int64_t>(w) * std::abs(rot);
            }
            // 5. and 6. Relative length error, weighted.
            const int den = dCarried > lP ? dCarried : lP;
            s.r +=
                den == 0
                    ? 0
                    : static_cast<std::int64_t>(divide32(std::abs(lP - dCarried) * 100, den)) * w;
            s.w += w;
        }
        return s;
    };
    for (int b = 1; b < n; ++b) {
        const int c = pairClass(b, f, m);
        const Sums s = c == 1 ? sumPairsOf(b, std::true_type{}) : sumPairsOf(b, std::false_type{});
        Sums& t = sums[c];
        t.r += s.r;
        t.a1 += s.a1;
        t.a2 += s.a2;
        t.rot += s.rot;
        t.w += s.w;
    }
    // 7. Means.
    for (int c = 0; c < NUM_SCORE_CLASSES; ++c) {
        const std::int64_t W = sums[c].w + 1;
        m_work.m_scoreParams.m_disrErrR[c] = clamp255(divide64(3 * sums[c].r, W));
        m_work.m_scoreParams.m_minRelAngleErr[c] = clamp255(divide64(4 * sums[c].a1, W));
        m_work.m_scoreParams.m_angleErr[c] = clamp255(divide64(sums[c].rot, W));
        m_work.m_scoreParams.m_angleErr1[c] = clamp255(divide64(sums[c].a2, W));
    }
}

void Matcher100::calcPairRelAngleDif(int f, int m, int n, int* /*unused*/)
{
    const GroupEx& g = *m_curGroup;
    ZF_ASSERT(n <= GROUP_CAPACITY);
    MinutiaePairSet& setP = m_probe.m_pairSet;
    MinutiaePairSet& setG = m_gallery.m_pairSet;
    const int minLen = 2 * m_distUnit;
    const int maxLenAB = 20 * m_distUnit;
    const int maxLenAC = 10 * m_distUnit;
    // The group's pairs: minutiae, quality weight, and the class of a pair of items whose
    // second is this one.
    struct Minutiae {
        std::int16_t p;
        std::int16_t g;
    };
    Minutiae minutiaeOf[GROUP_CAPACITY];
    std::int32_t weight[GROUP_CAPACITY];
    std::uint8_t classOf[GROUP_CAPACITY];
    for (int k = 0; k < n; ++k) {
        const PairEx2& p = g.getPair(k);
        minutiaeOf[k].p = p.np;
        minutiaeOf[k].g = p.ng;
        weight[k] = m_probe.m_qualityWeight[p.np] + m_gallery.m_qualityWeight[p.ng];
        classOf[k] = static_cast<std::uint8_t>(pairClass(k, f, m));
    }
    // Triangles (a, b, c), a < b < c, with the angle at a's minutiae: the side (a, b) of 2 to
    // 20 units on the longer side of the two prints, the side (a, c) of 2 to 10 units. With
    // eP = dirP(a, b) - dirP(a, c) and eG the same on the gallery side, the triangle's error
    // |wrap(eP - eG)| is |wrap(D(b) - D(c))| with D(x) = dirP(a, x) - dirG(a, x): every side
    // from a is read once, and a triangle costs a subtraction and a table look-up. The table
    // wraps whole: two angles near the half turn, one on each side of it, differ by little
    // (one step of a turn would leave up to 358 there).
    std::ptrdiff_t dAC[GROUP_CAPACITY];
    std::int32_t wAC[GROUP_CAPACITY];
    std::int64_t sumE[NUM_SCORE_CLASSES] = {};
    std::int64_t sumW[NUM_SCORE_CLASSES] = {};
    const std::uint8_t* const turnError = MS_TURN_ERRORS.e + MS_TURN_SPAN;
    for (int a = 0; a + 2 < n; ++a) {
        const int np = minutiaeOf[a].p;
        const int ng = minutiaeOf[a].g;
        const std::int32_t wA = weight[a];
        const PairItem* rowP = setP.m_items[np];
        const PairItem* rowG = setG.m_items[ng];
        // The sides from a, last item first: when the side (a, b) is reached, the sides (a, c)
        // with c > b that count are gathered (D(c) and the weight of c), numAC of them
        // weighing sumWAC together.
        int numAC = 0;
        std::int32_t sumWAC = 0;
        for (int x = n - 1; x > a; --x) {
            // 1. The side's length; a direction not yet worked out is made (and kept) by the
            // pair set.
            const Minutiae mx = minutiaeOf[x];
            const PairItem& P = rowP[mx.p];
            const PairItem& G = rowG[mx.g];
            const int l = P.len > G.len ? P.len : G.len;
            if (l < minLen || l > maxLenAB) {
                continue;
            }
            const int dirP = P.dir != DIR_NOT_COMPUTED ? P.dir : setP.getAngle(np, mx.p);
            const int dirG = G.dir != DIR_NOT_COMPUTED ? G.dir : setG.getAngle(ng, mx.g);
            const std::ptrdiff_t d = dirP - dirG;
            // 2. and 3. The triangles of the side (a, x): at most 253, each of weight <= 378
            // (six quality weights of at most 63) and error <= 180, so their sum fits 32 bits.
            if (numAC != 0) {
                const std::int32_t wAB = wA + weight[x];
                std::int32_t e = 0;
                for (int j = 0; j < numAC; ++j) {
                    e += (wAB + wAC[j]) * turnError[d - dAC[j]];
                }
                sumE[classOf[x]] += e;
                sumW[classOf[x]] += wAB * numAC + sumWAC;
            }
            if (l <= maxLenAC) {
                dAC[numAC] = d;
                wAC[numAC] = weight[x];
                ++numAC;
                sumWAC += weight[x];
            }
        }
    }
    // 4. Means.
    for (int c = 0; c < NUM_SCORE_CLASSES; ++c) {
        m_work.m_scoreParams.m_relAngleErr[c] = clamp255(divide64(2 * sumE[c], sumW[c] + 1));
    }
}

void Matcher100::fillMinutiaeData(MinData& md, FOUND_STATUS status, unsigned short probability)
{
    md.status = status;
    md.probability = static_cast<std::uint8_t>(probability);
}

void Matcher100::fillMinutiaesData()
{
    // Only a side's minutiae are read (calcProbs and checkMinData take its count).
    ZF_ASSERT(m_probe.m_numNest <= MAX_NESTS && m_gallery.m_numNest <= MAX_NESTS);
    std::memset(m_work.m_probe.m_minData, 0, sizeof(MinData) * m_probe.m_numNest);
    std::memset(m_work.m_gallery.m_minData, 0, sizeof(MinData) * m_gallery.m_numNest);
    fillFoundMinutiaesData();
    fillNotFoundMinutiaesData();
    fillUnreliableMinutiaesData();
}

bool Matcher100::checkMinDatas() const
{
    ZF_ASSERT(m_curGroup != nullptr);
    unsigned f = 0;
    unsigned m = 0;
    MsGroupSizes(*m_curGroup, f, m);
    return checkMinData(static_cast<int>(f), static_cast<int>(m), m_work.m_numFound,
                        m_probe.m_numNest, m_work.m_probe.m_minData) &&
           checkMinData(static_cast<int>(f), static_cast<int>(m), m_work.m_numFound,
                        m_gallery.m_numNest, m_work.m_gallery.m_minData);
}

void Matcher100::fillFoundMinutiaeData(unsigned item, FOUND_STATUS status)
{
    const PairEx2 pair = m_curGroup->getPair(item);
    fillMinutiaeData(m_work.m_probe.m_minData[pair.np], status, m_probe.m_qualityWeight[pair.np]);
    fillMinutiaeData(m_work.m_gallery.m_minData[pair.ng], status,
                     m_gallery.m_qualityWeight[pair.ng]);
}

void Matcher100::fillFoundMinutiaesData()
{
    const GroupEx& g = *m_curGroup;
    const unsigned n = g.getNumItems();
    unsigned f = 0;
    unsigned m = 0;
    MsGroupSizes(g, f, m);
    for (unsigned k = 0; k < n; ++k) {
        fillFoundMinutiaeData(k, k < f ? FS_FIRST : (k < m ? FS_MAIN : FS_REST));
    }
    m_work.m_numFound = static_cast<int>(n);
}

void Matcher100::fillNotFoundMinutiaesData()
{
    m_work.m_probe.m_numExcluded = 0;
    m_work.m_gallery.m_numExcluded = 0;
    for (const bool isP : {true, false}) {
        const Side& s = side(isP);
        const int count = s.m_numNest;
        MatchSideWork& w = m_work.side(isP);
        const int* marks = w.m_inGroup;
        const std::uint8_t* excluded = w.m_exclude;
        const std::uint16_t* weights = s.m_qualityWeight.get();
        const MinutiaeShort* carried = s.m_carried.get();
        MinData* md = w.m_minData;
        int& numExcluded = w.m_numExcluded;
        // A minutia not found is weighed by the other side's minutiae around its carried place.
        const AreaPoints& pts = keptAreaPoints(side(!isP));
        for (int i = 0; i < count; ++i) {
            if (marks[i] != 0 || md[i].status != FS_EXCLUDED) {
                continue; // in the group
            }
            if (excluded[i] != 0) {
                fillMinutiaeData(md[i], FS_EXCLUDED, weights[i]);
                ++numExcluded;
            } else {
                const int area = areaProb(pts, carried[i].x, carried[i].y);
                fillMinutiaeData(
                    md[i], FS_NOT_FOUND,
                    static_cast<unsigned short>(weights[i] < area ? weights[i] : area));
            }
        }
    }
}

int Matcher100::estimateNotFoundAreaProb(int x, int y, const ESK::Lot<short>* others, int count)
{
    AreaPoints pts;
    fillAreaPoints(others, count, pts);
    return areaProb(pts, x, y);
}

const AreaPoints& Matcher100::keptAreaPoints(Side& s)
{
    const std::uint8_t stamp = s.m_loadStamp;
    AreaPoints& pts = s.m_areaPoints;
    if (stamp == 0 || s.m_areaPointsLoad != stamp) {
        fillAreaPoints(s.m_minutiae.get(), s.m_numNest, pts);
        s.m_areaPointsLoad = stamp;
    }
    return pts;
}

void Matcher100::fillUnreliableMinutiaesData()
{
    findAllUnreliablePairs(m_probe.m_minutiae.get(), m_probe.m_links.get(),
                           m_work.m_probe.m_inGroup, m_probe.m_numNest, m_work.m_probe.m_exclude,
                           m_work.m_probe.m_minData, true);
    findAllUnreliablePairs(m_gallery.m_minutiae.get(), m_gallery.m_links.get(),
                           m_work.m_gallery.m_inGroup, m_gallery.m_numNest,
                           m_work.m_gallery.m_exclude, m_work.m_gallery.m_minData, false);
}

std::uint8_t Matcher100::getUnreliableStatus(const UnreliableSide& side, int partner) const
{
    if (side.marks[partner] != 0) {
        return UNRELIABLE_PARTNER_MATCHED;
    }
    return side.excluded[partner] != 0 ? UNRELIABLE_PARTNER_EXCLUDED
                                       : UNRELIABLE_PARTNER_NOT_MATCHED;
}

void Matcher100::fillUnreliablePairData(const UnreliableSide& side, int a, int b, int distance,
                                        int ridgeCount)
{
    MinData& da = side.md[a];
    MinData& db = side.md[b];
    da.unreliable = getUnreliableStatus(side, b);
    db.unreliable = getUnreliableStatus(side, a);
    da.distance = db.distance = static_cast<std::uint8_t>(distance);
    da.ridgeCount = db.ridgeCount = static_cast<std::uint8_t>(ridgeCount);
}

void Matcher100::findUnreliablePairs(const UnreliableSide& side, int i)
{
    UnreliableLinks& links = *side.gathered;
    // Follows the chain of best partners from i until a mutual pair or a dead end.
    for (;;) {
        int j = -1, dj = 0, rj = 0;
        if (!getBestUnreliablePair(side, links, m_work.m_unreliableVisited, i, j, dj, rj)) {
            return;
        }
        int k = -1, dk = 0, rk = 0;
        if (!getBestUnreliablePair(side, links, m_work.m_unreliableVisited, j, k, dk, rk) ||
            k == i) {
            fillUnreliablePairData(side, i, j, dj, rj);
            m_work.m_unreliableVisited[i] = 1;
            m_work.m_unreliableVisited[j] = 1;
            return;
        }
        fillUnreliablePairData(side, j, k, dk, rk);
        m_work.m_unreliableVisited[j] = 1;
        m_work.m_unreliableVisited[k] = 1;
    }
}

void Matcher100::findAllUnreliablePairs(const ESK::Lot<short>* minutiae, const ESK::Link* links,
                                        const int* marks, int count, const std::uint8_t* excluded,
                                        MinData* md, bool isProbe)
{
    Side& loaded = side(isProbe);
    UnreliableLinks& gathered = loaded.m_unreliableLinks;
    const std::uint8_t stamp = loaded.m_loadStamp;
    const UnreliableSide side{minutiae, links, marks, excluded, md, count, &gathered, stamp};
    std::memset(m_work.m_unreliableVisited, 0, sizeof m_work.m_unreliableVisited);
    // A minutia whose links were gathered for this load and are none has no partner to follow.
    const UnreliableLinks& u = gathered;
    for (int i = 0; i < count; ++i) {
        if (m_work.m_unreliableVisited[i] != 0 || excluded[i] != 0 ||
            (stamp != 0 && u.load[i] == stamp && u.count[i] == 0)) {
            continue;
        }
        findUnreliablePairs(side, i);
    }
}

} // namespace accelMatch
