// Alignment of the two prints by a group of matched pairs: centroids and rotation, local
// scales per pair and per area, and the carrying of points and minutiae from one side's
// frame into the other's (written into the matcher's carried-minutiae arrays). Integer
// tables for the carrying; the rotation estimate alone uses floating point.

#include "matching/Matcher100.h"
#include "platform/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace accelMatch {
namespace {

constexpr int UNIT_SCALE = 256;

// A pair's scale component; an unknown one (0) is 1.0.
int CoPairScale(int s)
{
    return s == 0 ? UNIT_SCALE : s;
}
constexpr int SCALE_REACH = 40; // axis distances at or below it carry no scale
constexpr int SCALE_NEAR = 100; // full weight up to here, then 25600 / distance
constexpr int SCALE_WEIGHT = 256;

constexpr int SCALE_WEIGHT_TABLE = 1024; // axis distances whose weight is tabled

// The weights of signed axis distances -(SCALE_WEIGHT_TABLE - 1) to SCALE_WEIGHT_TABLE - 1,
// w[SCALE_WEIGHT_TABLE - 1 + d] for distance d (a loop that knows its distances are tabled
// then needs no absolute value).
struct CoWeights {
    std::uint16_t w[2 * SCALE_WEIGHT_TABLE - 1];
};

constexpr CoWeights CoMakeWeights()
{
    CoWeights t{};
    for (int s = 1 - SCALE_WEIGHT_TABLE; s < SCALE_WEIGHT_TABLE; ++s) {
        const int d = s < 0 ? -s : s;
        t.w[SCALE_WEIGHT_TABLE - 1 + s] = static_cast<std::uint16_t>(
            d <= SCALE_REACH ? 0
                             : (d <= SCALE_NEAR ? SCALE_WEIGHT : SCALE_WEIGHT * SCALE_NEAR / d));
    }
    return t;
}

constexpr CoWeights CO_WEIGHTS = CoMakeWeights();

// Weight of a pair at signed axis distance s (of magnitude below 2^30): none up to
// SCALE_REACH (adding a weight of 0 changes no sum), full up to SCALE_NEAR, then falling as
// 1 / |s|.
int CoScaleWeight(int s)
{
    const auto k = static_cast<std::uint32_t>(s + (SCALE_WEIGHT_TABLE - 1));
    return k < 2 * SCALE_WEIGHT_TABLE - 1 ? CO_WEIGHTS.w[k]
                                          : SCALE_WEIGHT * SCALE_NEAR / std::abs(s);
}

// A weighted sum of pair scales and its weights: at most GROUP_CAPACITY pairs of a weight up
// to SCALE_WEIGHT and a scale below 2^16 keep both within 32 bits unsigned.
struct CoScaleSum {
    std::uint32_t weights = 0;
    std::uint32_t scales = 0;

