// Stage 5, Pickup: the foreground marks (layer 128 of level 3: bit value 2 foreground, 4 filled
// hole) and the image quality 0..100. Each cell's quality comes from how consistently the ridge
// directions (32) weighted by contrast (114) agree in eight sectors around it, on rings of
// radius 4 down to 1; the foreground grows from the best cells and enclosed holes are filled.
// Work layers 240 and 241 are deleted at the end. Throws only what stages 2 to 4 throw.

#include "extraction/engine/Codex.h"
#include "extraction/engine/Layers.h"
#include "extraction/engine/codes.h"
#include "platform/Simd.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace wizard73 {
namespace {

constexpr int PICKUP_STAGE = 5;
constexpr int LEVEL = 3;
constexpr int FORE = 2;
constexpr int HOLE = 4;
constexpr int NO_ORDER = 400;   // disorder of a cell without contrast
constexpr int MIN_CONTRAST = 7; // a cell of less contrast is not measured

// Tuning values: the foreground threshold (percent of the pass's best cell quality) of the
// normal [0] and quick [1] mode, the largest ring radius, and the weights of the direction
// deviation and of the pair sums in the disorder value with the disorder limit.
constexpr int Cthres[2] = {54, 40};
constexpr int Cwhirl = 4;
constexpr int Cdelim[3] = {3, 8, 370};

// The octant ((d + 22) / 45) & 7 of every angle difference d = -360..359 (d + 360 taken for
// a negative d), nearest 45 degrees first, at v[d + 360].
struct OctantTable {
    unsigned char v[720];
};
constexpr OctantTable MakeOctants()
{
    OctantTable t{};
    for (int d = -360; d < 360; ++d) {
        t.v[d + 360] = static_cast<unsigned char>((((d < 0 ? d + 360 : d) + 22) / 45) & 7);
    }
    return t;
}
constexpr OctantTable kOctant = MakeOctants();
static_assert(kOctant.v[360 + 22] == 0 && kOctant.v[360 + 23] == 1 && kOctant.v[360 + 337] == 7 &&
              kOctant.v[360 + 338] == 0 && kOctant.v[360 + 359] == 0 && kOctant.v[360 - 1] == 0 &&
              kOctant.v[360 - 22] == 0 && kOctant.v[360 - 23] == 7 && kOctant.v[0] == 0);

} // namespace

int PiStrengthScalar(const int* cosSum, const int* sinSum, const int* wSum)
{
    int sum = 0;
    for (int k = 0; k < 8; ++k) {
        if (wSum[k] != 0) {
            const int xs = DivTrunc(cosSum[k], wSum[k]);
            const int ys = DivTrunc(sinSum[k], wSum[k]);
            sum += sqri(ys * ys + xs * xs);
        }
    }
    return sum;
}