    void add(int weight, int scale)
    {
        weights += static_cast<std::uint32_t>(weight);
        scales += static_cast<std::uint32_t>(weight) * static_cast<std::uint32_t>(scale);
    }
    // The weighted mean, truncated; 1.0 without any weight.
    int mean() const
    {
        return weights == 0 ? UNIT_SCALE : static_cast<int>(divideUnsigned32(scales, weights));
    }
};
static_assert(std::uint64_t{GROUP_CAPACITY} * SCALE_WEIGHT * UINT16_MAX <= UINT32_MAX &&
                  std::is_same_v<decltype(PairEx2::scaleX), std::uint16_t>,
              "scale sums fit 32 bits");

// offset * 2 UNIT_SCALE / scaleSum, truncated; in 32 bits whenever both fit (a 64-bit
// division costs a library call on 32-bit targets).
std::int64_t CoUnscale(int offset, std::int64_t scaleSum)
{
    constexpr int FITS = 1 << 21; // |offset| * 2 UNIT_SCALE stays below 2^31
    if (offset > -FITS && offset < FITS && scaleSum > 0 && scaleSum <= INT32_MAX) {
        return divide32(offset * (2 * UNIT_SCALE), static_cast<std::int32_t>(scaleSum));
    }
    return static_cast<std::int64_t>(offset) * (2 * UNIT_SCALE) / scaleSum;
}

// One axis of the group's pairs that carry a scale on it: the side's coordinate and the
// pair's scale, in group order.
struct CoAxis {
    struct Item {
        int pos;
        int scale;
    };
    Item items[GROUP_CAPACITY];
    int count = 0;
};

template <bool IsProbe> void CoFillAxes(const GroupEx& g, CoAxis& ax, CoAxis& ay)
{
    ax.count = 0;
    ay.count = 0;
    const ESK::Sign* minutiae = g.side(IsProbe).m_minutiae;
    for (std::uint32_t k = 0; k < g.getNumItems(); ++k) {
        const PairEx2& p = g.getPair(k);
        const ESK::Sign& m = minutiae[pairMinutia<IsProbe>(p)];
        if (p.scaleX != 0) {
            ax.items[ax.count++] = CoAxis::Item{m.x, p.scaleX};
        }
        if (p.scaleY != 0) {
            ay.items[ay.count++] = CoAxis::Item{m.y, p.scaleY};
        }
    }
}

void CoFillAxes(const GroupEx& g, bool isProbe, CoAxis& ax, CoAxis& ay)
{
    if (isProbe) {
        CoFillAxes<true>(g, ax, ay);
    } else {
        CoFillAxes<false>(g, ax, ay);
    }
}

// The area scale along one axis at coordinate c, weight(s) giving the weight of a signed axis
// distance s.
template <typename Weight> int CoAxisScaleBy(const CoAxis& a, int c, Weight weight)
{
    CoScaleSum sum;
    for (int k = 0; k < a.count; ++k) {
        sum.add(weight(a.items[k].pos - c), a.items[k].scale);
    }
    return sum.mean();
}

// The area scale along one axis at coordinate c (getAreaScale over a filled axis).
int CoAxisScale(const CoAxis& a, int c)
{
    return CoAxisScaleBy(a, c, CoScaleWeight);
}

// Steps 2 to 5 of transferPoint, expanded in place in the loops over minutiae (which take
// `near`, nearDirections(), once): the rotation within -180..179, the scale sums sx and sy
// (pair or local scale plus area scale) above 0.
[[gnu::always_inline]] inline void CoCarry(int x, int y, int angle, MinutiaeShort& out, int srcCx,
                                           int srcCy, int dstCx, int dstCy, int rotation,
                                           std::int64_t sx, std::int64_t sy, bool forward,
                                           const NearDirections& near)
{
    // 2. Offset from the source centre, scaled by the mean of the two scales.
    std::int64_t dx = 0;
    std::int64_t dy = 0;
    if (forward) {
        dx = sx * (x - srcCx) / (2 * UNIT_SCALE);
        dy = sy * (y - srcCy) / (2 * UNIT_SCALE);
    } else {
        dx = CoUnscale(x - srcCx, sx);
        dy = CoUnscale(y - srcCy, sy);
    }
    // 3-4. Polar form.
    const float sq = floatOf64(dx * dx + dy * dy);
    const int rho = static_cast<int>(std::sqrt(sq) + 0.5f);
    // 5. Turned and placed about the destination centre: the direction and the rotation
    // both lie within -180..179, so a turn added to a negative sum gives wrap360 of it.
    const int turned = direction180(near, static_cast<int>(dx), static_cast<int>(dy)) + rotation;
    const int psi = turned < 0 ? turned + 360 : turned;
    out.x = dstCx + round8192(static_cast<std::int64_t>(TabCos360[psi]) * rho);
    out.y = dstCy + round8192(static_cast<std::int64_t>(TabSin360[psi]) * rho);
    // A minutia angle within 0..359 takes at most one turn off.
    const int carried = angle + rotation;
    out.angle = carried >= 180 && carried < 540 ? carried - 360 : wrap180(carried);
}

// The scales the loops below take are all above 0: a local or area scale is a weighted mean
// of pair scales of 1 or more (or 1.0 without any), and an unknown pair scale counts as 1.0.

// CoCarry of minutiae 0 to count - 1 into out, each with its own local scales, the direction
// of the carrying fixed for the whole loop; rotation within -180..179.
template <bool Forward>
void CoTransferAll(const ESK::Sign* minutiae, MinutiaeShort* out, int count, const int* localX,
                   const int* localY, int srcCx, int srcCy, int dstCx, int dstCy, int rotation,
                   int areaX, int areaY, const NearDirections& near)
{
    for (int i = 0; i < count; ++i) {
        CoCarry(minutiae[i].x, minutiae[i].y, minutiae[i].angle, out[i], srcCx, srcCy, dstCx, dstCy,
                rotation, std::int64_t{localX[i]} + areaX, std::int64_t{localY[i]} + areaY, Forward,
                near);
    }
}

// CoCarry of the group's minutiae of one side (the probe's when Forward) into out, each with
// its pair's scales; rotation within -180..179.
template <bool Forward>
void CoTransferGroup(const GroupEx& g, const ESK::Sign* minutiae, MinutiaeShort* out, int count,
                     int srcCx, int srcCy, int dstCx, int dstCy, int rotation, int areaX, int areaY,
                     const NearDirections& near)
{
    for (std::uint32_t k = 0; k < g.getNumItems(); ++k) {
        const PairEx2& p = g.getPair(k);
        const int i = pairMinutia<Forward>(p);
        ZF_ASSERT(i >= 0 && i < count);
        const int sx = CoPairScale(p.scaleX);
        const int sy = CoPairScale(p.scaleY);
        CoCarry(minutiae[i].x, minutiae[i].y, minutiae[i].angle, out[i], srcCx, srcCy, dstCx, dstCy,
                rotation, std::int64_t{sx} + areaX, std::int64_t{sy} + areaY, Forward, near);
    }
}

// CoAxisScale at coordinates from to count - 1 into out, weight(s + bias) giving the weight
// of a signed axis distance s: two coordinates a step, each item read once for both, the bias
// taken off the coordinates once (a table indexed from its first entry then needs no offset
// per item). The sums are integers, so each coordinate's scale is CoAxisScale's.
template <typename Coord, typename Weight>
void CoAxisScalesFrom(const CoAxis& a, Coord coord, int from, int count, int* out, int bias,
                      Weight weight)
{
    int i = from;
    for (; i + 2 <= count; i += 2) {
        const int c0 = coord(i) - bias;
        const int c1 = coord(i + 1) - bias;
        CoScaleSum sum0;
        CoScaleSum sum1;
        for (int k = 0; k < a.count; ++k) {
            const CoAxis::Item& item = a.items[k];
            sum0.add(weight(item.pos - c0), item.scale);
            sum1.add(weight(item.pos - c1), item.scale);
        }
        out[i] = sum0.mean();
        out[i + 1] = sum1.mean();
    }
    if (i < count) {
        out[i] = CoAxisScaleBy(a, coord(i) - bias, weight);
    }
}

// The area scales along one axis (x, or y when yAxis) at each of count points (CoAxisScale
// of each) into out.
void CoAxisScales(const CoAxis& a, const ESK::Sign* m, bool yAxis, int count, int* out)
{
    const auto coord = [m, yAxis](int i) -> int { return yAxis ? m[i].y : m[i].x; };
    int i = 0;
#if ZF_SSE2
    // Four coordinates a step, each axis item against all four. The weight of an axis
    // distance d over SCALE_NEAR is SCALE_WEIGHT SCALE_NEAR / d, truncated: the quotient in
    // single precision truncates to the same integer, since both operands are exact and a
    // non-integer quotient lies at least 1 / d from the next integer while the rounding error
    // stays below 25600 / d 2^-24. Up to SCALE_NEAR that quotient is SCALE_WEIGHT or more, so
    // the weight past SCALE_REACH is min(quotient, SCALE_WEIGHT) truncated at every distance.
    // Distances (below 2^17), weights and their sums (at most 127 x 256) and a weight times a
    // scale (below 2^24) are exact in single precision; the products are summed as integers,
    // which stay within 31 bits for up to 127 items, and their quotient in double precision
    // truncates to the integer one alike. Longer axes take the scalar loop.
    constexpr int VECTOR_ITEMS = 127;
    static_assert(std::is_same_v<decltype(PairEx2::scaleX), std::uint16_t> &&
                      std::is_same_v<decltype(PairEx2::scaleY), std::uint16_t>,
                  "a weight times a pair scale stays below 2^24");
    static_assert(SCALE_WEIGHT <= 256 && VECTOR_ITEMS * SCALE_WEIGHT < (1 << 24),
                  "weights and their sums are exact in single precision");
    if (a.count <= VECTOR_ITEMS && count >= 4) {
        // Each item's position and scale in all four lanes, once for every coordinate.
        __m128i pos[VECTOR_ITEMS];
        __m128 scale[VECTOR_ITEMS];
        for (int k = 0; k < a.count; ++k) {
            pos[k] = _mm_set1_epi32(a.items[k].pos);
            scale[k] = _mm_set1_ps(static_cast<float>(a.items[k].scale));
        }
        const __m128 reach = _mm_set1_ps(static_cast<float>(SCALE_REACH));
        const __m128 full = _mm_set1_ps(static_cast<float>(SCALE_WEIGHT));
        const __m128 numerator = _mm_set1_ps(static_cast<float>(SCALE_WEIGHT * SCALE_NEAR));
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128i unit = _mm_set1_epi32(UNIT_SCALE);
        // The weight and weighted scale of every item at four coordinates, summed.
        const auto addItem = [&](int k, __m128i ci, __m128& wf, __m128i& sum) {
            const __m128 d = _mm_andnot_ps(sign, _mm_cvtepi32_ps(_mm_sub_epi32(ci, pos[k])));
            const __m128 q = _mm_min_ps(_mm_div_ps(numerator, d), full);
            const __m128 wk =
                _mm_and_ps(_mm_cmpgt_ps(d, reach), _mm_cvtepi32_ps(_mm_cvttps_epi32(q)));
            wf = _mm_add_ps(wf, wk);
            sum = _mm_add_epi32(sum, _mm_cvttps_epi32(_mm_mul_ps(wk, scale[k])));
        };
        // Their quotients; a lane without weight divides by 1 and then takes the unit scale.
        const auto scalesOf = [&](__m128 wf, __m128i sum) {
            const __m128i w = _mm_cvttps_epi32(wf);
            const __m128i none = _mm_cmpeq_epi32(w, _mm_setzero_si128());
            const __m128i divisor = _mm_sub_epi32(w, none);
            const __m128i q01 =
                _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(sum), _mm_cvtepi32_pd(divisor)));
            const __m128i q23 =
                _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(sum, 8)),
                                            _mm_cvtepi32_pd(_mm_srli_si128(divisor, 8))));
            const __m128i quotient = _mm_unpacklo_epi64(q01, q23);
            return _mm_or_si128(_mm_and_si128(none, unit), _mm_andnot_si128(none, quotient));
        };
        const auto coords = [&](int at) {
            return _mm_setr_epi32(coord(at), coord(at + 1), coord(at + 2), coord(at + 3));
        };
        // Eight coordinates a step (each item read once for both halves), then four.
        for (; i + 8 <= count; i += 8) {
            const __m128i c0 = coords(i);
            const __m128i c1 = coords(i + 4);
            __m128 wf0 = _mm_setzero_ps();
            __m128 wf1 = _mm_setzero_ps();
            __m128i sum0 = _mm_setzero_si128();
            __m128i sum1 = _mm_setzero_si128();
            for (int k = 0; k < a.count; ++k) {
                addItem(k, c0, wf0, sum0);
                addItem(k, c1, wf1, sum1);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), scalesOf(wf0, sum0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), scalesOf(wf1, sum1));
        }
        for (; i + 4 <= count; i += 4) {
            const __m128i ci = coords(i);
            __m128 wf = _mm_setzero_ps();
            __m128i sum = _mm_setzero_si128();
            for (int k = 0; k < a.count; ++k) {
                addItem(k, ci, wf, sum);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), scalesOf(wf, sum));
        }
        // Two or three left: one more step, its last lanes repeating the last coordinate.
        if (count - i >= 2) {
            const int last = count - 1;
            const __m128i ci = _mm_setr_epi32(coord(i), coord(i + 1),
                                              coord(i + 2 < count ? i + 2 : last), coord(last));
            __m128 wf = _mm_setzero_ps();
            __m128i sum = _mm_setzero_si128();
            for (int k = 0; k < a.count; ++k) {
                addItem(k, ci, wf, sum);
            }
            alignas(16) int lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), scalesOf(wf, sum));
            for (int l = 0; i < count; ++i, ++l) {
                out[i] = lanes[l];
            }
        }
    }