#if ZF_SSE2
// Two sectors at a time in double precision. An int32 quotient a / b that is not a whole number
// lies at least 1 / |b| from one, and the division's error, at most |a / b| 2^-53, is far below
// that, so that the truncated double is the integer quotient. The root of n = xs^2 + ys^2 (exact
// in a double) up to 65024 is TabSqr's, round(sqrt n): sqrt n lies at least 1 / 2048 from a
// half, far beyond the error of the rounded square root, so that sqrt n + 1/2 truncates to it
// without the table's read; larger n (means beyond 255, rare) take sqri.
int PiStrength(const int* cosSum, const int* sinSum, const int* wSum)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi32(1);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d tableEnd = _mm_set1_pd(65024.0);
    __m128i total = zero;
    int beyondSum = 0;
    for (int k = 0; k < 8; k += 2) {
        const auto two = [k](const int* p) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k));
        };
        const __m128i w = two(wSum);
        const __m128i empty = _mm_cmpeq_epi32(w, zero);
        const __m128d divisor =
            _mm_cvtepi32_pd(_mm_or_si128(_mm_andnot_si128(empty, w), _mm_and_si128(empty, one)));
        const __m128i xs = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(two(cosSum)), divisor));
        const __m128i ys = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(two(sinSum)), divisor));
        const __m128d xd = _mm_cvtepi32_pd(xs);
        const __m128d yd = _mm_cvtepi32_pd(ys);
        const __m128d n = _mm_add_pd(_mm_mul_pd(yd, yd), _mm_mul_pd(xd, xd));
        const __m128i root = _mm_cvttpd_epi32(_mm_add_pd(_mm_sqrt_pd(n), half));
        const __m128d beyond = _mm_cmpgt_pd(n, tableEnd);
        // The 64-bit lane masks as the 32-bit lanes 0 and 1 of the roots.
        const __m128i beyond32 =
            _mm_shuffle_epi32(_mm_castpd_si128(beyond), _MM_SHUFFLE(3, 3, 2, 0));
        total = _mm_add_epi32(total, _mm_andnot_si128(_mm_or_si128(empty, beyond32), root));
        const int lanes = _mm_movemask_pd(beyond);
        for (int j = 0; j < 2; ++j) {
            if ((lanes >> j & 1) != 0 && wSum[k + j] != 0) {
                const int x = cosSum[k + j] / wSum[k + j];
                const int y = sinSum[k + j] / wSum[k + j];
                beyondSum += sqri(y * y + x * x);
            }
        }
    }
    return _mm_cvtsi128_si32(total) + _mm_cvtsi128_si32(_mm_srli_si128(total, 4)) + beyondSum;
}
#else
int PiStrength(const int* cosSum, const int* sinSum, const int* wSum)
{
    return PiStrengthScalar(cosSum, sinSum, wSum);
}
#endif

// Quality of cell i on the ring of `radius`: layer 241 (qual) and the disorder value of the
// cell, from the directions (32) and contrasts (114) around it. The rings of the passes are the
// leading points of one list, so that the first pass keeps the sums of the later ones in nest.
// A measured quality above `best` raises it.
void Codex::PiQual(int i, int radius, bool first, int low, SSectorSums* nest,
                   std::int16_t* disorder, const unsigned char* marks, unsigned char* dir,
                   unsigned char* con, unsigned char* qual, int& best)
{
    if ((marks[i] & (FORE | HOLE)) != 0) {
        return;
    }
    // 1. No contrast.
    const int c = con[i];
    if (c < MIN_CONTRAST) {
        qual[i] = static_cast<unsigned char>(c);
        disorder[i] = NO_ORDER;
        return;
    }
    // 2.-3. Sector sums and directions. A later pass does not walk: Pickup leaves the walk as
    //    the ring of the pass's last measured cell would.
    if (first) {
        const GridCell at(i, m_level[LEVEL].width);
        WalkAt(at.x, at.y, LEVEL, dir, dir, con);
        std::memset(m_cosSum, 0, sizeof m_cosSum);
        std::memset(m_sinSum, 0, sizeof m_sinSum);
        std::memset(m_wSum, 0, sizeof m_wSum);
        SectorRingNest(LEVEL, radius, low, 1, nest);
    } else {
        const SSectorSums& kept = nest[radius - low];
        std::memcpy(m_cosSum, kept.cos, sizeof m_cosSum);
        std::memcpy(m_sinSum, kept.sin, sizeof m_sinSum);
        std::memcpy(m_wSum, kept.w, sizeof m_wSum);
    }
    int a[8];
    Targum(m_cosSum, m_sinSum, a, dir + i);
    // 4.-6. Sector strengths and the disorder of the cell's own direction o. The direction
    // and the sector directions (half-turn angles or a direction byte) lie in 0..255, so their
    // distance needs no reduction: it is the size of their folded difference.
    const int o = dir[i];
    const int sum = PiStrength(m_cosSum, m_sinSum, m_wSum);
    int pairs = 0;
    int dev = 0;
    int f[8];
    for (int k = 0; k < 8; ++k) {
        f[k] = Fold(o - a[k]);
        const int e = f[k] < 0 ? -f[k] : f[k]; // DistIn(o, a[k])
        dev = e > dev ? e : dev;
    }
    for (int k = 0; k < 4; ++k) {
        int s = f[k] + f[k + 4];
        s = s < 0 ? -s : s;
        pairs = s > pairs ? s : pairs;
    }
    const int d = Cdelim[1] * pairs + Cdelim[0] * dev;
    disorder[i] = static_cast<std::int16_t>(d);
    // 7. Quality, capped by the contrast.
    int t = d * 90 / Cdelim[2];
    t = t < 0 ? 0 : t > 90 ? 90 : t;
    const int q = Descale13(TabSig[90 - t] * sum) / 8;
    qual[i] = static_cast<unsigned char>(q < c ? q : c);
    if (qual[i] > best) {
        best = qual[i];
    }
}