#endif
    if (count - i < 2) {
        for (; i < count; ++i) {
            out[i] = CoAxisScale(a, coord(i));
        }
        return;
    }
    // Positions and coordinates within one table's span of each other (every print of usual
    // size) take every weight from the table without a test.
    int lo = coord(i);
    int hi = lo;
    for (int k = 0; k < a.count; ++k) {
        lo = std::min(lo, a.items[k].pos);
        hi = std::max(hi, a.items[k].pos);
    }
    for (int j = i + 1; j < count; ++j) {
        lo = std::min(lo, coord(j));
        hi = std::max(hi, coord(j));
    }
    if (hi - lo < SCALE_WEIGHT_TABLE) {
        CoAxisScalesFrom(a, coord, i, count, out, SCALE_WEIGHT_TABLE - 1,
                         [](int k) { return int{CO_WEIGHTS.w[k]}; });
    } else {
        CoAxisScalesFrom(a, coord, i, count, out, 0, CoScaleWeight);
    }
}

} // namespace

int Matcher100::combineFingerprintsByCurGroup(GroupEx* g, bool transferP, bool transferG,
                                              bool allMinutiae)
{
    ZF_ASSERT(g);
    // 1-2. Realigned only when it has changed; a group of one pair keeps its alignment.
    g->recalcData();
    // 3. Carry the requested sides.
    return combineFingerprints(g, transferP, transferG, g->m_probe.m_centreX, g->m_probe.m_centreY,
                               g->m_gallery.m_centreX, g->m_gallery.m_centreY, g->m_rotation,
                               allMinutiae);
}

int Matcher100::combineFingerprints(GroupEx* g, bool transferP, bool transferG, int cxP, int cyP,
                                    int cxG, int cyG, int rotation, bool allMinutiae)
{
    if (transferP || transferG) {
        newAlignment(); // what was derived from the earlier positions is void
    }
    if (transferP) {
        transferMinutiaes(g, m_probe.m_minutiae.get(), m_probe.m_carried.get(), m_probe.m_numNest,
                          cxP, cyP, cxG, cyG, -rotation, allMinutiae, true);
    }
    if (transferG) {
        transferMinutiaes(g, m_gallery.m_minutiae.get(), m_gallery.m_carried.get(),
                          m_gallery.m_numNest, cxG, cyG, cxP, cyP, rotation, allMinutiae, false);
    }
    return rotation;
}

bool Matcher100::transferMinutiaes(GroupEx* g, const ESK::Sign* minutiae, MinutiaeShort* out,
                                   int count, int srcCx, int srcCy, int dstCx, int dstCy,
                                   int rotation, bool allMinutiae, bool isProbe)
{
    if (out == nullptr || minutiae == nullptr) {
        return false;
    }
    // 1. Rotation.
    rotation = wrap180(rotation);
    const NearDirections& near = nearDirections();
    if (!allMinutiae) {
        // 2. The group's minutiae of this side, each with its pair's scales, and the scale
        // around the source centre.
        int areaX = UNIT_SCALE;
        int areaY = UNIT_SCALE;
        getAreaScale(g, srcCx, srcCy, areaX, areaY, isProbe);
        if (isProbe) {
            CoTransferGroup<true>(*g, minutiae, out, count, srcCx, srcCy, dstCx, dstCy, rotation,
                                  areaX, areaY, near);
        } else {
            CoTransferGroup<false>(*g, minutiae, out, count, srcCx, srcCy, dstCx, dstCy, rotation,
                                   areaX, areaY, near);
        }
        return true;
    }
    // 3. Every minutia, with the local area scale in place of a pair scale (the probe's kept
    // for the search of compatible pairs); the scaled pairs, gathered once, give the scale
    // around the source centre too.
    ZF_ASSERT(count >= 0 && count <= MAX_NESTS);
    CoAxis axisX;
    CoAxis axisY;
    CoFillAxes(*g, isProbe, axisX, axisY);
    const int areaX = CoAxisScale(axisX, srcCx);
    const int areaY = CoAxisScale(axisY, srcCy);
    if (isProbe) {
        CoAxisScales(axisX, minutiae, false, count, m_probeScaleX);
        CoAxisScales(axisY, minutiae, true, count, m_probeScaleY);
        m_probeScalesOf = g;
        m_probeScalesAt = m_alignment;
        CoTransferAll<true>(minutiae, out, count, m_probeScaleX, m_probeScaleY, srcCx, srcCy, dstCx,
                            dstCy, rotation, areaX, areaY, near);
    } else {
        int localX[MAX_NESTS];
        int localY[MAX_NESTS];
        CoAxisScales(axisX, minutiae, false, count, localX);
        CoAxisScales(axisY, minutiae, true, count, localY);
        CoTransferAll<false>(minutiae, out, count, localX, localY, srcCx, srcCy, dstCx, dstCy,
                             rotation, areaX, areaY, near);
    }
    return true;
}