// Foreground growth at interior cell i: a good enough cell joins when it touches the
// foreground (in the first pass, without that condition). Returns whether it joined. The marks
// (128), the cell qualities (241) and the work layer 240 are the caller's.
bool Codex::PiFlow(int i, bool first, int threshold, unsigned char* marks,
                   const unsigned char* qual, unsigned char* l240)
{
    if ((marks[i] & (FORE | HOLE)) != 0 || qual[i] < threshold) {
        return false;
    }
    bool join = first;
    for (int d = 0; d < 8 && !join; ++d) {
        join = (marks[i + m_level[LEVEL].step[d]] & FORE) != 0;
    }
    if (join) {
        marks[i] |= FORE;
        l240[i] = 0;
    }
    return join;
}

// Hole filling at interior cell i: enclosed, ordered cells become filled. A cell is enclosed
// when ring points of an earlier sweep's foreground (work layer 240 below the sweep) lie in two
// opposite octants of their angle relative to the cell's direction. Only an ordered cell is
// walked; Pickup leaves the walk as the ring of a sweep's last cell would. A filled cell takes
// the sweep number (1..) into 240.
void Codex::PiRingV(int i, int radius, int sweep, const std::int16_t* disorder,
                    unsigned char* marks, const unsigned char* dir, unsigned char* l240)
{
    if ((marks[i] & (FORE | HOLE)) != 0) {
        return;
    }
    if (disorder[i] >= Cdelim[2]) {
        return;
    }
    const GridCell at(i, m_level[LEVEL].width);
    WalkAt(at.x, at.y, LEVEL, nullptr, l240);
    const unsigned char* centre = l240 + i;
    // A direction byte, so angle - own lies above -360: the octants of angle - own from angle.
    const unsigned char* const octantOf = kOctant.v + 360 - dir[i];
    // Bit k set when octant k holds a point: an OR per point instead of a jump and a count.
    unsigned octants = 0;
    RingOffsets(
        LEVEL, radius, 1, [&](int angle, std::int32_t off) __attribute__((always_inline)) {
            octants |= (centre[off] < sweep ? 1u : 0u) << octantOf[angle];
        });
    if ((octants & (octants >> 4) & 15u) == 0) { // no two opposite octants
        return;
    }
    marks[i] |= HOLE;
    l240[i] = static_cast<unsigned char>(sweep);
}