void Matcher100::transferPoint(int x, int y, int angle, int& outX, int& outY, int& outAngle,
                               int srcCx, int srcCy, int dstCx, int dstCy, int rotation, int scaleX,
                               int scaleY, int areaScaleX, int areaScaleY, bool forward)
{
    // 1. Rotation; an unknown pair scale is 1.0, and a scale sum of 0 or below (impossible
    // for scales the matcher computes) counts as 1.0 too.
    rotation = wrap180(rotation);
    scaleX = CoPairScale(scaleX);
    scaleY = CoPairScale(scaleY);
    std::int64_t sx = std::int64_t{scaleX} + areaScaleX;
    std::int64_t sy = std::int64_t{scaleY} + areaScaleY;
    sx = sx > 0 ? sx : 2 * UNIT_SCALE;
    sy = sy > 0 ? sy : 2 * UNIT_SCALE;
    MinutiaeShort o{};
    CoCarry(x, y, angle, o, srcCx, srcCy, dstCx, dstCy, rotation, sx, sy, forward,
            nearDirections());
    outX = o.x;
    outY = o.y;
    outAngle = o.angle;
}

void Matcher100::getAreaScale(GroupEx* g, int cx, int cy, int& scaleX, int& scaleY, bool isProbe)
{
    ZF_ASSERT(g);
    CoScaleSum sumX;
    CoScaleSum sumY;
    // The pairs' minutiae of one side, the side chosen once for the whole loop.
    const auto sum = [&](const ESK::Sign* minutiae, auto index) {
        for (std::uint32_t k = 0; k < g->getNumItems(); ++k) {
            const PairEx2& p = g->getPair(k);
            const ESK::Sign& m = minutiae[index(p)];
            if (p.scaleX != 0) {
                sumX.add(CoScaleWeight(m.x - cx), p.scaleX);
            }
            if (p.scaleY != 0) {
                sumY.add(CoScaleWeight(m.y - cy), p.scaleY);
            }
        }
    };
    if (isProbe) {
        sum(g->m_probe.m_minutiae, [](const PairEx2& p) { return pairMinutia<true>(p); });
    } else {
        sum(g->m_gallery.m_minutiae, [](const PairEx2& p) { return pairMinutia<false>(p); });
    }
    scaleX = sumX.mean();
    scaleY = sumY.mean();
}