int Codex::Pickup(int)
{
    // 1. Tuning values.
    const bool quick = m_quick != 0;
    const int thres = quick ? Cthres[1] : Cthres[0];
    // 2.-3. Pull, stage discipline, layers.
    if (GetKey(LY_CONTRAST, LEVEL) == -1) {
        Cohere(-1);
    }
    m_stage = PICKUP_STAGE;
    OldLay(PICKUP_STAGE);
    m_curLevel = LEVEL;
    const int w = m_level[LEVEL].width;
    const int h = m_level[LEVEL].height;
    const std::size_t n3 = static_cast<std::size_t>(w) * h;
    m_winLeft = 0;
    m_winTop = 0;
    m_winRight = w - 1;
    m_winBottom = h - 1;
    unsigned char* marks = GetLay(LY_MARKS, LEVEL);
    unsigned char* l240 = GetLay(LY_WORK_A, LEVEL);
    unsigned char* l241 = GetLay(LY_WORK_B, LEVEL);
    unsigned char* con = GetLay(LY_CONTRAST, LEVEL);
    unsigned char* dir = GetLay(LY_DIRECTION, LEVEL);
    if (marks == nullptr || l240 == nullptr || l241 == nullptr || con == nullptr ||
        dir == nullptr) {
        m_error = WZ_NO_LAYER;
        throw WZ_NO_LAYER;
    }
    std::memset(marks, 0, n3);
    std::memset(l240, 255, n3);
    // Disorder values per ring radius 1..4, in work planes 1 and 3.
    std::int16_t* disorder[5] = {nullptr, Plane(1), Plane(1) + n3, Plane(3), Plane(3) + n3};
    // Visits the interior cells in raster order.
    auto interior = [w, h](auto visit) {
        for (int y = 1; y <= h - 2; ++y) {
            for (int x = 1; x <= w - 2; ++x) {
                visit(static_cast<std::size_t>(y) * w + x);
            }
        }
    };
    // 4. Passes from the widest ring down. The first pass visits every cell and keeps the
    //    sector sums of the smaller rings for the later passes.
    const int first = quick ? 3 : Cwhirl;
    const int last = quick ? 0 : 1;
    const std::size_t depth = static_cast<std::size_t>(first - last);
    std::unique_ptr<SSectorSums[]> nest(new SSectorSums[n3 * depth]);
    for (int r = first; r >= last; --r) {
        int best = quick ? thres : 0;
        std::int16_t* dis = disorder[quick ? r + 1 : r];
        // Marked cells are passed over here as the cell functions would pass them.
        for (std::size_t i = 0; i < n3; ++i) {
            if ((marks[i] & (FORE | HOLE)) == 0) {
                PiQual(static_cast<int>(i), r, r == first, last, nest.get() + i * depth, dis, marks,
                       dir, con, l241, best);
            }
        }
        if (r != first) {
            // The walk where the ring of the last measured cell ends.
            for (std::size_t i = n3; i-- > 0;) {
                if ((marks[i] & (FORE | HOLE)) == 0 && con[i] >= MIN_CONTRAST) {
                    WalkAt(static_cast<int>(i) % w, static_cast<int>(i) / w, LEVEL, dir, dir, con);
                    RingOffsets(LEVEL, r, 1, [](int, std::int32_t) {});
                    break;
                }
            }
        }
        const int threshold = thres * best / 100;
        for (bool changed = true; changed;) {
            changed = false;
            interior([&](std::size_t i) {
                changed = ((marks[i] & (FORE | HOLE)) == 0 &&
                           PiFlow(static_cast<int>(i), r == first, threshold, marks, l241, l240)) ||
                          changed;
            });
        }
    }
    // 5. Hole filling with radii 1, 2, 3, 4, 3, 2, 1.
    for (int k = 1; k <= 2 * Cwhirl - 1; ++k) {
        const int radius = k <= Cwhirl ? k : 2 * Cwhirl - k;
        std::size_t visited = n3; // the last cell of the sweep
        interior([&](std::size_t i) {
            if ((marks[i] & (FORE | HOLE)) == 0) {
                PiRingV(static_cast<int>(i), radius, k, disorder[radius], marks, dir, l240);
                visited = i;
            }
        });
        if (visited < n3 && disorder[radius][visited] >= Cdelim[2]) {
            // The walk where the ring of the sweep's last cell, a disordered one, ends.
            WalkAt(static_cast<int>(visited) % w, static_cast<int>(visited) / w, LEVEL, nullptr,
                   l240);
            RingOffsets(LEVEL, radius, 1, [](int, std::int32_t) {});
        }
    }
    // 6. Work layers.
    DelLay(LY_WORK_A, LEVEL);
    DelLay(LY_WORK_B, LEVEL);
    // 7.-8. Contrast share of the foreground.
    std::int64_t f = 1;
    std::int64_t g = 1;
    interior([&](std::size_t i) { ((marks[i] & FORE) != 0 ? f : g) += con[i]; });
    m_quality = static_cast<std::uint32_t>(f / ((f + g) / 100 + 1));
    Resume();
    return static_cast<int>(m_quality);
}

} // namespace wizard73