void Matcher100::getAreaScales(GroupEx* g, const ESK::Sign* points, int count, int* scaleX,
                               int* scaleY, bool isProbe)
{
    ZF_ASSERT(g);
    // The scaled pairs gathered once for all the points.
    CoAxis axisX;
    CoAxis axisY;
    CoFillAxes(*g, isProbe, axisX, axisY);
    CoAxisScales(axisX, points, false, count, scaleX);
    CoAxisScales(axisY, points, true, count, scaleY);
}

void Matcher100::calcScale(GroupEx* g)
{
    if (g == nullptr || g->getNumItems() == 0) {
        return;
    }
    // The group's gallery minutiae in the probe frame, then each pair's local scale.
    combineFingerprintsByCurGroup(g, false, true, false);
    if (g->getNumItems() > 1 && (g->m_numAdded != 0 || g->m_numChanged != 0)) {
        g->calcScalesForAllPairs(m_gallery.m_carried.get());
    }
    g->m_numAdded = 0;
    g->m_numChanged = 0;
}

void Matcher100::calcScaleForNewPair(GroupEx* g, std::size_t pos)
{
    ZF_ASSERT(g && pos < g->getNumItems());
    PairEx2& p = g->getPair(pos);
    int areaX = UNIT_SCALE;
    int areaY = UNIT_SCALE;
    getAreaScale(g, g->m_gallery.m_centreX, g->m_gallery.m_centreY, areaX, areaY, false);
    const ESK::Sign& m = m_gallery.m_minutiae[p.ng];
    MinutiaeShort& o = m_gallery.m_carried[p.ng];
    transferPoint(m.x, m.y, m.angle, o.x, o.y, o.angle, g->m_gallery.m_centreX,
                  g->m_gallery.m_centreY, g->m_probe.m_centreX, g->m_probe.m_centreY, g->m_rotation,
                  p.scaleX, p.scaleY, areaX, areaY, false);
    remarkExcludeWindowG(p.ng);
    short sx = 0;
    short sy = 0;
    g->calcScaleForOnePair(m_gallery.m_carried.get(), p.np, p.ng, sx, sy);
    p.scaleX = static_cast<std::uint16_t>(sx);
    p.scaleY = static_cast<std::uint16_t>(sy);
}

} // namespace accelMatch
