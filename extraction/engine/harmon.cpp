// Stage 15, Harmon: the ridge period map. From the 14-channel energies of stage 14 (layers
// 64..77) it picks one period code per level-3 pixel (bin k = code k + 4, quick mode k + 2),
// erases rough and weak codes, refills gaps from the neighbours, rates the clarity (118, 0..90,
// 0 = clearest) and the largest response (116), and carries the smoothed code map (56) down to
// the asked level (1..3). Work layers 96..109 and 240 are deleted. Throws WZ_NO_LAYER.

#include "extraction/engine/Codex.h"
#include "extraction/engine/Layers.h"
#include "extraction/engine/FlowMean.h"
#include "extraction/engine/WordLanes.h"
#include "extraction/engine/codes.h"
#include "platform/Simd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace wizard73 {

namespace {

// Erase weights of strength and roughness and the S99 divisor, in the normal [0] and quick [1]
// mode.
constexpr int Coasis[2][3] = {{2, 6, 9}, {2, 6, 10}};
static_assert(Coasis[0][0] == Coasis[1][0] && Coasis[0][1] == Coasis[1][1],
              "the modes differ only in the divisor, which HaGood takes");

constexpr int HARMON_STAGE = 15;
constexpr int FLOW_LEVEL = 3;
constexpr int CHANNELS = 14;
constexpr int PHASE_SCALE = 240;
constexpr int START_PENALTY = 67;
constexpr int LAST_PENALTY = 21;
constexpr int MAX_AMPLITUDE = 254; // rows of the end-point table
constexpr int DEFAULT_CODE = 10;
constexpr int kRingSize[4] = {8, 24, 44, 68};

// Harmonic weights: row k, column j < k: how much a shorter bin j explains bin k.
constexpr unsigned char Hlaw(int k, int j)
{
    return j <= k / 2 - 2 ? 16 : (k >= 3 && (k & 1) != 0 && j == (k - 3) / 2) ? 9 : 0;
}

// Row k of the weights as step 1 reads them: the columns weighing 16 are the first `lead`,
// and at most one column above them (`nine`, -1 for none) weighs 9. With responses that are
// never negative, the largest s[j] * Hlaw(k, j) is then 16 times the largest of the lead
// columns or 9 s[nine], and the lead columns grow by at most one per row.
struct HarmonicRow {
    int lead;
    int nine;
};
struct HarmonicRows {
    HarmonicRow row[CHANNELS];
};
constexpr HarmonicRows MakeHarmonicRows()
{
    HarmonicRows r{};
    for (int k = 0; k < CHANNELS; ++k) {
        int lead = 0;
        while (lead < k && Hlaw(k, lead) == 16) {
            ++lead;
        }
        int nine = -1;
        for (int j = k - 1; j >= lead; --j) {
            nine = Hlaw(k, j) == 9 ? j : nine;
        }
        r.row[k] = {lead, nine};
    }
    return r;
}
constexpr HarmonicRows kHarmonic = MakeHarmonicRows();
constexpr bool HarmonicRowsHoldHlaw()
{
    for (int k = 0; k < CHANNELS; ++k) {
        const HarmonicRow& r = kHarmonic.row[k];
        const int before = k == 0 ? 0 : kHarmonic.row[k - 1].lead;
        if (r.lead < before || r.lead > before + 1) {
            return false;
        }
        for (int j = 0; j < k; ++j) {
            if (Hlaw(k, j) != (j < r.lead ? 16 : j == r.nine ? 9 : 0)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(HarmonicRowsHoldHlaw(), "step 1 reads every weight of Hlaw");

// The 14 responses of pixel `at` of a group of layers g[0..13] bound at the fine level (the
// raw group 64..77 of the level below in the descent) into s.
inline void HaGets(const unsigned char* const* g, std::ptrdiff_t at, int* s)
{
    for (int k = 0; k < CHANNELS; ++k) {
        s[k] = g[k][at];
    }
}

// The low 8 bits of t[0..13] into pixel `at` of the fine level's group of layers g[0..13] (the
// corrected group 96..109 at level 3).
inline void HaPuts(unsigned char* const* g, std::size_t at, const int* t)
{
    for (int k = 0; k < CHANNELS; ++k) {
        g[k][at] = static_cast<unsigned char>(t[k] & 255);
    }
}

// Index of the largest value, ties to the lower index; -1 when the largest is below 1.
int Peak(const int* v, int n)
{
    int best = 0;
    for (int k = 1; k < n; ++k) {
        if (v[k] > v[best]) {
            best = k;
        }
    }
    return v[best] < 1 ? -1 : best;
}

// The ring steps of the stage: a ring point's code q in the roughness sums around the centre
// code c, and in the refill sums; code 0 counts for neither.
inline void HaLapl(int q, int c, int& count, int& sum)
{
    if (q != 0) {
        ++count;
        sum += (c - q) * (c - q);
    }
}

inline void HaNear(int q, int& count, int& sum)
{
    if (q != 0) {
        ++count;
        sum += q;
    }
}

} // namespace

void HaCorrectScalar(const unsigned char* const* raw, unsigned char* const* fixd, std::size_t at,
                     int count, int* peak)
{
    for (int j = 0; j < count; ++j) {
        const std::size_t i = at + static_cast<std::size_t>(j);
        int s[CHANNELS];
        int t[CHANNELS];
        for (int k = 0; k < CHANNELS; ++k) {
            s[k] = raw[k][i];
        }
        // The largest s[j] * Hlaw(k, j) over j < k, from the rows of kHarmonic.
        t[0] = s[0];
        int lead = 0; // largest response of the row's lead columns
#pragma GCC unroll 14
        for (int k = 1; k < CHANNELS; ++k) {
            const HarmonicRow& row = kHarmonic.row[k];
            if (row.lead > kHarmonic.row[k - 1].lead) {
                lead = std::max(lead, s[row.lead - 1]);
            }
            int m = 16 * lead;
            if (row.nine >= 0) {
                m = std::max(m, 9 * s[row.nine]);
            }
            t[k] = std::max(0, s[k] - m / 24);
        }
        HaPuts(fixd, i, t); // 0..255: at most the response
        peak[j] = Peak(t, CHANNELS);
    }
}

#if ZF_SSE2
namespace {

// m / 24 for 0 <= m <= 16 * 255 as the high half of m * 2731.
constexpr bool Div24Exact()
{
    for (int m = 0; m <= 16 * 255; ++m) {
        if ((m * 2731) >> 16 != m / 24) {
            return false;
        }
    }
    return true;
}
static_assert(Div24Exact());

} // namespace

// Eight pixels at a time in 16-bit lanes, the rows of kHarmonic unrolled; the peak is tracked
// per lane as the corrected responses are made, a later bin taking it only when larger.
void HaCorrect(const unsigned char* const* raw, unsigned char* const* fixd, std::size_t at,
               int count, int* peak)
{
    const __m128i zero = _mm_setzero_si128();
    int j = 0;
    for (; j + 8 <= count; j += 8) {
        const std::size_t i = at + static_cast<std::size_t>(j);
        __m128i s[CHANNELS];
#pragma GCC unroll 14
        for (int k = 0; k < CHANNELS; ++k) {
            s[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw[k] + i)),
                                     zero);
        }
        __m128i best = s[0];
        __m128i bin = zero;
        __m128i lead = zero;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(fixd[0] + i), _mm_packus_epi16(s[0], s[0]));
#pragma GCC unroll 14
        for (int k = 1; k < CHANNELS; ++k) {
            const HarmonicRow& row = kHarmonic.row[k];
            if (row.lead > kHarmonic.row[k - 1].lead) {
                lead = _mm_max_epi16(lead, s[row.lead - 1]);
            }
            __m128i m = _mm_slli_epi16(lead, 4);
            if (row.nine >= 0) {
                m = _mm_max_epi16(m, _mm_mullo_epi16(s[row.nine], _mm_set1_epi16(9)));
            }
            const __m128i t =
                _mm_max_epi16(zero, _mm_sub_epi16(s[k], _mm_mulhi_epu16(m, _mm_set1_epi16(2731))));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(fixd[k] + i), _mm_packus_epi16(t, t));
            const __m128i above = _mm_cmpgt_epi16(t, best);
            best = _mm_max_epi16(best, t);
            bin = _mm_or_si128(_mm_and_si128(above, _mm_set1_epi16(static_cast<std::int16_t>(k))),
                               _mm_andnot_si128(above, bin));
        }
        // -1 where the largest is 0.
        bin = _mm_or_si128(bin, _mm_cmpeq_epi16(best, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(peak + j),
                         _mm_srai_epi32(_mm_unpacklo_epi16(bin, bin), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(peak + j + 4),
                         _mm_srai_epi32(_mm_unpackhi_epi16(bin, bin), 16));
    }
    HaCorrectScalar(raw, fixd, at + static_cast<std::size_t>(j), count - j, peak + j);
}
#else
void HaCorrect(const unsigned char* const* raw, unsigned char* const* fixd, std::size_t at,
               int count, int* peak)
{
    HaCorrectScalar(raw, fixd, at, count, peak);
}
#endif

void HaRoughRowScalar(const unsigned char* code, const std::int32_t* off, int n, int x0, int x1,
                      int* count, int* sum)
{
    for (int x = x0; x < x1; ++x) {
        const unsigned char* c = code + x;
        int k = 1;
        int s = 0;
        for (int i = 0; i < n; ++i) {
            HaLapl(c[off[i]], c[0], k, s);
        }
        count[x] = k;
        sum[x] = s;
    }
}

// Eight pixels at a time in 16-bit lanes: a square is at most 17^2 and 68 of them stay below
// 2^15; a lane counts its uncoded ring points down from 1 + n.
void HaRoughRow(const unsigned char* code, const std::int32_t* off, int n, int x0, int x1,
                int* count, int* sum)
{
    static_assert(68 * (CHANNELS + 3) * (CHANNELS + 3) < (1 << 15), "the sums fit 16-bit lanes");
    using Words8 = std::int16_t __attribute__((vector_size(16)));
    using Ints4 = std::int32_t __attribute__((vector_size(16)));
    auto load = [](const unsigned char* p) { return (Words8)LoadWords8(p); };
    // The eight lanes of v (0 or more) widened to 32 bits, each next to a zero half.
    auto store = [](int* p, Words8 v) {
        const Ints4 lo = (Ints4)__builtin_shufflevector(v, Words8{}, 0, 8, 1, 9, 2, 10, 3, 11);
        const Ints4 hi = (Ints4)__builtin_shufflevector(v, Words8{}, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(p, &lo, sizeof lo);
        std::memcpy(p + 4, &hi, sizeof hi);
    };
    auto eight = [&](int x) {
        const unsigned char* c = code + x;
        const Words8 centre = load(c);
        Words8 k = Words8{} + static_cast<std::int16_t>(1 + n);
        Words8 s = Words8{};
        for (int i = 0; i < n; ++i) {
            const Words8 q = load(c + off[i]);
            const Words8 none = q == 0; // all ones for an uncoded point
            const Words8 d = centre - q;
            k += none; // -1 for an uncoded point
            s += ~none & (d * d);
        }
        store(count + x, k);
        store(sum + x, s);
    };
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        eight(x);
    }
    // A row of eight or more ends with its last eight again, the same values.
    if (x < x1 && x1 - x0 >= 8) {
        eight(x1 - 8);
    } else {
        HaRoughRowScalar(code, off, n, x, x1, count, sum);
    }
}

namespace {

// Phase windows of the bins around a predicted code P: the table angle of bin k is
// min(|k + shift - P| * PHASE_SCALE / (P + 1), 90), and its window the sine table's entry at
// that angle, 0..90 degrees. A row holds the windows' cosines (CosDeg) as PeakOf reads them
// (WindowScale) with two zero entries after the 14 bins. A run has one shift, so the rows of
// each code 0..255 are made once.
// A window cosine c = 0..8192 as PeakOf weighs with it: 8 c, which fits 16 unsigned bits up to
// c = 8191, and 65535 for c = 8192. With m = 0..254, Descale13(m c) = (8 m c + 2^15) >> 16, and
// for c = 8192 both that and (65535 m + 2^15) >> 16 are m.
inline std::uint16_t WindowScale(int c)
{
    return static_cast<std::uint16_t>(c >= 8192 ? 65535 : 8 * c);
}

class PhaseWindows {
public:
    PhaseWindows(const Codex& cx, int shift) : m_cx(cx), m_shift(shift) {}

    const std::uint16_t* Row(int pred)
    {
        if (pred < 0 || pred > 255) {
            Make(pred, m_spare);
            return m_spare;
        }
        if (m_known[pred] == 0) {
            Make(pred, m_window[pred]);
            m_known[pred] = 1;
        }
        return m_window[pred];
    }

private:
    void Make(int pred, std::uint16_t* window) const
    {
        for (int k = 0; k < CHANNELS; ++k) {
            int phase = (k + m_shift - pred) * PHASE_SCALE / (pred + 1);
            phase = phase < 0 ? -phase : phase;
            phase = phase > 90 ? 90 : phase;
            window[k] = WindowScale(CosDeg(m_cx.Ey[phase][phase]));
        }
        window[CHANNELS] = window[CHANNELS + 1] = 0;
    }

    const Codex& m_cx;
    int m_shift;
    alignas(16) std::uint16_t m_window[256][CHANNELS + 2];
    alignas(16) std::uint16_t m_spare[CHANNELS + 2];
    unsigned char m_known[256] = {};
};

// The responses of pixel `at` of the 14 channel layers as 16 bytes, the last two 0.
struct Responses {
    alignas(16) unsigned char s[CHANNELS + 2];
    Responses(const unsigned char* const* g, std::size_t at)
    {
        for (int k = 0; k < CHANNELS; ++k) {
            s[k] = g[k][at];
        }
        s[CHANNELS] = s[CHANNELS + 1] = 0;
    }
};

} // namespace

void HaGetoScalar(const unsigned char* const* g, std::size_t at, int count, unsigned char* out)
{
    for (int i = 0; i < count; ++i, out += CHANNELS + 2) {
        std::memcpy(out, Responses(g, at + static_cast<std::size_t>(i)).s, CHANNELS + 2);
    }
}

#if ZF_SSE2
namespace {

// One round of a 16 x 16 byte transpose: rows i and i + 8 with their byte lanes interleaved
// make rows 2i and 2i + 1. Four rounds leave column j of the matrix in row j.
__attribute__((always_inline)) inline void PerfectShuffle(const __m128i* in, __m128i* out)
{
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = _mm_unpacklo_epi8(in[k], in[k + 8]);
        out[2 * k + 1] = _mm_unpackhi_epi8(in[k], in[k + 8]);
    }
}

} // namespace

// Sixteen pixels at a time: the 14 layers' 16 bytes (and two zero rows) as a 16 x 16 byte
// matrix, transposed so that pixel j's bytes make row j. A count of sixteen or more ends with the
// last sixteen pixels, which may repeat some already gathered; a shorter one is gathered one by
// one.
void HaGeto(const unsigned char* const* g, std::size_t at, int count, unsigned char* out)
{
    if (count < 16) {
        HaGetoScalar(g, at, count, out);
        return;
    }
    auto sixteen = [g, at, out](int i) {
        __m128i m[16];
#pragma GCC unroll 14
        for (int k = 0; k < CHANNELS; ++k) {
            m[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g[k] + at + i));
        }
        m[CHANNELS] = m[CHANNELS + 1] = _mm_setzero_si128();
        __m128i t[16];
        PerfectShuffle(m, t);
        PerfectShuffle(t, m);
        PerfectShuffle(m, t);
        PerfectShuffle(t, m);
        unsigned char* o = out + static_cast<std::size_t>(i) * (CHANNELS + 2);
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * j), m[j]);
        }
    };
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        sixteen(i);
    }
    if (i < count) {
        sixteen(count - 16);
    }
}
#else
void HaGeto(const unsigned char* const* g, std::size_t at, int count, unsigned char* out)
{
    HaGetoScalar(g, at, count, out);
}
#endif

void HaSmoothRowScalar(const unsigned char* a36, const unsigned char* c240, int cw, int x0, int x1,
                       unsigned char* out)
{
    for (int x = x0; x < x1; ++x) {
        out[x] = static_cast<unsigned char>(FlowMean(FlowMeanAt(a36[x]), c240 + x, cw));
    }
}

#if ZF_SSE2
namespace {

// Every row of flow weights totals 160 (opposite pairs of the sigmoid sum to 32), so that the
// rounded quotient needs no per-pixel divisor; the weights, at most 32, fit 16-bit lanes.
constexpr bool FlowTotalsAre160()
{
    for (const FlowMeanRow& row : kFlowMean.row) {
        for (const int w : row.w) {
            if (w < 0 || w > 32) {
                return false;
            }
        }
        if (row.t != 160) {
            return false;
        }
    }
    return true;
}
static_assert(FlowTotalsAre160());

// The weights of the byte flow angles 0..255 as four 16-bit values, one 8-byte load a pixel.
struct FlowWeights16 {
    std::uint16_t w[256][4];
};
constexpr FlowWeights16 MakeFlowWeights16()
{
    FlowWeights16 t{};
    for (int a = 0; a < 256; ++a) {
        for (int i = 0; i < 4; ++i) {
            t.w[a][i] = static_cast<std::uint16_t>(kFlowMean.row[a].w[i]);
        }
    }
    return t;
}
constexpr FlowWeights16 kFlowWeights16 = MakeFlowWeights16();

} // namespace

// Eight pixels at a time in 16-bit lanes: the eight pixels' weight rows transposed into one
// vector per neighbour pair. The weighted sum s is at most 255 * 160 and never wraps, and
// (s + 80) / 160 is ((s + 80) >> 5) / 5, the division by 5 of a value below 2^14 exact as the
// high half of its product by 13108.
void HaSmoothRow(const unsigned char* a36, const unsigned char* c240, int cw, int x0, int x1,
                 unsigned char* out)
{
    const __m128i zero = _mm_setzero_si128();
    const std::ptrdiff_t r = cw;
    auto load = [zero](const unsigned char* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    auto weights = [](unsigned char a) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFlowWeights16.w[a]));
    };
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        const unsigned char* a = a36 + x;
        // Rows of pixels 0..7 as (w0 w1 w2 w3): pairs interleaved, then quads, then halves.
        const __m128i p01 = _mm_unpacklo_epi16(weights(a[0]), weights(a[1]));
        const __m128i p23 = _mm_unpacklo_epi16(weights(a[2]), weights(a[3]));
        const __m128i p45 = _mm_unpacklo_epi16(weights(a[4]), weights(a[5]));
        const __m128i p67 = _mm_unpacklo_epi16(weights(a[6]), weights(a[7]));
        const __m128i q01 = _mm_unpacklo_epi32(p01, p23); // w0 and w1 of pixels 0..3
        const __m128i q23 = _mm_unpackhi_epi32(p01, p23); // w2 and w3 of pixels 0..3
        const __m128i q45 = _mm_unpacklo_epi32(p45, p67);
        const __m128i q67 = _mm_unpackhi_epi32(p45, p67);
        const __m128i w0 = _mm_unpacklo_epi64(q01, q45);
        const __m128i w1 = _mm_unpackhi_epi64(q01, q45);
        const __m128i w2 = _mm_unpacklo_epi64(q23, q67);
        const __m128i w3 = _mm_unpackhi_epi64(q23, q67);
        const unsigned char* p = c240 + x;
        __m128i s = _mm_add_epi16(_mm_slli_epi16(load(p), 5), _mm_set1_epi16(80));
        s = _mm_add_epi16(s, _mm_mullo_epi16(w0, _mm_add_epi16(load(p - 1), load(p + 1))));
        s = _mm_add_epi16(s,
                          _mm_mullo_epi16(w1, _mm_add_epi16(load(p - (r + 1)), load(p + r + 1))));
        s = _mm_add_epi16(s, _mm_mullo_epi16(w2, _mm_add_epi16(load(p - r), load(p + r))));
        s = _mm_add_epi16(s,
                          _mm_mullo_epi16(w3, _mm_add_epi16(load(p - (r - 1)), load(p + r - 1))));
        const __m128i q = _mm_mulhi_epu16(_mm_srli_epi16(s, 5), _mm_set1_epi16(13108));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(q, q));
    }
    HaSmoothRowScalar(a36, c240, cw, x, x1, out);
}
#else
void HaSmoothRow(const unsigned char* a36, const unsigned char* c240, int cw, int x0, int x1,
                 unsigned char* out)
{
    HaSmoothRowScalar(a36, c240, cw, x0, x1, out);
}
#endif

namespace {

#if ZF_SSE2
// In 16-bit lanes: the weighted value of min(s, 254) = m and a scaled window w (WindowScale)
// is the high half of m w rounded by the top bit of its low half; the values are 0..254, and
// the first lane holding their maximum gives the bin.
__attribute__((always_inline)) inline int PeakOf(const unsigned char* s, const std::uint16_t* c)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i top = _mm_set1_epi16(MAX_AMPLITUDE);
    __m128i v[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i m = _mm_min_epi16(h == 0 ? _mm_unpacklo_epi8(bytes, _mm_setzero_si128())
                                               : _mm_unpackhi_epi8(bytes, _mm_setzero_si128()),
                                        top);
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * h));
        v[h] = _mm_add_epi16(_mm_mulhi_epu16(m, w), _mm_srli_epi16(_mm_mullo_epi16(m, w), 15));
    }
    __m128i best = _mm_max_epi16(v[0], v[1]);
    best = _mm_max_epi16(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
    best = _mm_max_epi16(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
    best = _mm_max_epi16(best, _mm_shufflelo_epi16(best, _MM_SHUFFLE(2, 3, 0, 1)));
    if (_mm_cvtsi128_si32(best) == 0) {
        return -1; // every weighted value is 0
    }
    best = _mm_shuffle_epi32(best, 0);
    const int lanes = _mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(v[0], best), _mm_cmpeq_epi16(v[1], best)));
    return __builtin_ctz(static_cast<unsigned>(lanes));
}
#else
__attribute__((always_inline)) inline int PeakOf(const unsigned char* s, const std::uint16_t* c)
{
    int best = 0;
    int top = 0;
    for (int k = 0; k < CHANNELS; ++k) {
        const std::uint32_t p =
            static_cast<std::uint32_t>(std::min<int>(s[k], MAX_AMPLITUDE)) * c[k];
        const int v = static_cast<int>((p + 32768) >> 16);
        if (v > top) {
            top = v;
            best = k;
        }
    }
    return top < 1 ? -1 : best;
}
#endif

} // namespace

int HaPeak(const unsigned char* s, const std::int16_t* c)
{
    alignas(16) std::uint16_t w[CHANNELS + 2];
    for (int k = 0; k < CHANNELS + 2; ++k) {
        w[k] = WindowScale(c[k]);
    }
    return PeakOf(s, w);
}

void HaDescentRowsScalar(const unsigned char* const* s, std::ptrdiff_t stride, int rows,
                         const std::uint16_t* const* window, const unsigned char* pred, int shift,
                         int count, unsigned char* out)
{
    for (int r = 0; r < rows; ++r) {
        const std::ptrdiff_t row = r * stride;
        for (int x = 0; x < count; ++x) {
            const std::uint16_t* c = window[x];
            int v14[CHANNELS];
            HaGets(s, row + x, v14);
            int best = 0;
            int top = 0;
            for (int k = 0; k < CHANNELS; ++k) {
                const std::uint32_t m =
                    static_cast<std::uint32_t>(std::min<int>(v14[k], MAX_AMPLITUDE));
                const int v = static_cast<int>((m * c[k] + 32768) >> 16);
                if (v > top) {
                    top = v;
                    best = k;
                }
            }
            out[row + x] = static_cast<unsigned char>(top < 1 ? pred[x] : best + shift);
        }
    }
}

#if ZF_SSE2
namespace {

// Eight 16-bit rows a[0..7] transposed in place: lane j of row i goes to lane i of row j.
__attribute__((always_inline)) inline void Transpose8x16(__m128i* a)
{
    __m128i t[8];
    __m128i u[8];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
    }
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        u[4 * h] = _mm_unpacklo_epi32(t[4 * h], t[4 * h + 2]);
        u[4 * h + 1] = _mm_unpackhi_epi32(t[4 * h], t[4 * h + 2]);
        u[4 * h + 2] = _mm_unpacklo_epi32(t[4 * h + 1], t[4 * h + 3]);
        u[4 * h + 3] = _mm_unpackhi_epi32(t[4 * h + 1], t[4 * h + 3]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm_unpacklo_epi64(u[i], u[i + 4]);
        a[2 * i + 1] = _mm_unpackhi_epi64(u[i], u[i + 4]);
    }
}

} // namespace

// Eight columns at a time in 16-bit lanes. Each weighted value v (0..254) makes the key
// 16 v + 15 - k, so that the largest key holds the largest value and, among equal values, the
// first bin; a key below 16 is a value of 0.
void HaDescentRows(const unsigned char* const* s, std::ptrdiff_t stride, int rows,
                   const std::uint16_t* const* window, const unsigned char* pred, int shift,
                   int count, unsigned char* out)
{
    if (count < 8) {
        HaDescentRowsScalar(s, stride, rows, window, pred, shift, count, out);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi16(MAX_AMPLITUDE);
    const __m128i codeBase = _mm_set1_epi16(static_cast<std::int16_t>(CHANNELS + 1 + shift));
    // The row pointers in locals: the byte stores could alias the array that holds them.
    const unsigned char* layer[CHANNELS];
    for (int k = 0; k < CHANNELS; ++k) {
        layer[k] = s[k];
    }
    auto eight = [&](int x) __attribute__((always_inline))
    {
        // The weights of the eight columns by channel: w[k] holds channel k of each column.
        __m128i w[16];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            w[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window[x + i]));
            w[8 + i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window[x + i] + 8));
        }
        Transpose8x16(w);
        Transpose8x16(w + 8);
        const __m128i predicted =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + x)), zero);
        for (int r = 0; r < rows; ++r) {
            const std::ptrdiff_t at = r * stride + x;
            __m128i best = zero;
#pragma GCC unroll 14
            for (int k = 0; k < CHANNELS; ++k) {
                const __m128i m = _mm_min_epi16(
                    _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(layer[k] + at)), zero),
                    top);
                const __m128i v = _mm_add_epi16(_mm_mulhi_epu16(m, w[k]),
                                                _mm_srli_epi16(_mm_mullo_epi16(m, w[k]), 15));
                const __m128i key = _mm_or_si128(_mm_slli_epi16(v, 4),
                                                 _mm_set1_epi16(static_cast<std::int16_t>(15 - k)));
                best = _mm_max_epi16(best, key);
            }
            // Bin 15 - (key & 15) as code CHANNELS + 1 + shift - (key & 15) for lanes above 0.
            const __m128i none = _mm_cmplt_epi16(best, _mm_set1_epi16(16));
            const __m128i code = _mm_sub_epi16(codeBase, _mm_and_si128(best, _mm_set1_epi16(15)));
            const __m128i result =
                _mm_or_si128(_mm_and_si128(none, predicted), _mm_andnot_si128(none, code));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at),
                             _mm_packus_epi16(result, result));
        }
    };
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        eight(x);
    }
    // The last eight columns again where the row does not end on a whole eight: the same bytes.
    if (x < count) {
        eight(count - 8);
    }
}
#else
void HaDescentRows(const unsigned char* const* s, std::ptrdiff_t stride, int rows,
                   const std::uint16_t* const* window, const unsigned char* pred, int shift,
                   int count, unsigned char* out)
{
    HaDescentRowsLanes(s, stride, rows, window, pred, shift, count, out);
}
#endif

// Eight columns at a time in GCC's generic vectors (NEON on 32-bit Arm), as two halves of four
// 32-bit lanes: the weighted value (m w + 2^15) >> 16 of m = min(s, 254) is exact there, and the
// key 16 v + 15 - k picks the first bin of the largest value as in the SSE2 build.
void HaDescentRowsLanes(const unsigned char* const* s, std::ptrdiff_t stride, int rows,
                        const std::uint16_t* const* window, const unsigned char* pred, int shift,
                        int count, unsigned char* out)
{
    if (count < 8) {
        HaDescentRowsScalar(s, stride, rows, window, pred, shift, count, out);
        return;
    }
    using Ints4 = std::uint32_t __attribute__((vector_size(16)));
    using Bytes4 = std::uint8_t __attribute__((vector_size(4)));
    const unsigned char* layer[CHANNELS];
    for (int k = 0; k < CHANNELS; ++k) {
        layer[k] = s[k];
    }
    const auto halves = [](WordLanes8 v, Ints4 & lo, Ints4 & hi) __attribute__((always_inline))
    {
        lo = __builtin_convertvector(__builtin_shufflevector(v, v, 0, 1, 2, 3), Ints4);
        hi = __builtin_convertvector(__builtin_shufflevector(v, v, 4, 5, 6, 7), Ints4);
    };
    const auto result = [shift](Ints4 best, Ints4 predicted) __attribute__((always_inline))
    {
        const Ints4 code = static_cast<std::uint32_t>(CHANNELS + 1 + shift) - (best & 15u);
        return __builtin_convertvector(best < 16u ? predicted : code, Bytes4);
    };
    auto eight = [&](int x) __attribute__((always_inline))
    {
        // The weights of the eight columns by channel, in the two halves' lanes.
        Ints4 w[CHANNELS][2];
        for (int k = 0; k < CHANNELS; ++k) {
            for (int i = 0; i < 4; ++i) {
                w[k][0][i] = window[x + i][k];
                w[k][1][i] = window[x + 4 + i][k];
            }
        }
        Ints4 predicted[2];
        halves(LoadWords8(pred + x), predicted[0], predicted[1]);
        for (int r = 0; r < rows; ++r) {
            const std::ptrdiff_t at = r * stride + x;
            Ints4 best[2] = {};
#pragma GCC unroll 14
            for (int k = 0; k < CHANNELS; ++k) {
                WordLanes8 m = LoadWords8(layer[k] + at);
                m = m < MAX_AMPLITUDE ? m : MAX_AMPLITUDE;
                Ints4 m32[2];
                halves(m, m32[0], m32[1]);
                for (int h = 0; h < 2; ++h) {
                    const Ints4 key = ((m32[h] * w[k][h] + 32768u) >> 16 << 4) |
                                      static_cast<std::uint32_t>(15 - k);
                    best[h] = key > best[h] ? key : best[h];
                }
            }
            const Bytes4 lo = result(best[0], predicted[0]);
            const Bytes4 hi = result(best[1], predicted[1]);
            std::memcpy(out + at, &lo, sizeof lo);
            std::memcpy(out + at + 4, &hi, sizeof hi);
        }
    };
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        eight(x);
    }
    // The last eight columns again where the row does not end on a whole eight: the same bytes.
    if (x < count) {
        eight(count - 8);
    }
}

int HaLaplV(int count, int sum, int penalty, int ringSize)
{
    return Codex::ClampByte(DivTrunc(2 * sum, count) +
                            DivTrunc(penalty * (ringSize - count), ringSize));
}

bool HaGood(int strength, int roughness, int s99, int r99, int divisor)
{
    const int q = DivTrunc(s99 * roughness, r99);
    return DivTrunc(s99, divisor) <= Coasis[0][0] * strength - Coasis[0][1] * q;
}

namespace {

// HaEthe inlined into the refill loop.
__attribute__((always_inline)) inline int RefillCandidate(const unsigned char* s,
                                                          const std::uint16_t* window, int pred,
                                                          int radius, int shift)
{
    const int p = PeakOf(s, window);
    const int cand = p >= 0 ? p + shift : pred;
    const int bin = cand - shift;
    if (radius > 0 && bin >= 0 && bin < CHANNELS &&
        ((bin + 1 < CHANNELS && s[bin + 1] > s[bin]) || (bin > 0 && s[bin - 1] > s[bin]))) {
        return 0;
    }
    return static_cast<unsigned char>(cand);
}

} // namespace

int HaEthe(const unsigned char* s, const std::uint16_t* window, int pred, int radius, int shift)
{
    return RefillCandidate(s, window, pred, radius, shift);
}

namespace {

// The level-3 maps of the stage: the period code (0 = none), the strength 116 and the
// roughness 118 (later the clarity), and the geometry and mode they are read in. The steps take
// it by value: their byte stores could alias a record they only referred to.
struct HaMaps {
    unsigned char* code;
    unsigned char* power;
    unsigned char* rough;
    int w;
    int h;
    int n;
    int shift;
    bool quick;
};

// The responses of every pixel, 16 bytes a pixel (HaGeto).
constexpr std::size_t STRIDE = CHANNELS + 2;

// 1. Dominant period with harmonic correction (HaCorrect; the quick mode scales the responses
// by their bins instead), the corrected responses into fixd; the code and strength of every
// pixel with a peak, counted in the strength histogram. Returns S99.
int HaDominant(Codex& e, const HaMaps m, const unsigned char* const* raw,
               unsigned char* const* fixd, const unsigned char* rawBytes)
{
    const int n = m.n;
    const std::unique_ptr<int[]> peak(new int[static_cast<std::size_t>(n)]);
    if (!m.quick) {
        HaCorrect(raw, fixd, 0, n, peak.get());
    } else {
        for (int i = 0; i < n; ++i) {
            int s[CHANNELS];
            int t[CHANNELS];
            const unsigned char* bytes = rawBytes + static_cast<std::size_t>(i) * STRIDE;
            for (int k = 0; k < CHANNELS; ++k) {
                s[k] = bytes[k];
            }
            int wk[CHANNELS];
            int big = std::max({std::max(s[0], 1), 15 * s[0]});
            int top = 1;
            for (int k = 0; k < CHANNELS; ++k) {
                wk[k] = (15 - k) * s[k];
                big = k > 0 ? std::max(big, s[k]) : big;
                top = std::max(top, wk[k]);
            }
            for (int k = 0; k < CHANNELS; ++k) {
                t[k] = DivTrunc(wk[k] * big, top);
                fixd[k][i] = static_cast<unsigned char>(std::min(t[k], 255)); // bytes saturate
            }
            peak[i] = Peak(t, CHANNELS);
        }
    }
    for (int i = 0; i < n; ++i) {
        m.code[i] = 0;
        const int p = peak[i];
        if (p >= 0) {
            m.code[i] = static_cast<unsigned char>(p + m.shift);
            m.power[i] = fixd[p][i]; // the corrected response, saturated to a byte
            ++e.m_rank.Lor[m.power[i]];
        }
    }
    return e.m_rank.LorSha(1) + 1;
}

// The roughness sums of the coded pixel (x, y) by the ring walk of radius 3 into count and sum.
void HaRingRough(Codex& e, unsigned char* code, int w, int x, int y, int& count, int& sum)
{
    const int at = y * w + x;
    const int centre = code[at];
    const unsigned char* c = code + at;
    count = 1;
    sum = 0;
    e.WalkAt(x, y, FLOW_LEVEL, nullptr, code);
    e.RingOffsets(FLOW_LEVEL, 3, 1,
                  [&](int, std::int32_t off) { HaLapl(c[off], centre, count, sum); });
}

// 2. Roughness of the code map, with a falling penalty for missing neighbours, into the
// roughness map and its histogram. The ring sums do not depend on the penalty: each coded
// pixel's ring is walked once. Where the whole ring lies inside the level the sums of a row's
// pixels are taken together (HaRoughRow); the walk then ends as the ring walk of the last coded
// pixel. Returns R99.
int HaRoughness(Codex& e, const HaMaps m, int s99)
{
    const int w = m.w;
    const int h = m.h;
    const int n = m.n;
    unsigned char* code = m.code;
    const int ringN = kRingSize[3];
    std::vector<int> lapCount(static_cast<std::size_t>(n));
    std::vector<int> lapSum(static_cast<std::size_t>(n));
    const SRingReach& reach = ringReach[3];
    const bool tableFits = e.m_ringWidth[FLOW_LEVEL] == w;
    int last = -1;
    for (int y = 0; y < h; ++y) {
        // The pixels [x0, x1) of the row whose ring lies inside (RingInside).
        int x0 = w;
        int x1 = w;
        if (tableFits && y - reach.north > 0 && y + reach.south < h - 1) {
            x0 = std::min(w, reach.west + 1);
            x1 = std::max(x0, w - 1 - reach.east);
        }
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        HaRoughRow(code + row, e.m_ringOff[FLOW_LEVEL], ringN, x0, x1, lapCount.data() + row,
                   lapSum.data() + row);
        for (int x = 0; x < w; ++x) {
            if (code[row + static_cast<std::size_t>(x)] == 0) {
                continue;
            }
            last = static_cast<int>(row) + x;
            if (x < x0 || x >= x1) {
                HaRingRough(e, code, w, x, y, lapCount[row + static_cast<std::size_t>(x)],
                            lapSum[row + static_cast<std::size_t>(x)]);
            }
        }
    }
    if (last >= 0) {
        HaRingRough(e, code, w, last % w, last / w, lapCount[static_cast<std::size_t>(last)],
                    lapSum[static_cast<std::size_t>(last)]);
    }
    int r99 = 1;
    for (int penalty = START_PENALTY;; penalty -= 2) {
        e.m_rank.RanIni(0);
        for (int at = 0; at < n; ++at) {
            if (code[at] == 0) {
                continue;
            }
            const int r = HaLaplV(lapCount[at], lapSum[at], penalty, ringN);
            m.rough[at] = static_cast<unsigned char>(r);
            ++e.m_rank.Ran[r];
        }
        r99 = e.m_rank.RanSha(1) + 1;
        if (r99 <= 2 * s99 || penalty - 2 < LAST_PENALTY) {
            break;
        }
    }
    return r99;
}

// 3. Erase weak codes in rough places.
void HaErase(const HaMaps m, int s99, int r99)
{
    const int divisor = m.quick ? Coasis[1][2] : Coasis[0][2];
    for (int i = 0; i < m.n; ++i) {
        if (m.code[i] != 0 && !HaGood(m.power[i], m.rough[i], s99, r99, divisor)) {
            m.code[i] = 0;
        }
    }
}

// 4. Refill from the coded neighbours, radius 3, 2, 1, then 0 until nothing changes. A pass
// reads the codes the one before left: it visits the uncoded pixels (kept in raster order) and
// its fills are stored at its end. Step 5 rewrites every byte of 118.
__attribute__((always_inline)) inline void
HaFillGaps(Codex& e, const HaMaps m, PhaseWindows& windows, const unsigned char* fixdBytes)
{
    const int w = m.w;
    unsigned char* code = m.code;
    struct Open {
        int x, y;
    };
    std::vector<Open> open;
    for (int y = 0; y < m.h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (code[y * w + x] == 0) {
                open.push_back({x, y});
            }
        }
    }
    std::vector<std::pair<int, unsigned char>> fills;
    for (int radius = 3; radius >= 0;) {
        fills.clear();
        for (const Open& px : open) {
            const int at = px.y * w + px.x;
            const unsigned char* c = code + at;
            int count = 0;
            int sum = 0;
            e.WalkAt(px.x, px.y, FLOW_LEVEL, nullptr, code);
            e.RingOffsets(FLOW_LEVEL, radius, 1,
                          [&](int, std::int32_t off) { HaNear(c[off], count, sum); });
            if (count <= radius + 2) {
                continue;
            }
            const int pred = DivTrunc(sum + count / 2, count);
            const unsigned char* s = fixdBytes + static_cast<std::size_t>(at) * STRIDE;
            const int cand = RefillCandidate(s, windows.Row(pred), pred, radius, m.shift);
            if (cand != 0) {
                fills.emplace_back(at, static_cast<unsigned char>(cand));
            }
        }
        for (const auto& [at, v] : fills) {
            code[at] = v;
        }
        const bool changed = !fills.empty();
        open.erase(std::remove_if(open.begin(), open.end(),
                                  [&](const Open& px) { return code[px.y * w + px.x] != 0; }),
                   open.end());
        if (radius > 0) {
            --radius;
        } else if (!changed) {
            break;
        }
    }
}

// 5. Clarity: how far the chosen bin stands above the bins around it (bounded to 0..90); a
// pixel still without a code takes the default one, and the strength becomes the largest raw
// response.
void HaClarity(const HaMaps m, const unsigned char* rawBytes)
{
    for (int i = 0; i < m.n; ++i) {
        unsigned char* code = m.code;
        if (code[i] == 0) {
            code[i] = DEFAULT_CODE;
        }
        int s[CHANNELS];
        int largest = 0;
        const unsigned char* bytes = rawBytes + static_cast<std::size_t>(i) * STRIDE;
        for (int k = 0; k < CHANNELS; ++k) {
            s[k] = bytes[k];
            largest = std::max(largest, s[k]);
        }
        m.power[i] = static_cast<unsigned char>(largest);
        const int c = code[i] - m.shift;
        if (code[i] < 2 || c < 0 || c >= CHANNELS) {
            m.rough[i] = 90;
            continue;
        }
        // The clarity is the largest power * sum / ((s[c] + 1) * terms) over the widening
        // windows, truncated. Truncation does not change the order of the quotients, and the
        // factor power / (s[c] + 1) is the same for every window, so the window of the largest
        // mean sum / terms (by cross products, |sum| < 2^13, terms <= 26) gives it in one
        // division.
        int sum = 0;
        int terms = 0;
        int bestSum = 0;
        int bestTerms = 0; // 0 while no window has a term
        for (int d = 1; d <= code[i] - 1; ++d) {
            if (c - d >= 0) {
                sum += s[c] - s[c - d];
                ++terms;
            }
            if (c + d < CHANNELS) {
                sum += s[c] - s[c + d];
                ++terms;
            }
            if (terms > 0 && (bestTerms == 0 || sum * bestTerms > bestSum * terms)) {
                bestSum = sum;
                bestTerms = terms;
            }
        }
        const int best =
            bestTerms == 0 ? 0 : DivTrunc(m.power[i] * bestSum, (s[c] + 1) * bestTerms);
        m.rough[i] = static_cast<unsigned char>(90 - std::clamp(best, 0, 90));
    }
}

// Row y of the smoothed code map c56 (width cw, height ch): the outermost rows and columns keep
// their codes of c240, the inner pixels are smoothed along the flow c36 (quick mode: the
// second-lowest code of the 3 x 3 neighbourhood).
void HaSmoothCodes(bool quick, const unsigned char* c36, const unsigned char* c240,
                   unsigned char* c56, int y, int cw, int ch)
{
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(cw);
    std::memcpy(c56 + row, c240 + row, static_cast<std::size_t>(cw));
    if (y < 1 || y >= ch - 1) {
        return;
    }
    if (!quick) {
        HaSmoothRow(c36 + row, c240 + row, cw, 1, cw - 1, c56 + row);
        return;
    }
    static const int second[9] = {0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (int x = 1; x < cw - 1; ++x) {
        const unsigned char* p = c240 + row + x;
        int v[9];
        int k = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                v[k++] = p[dy * cw + dx];
            }
        }
        c56[row + x] = static_cast<unsigned char>(Codex::RankMean(v, 9, second, 0));
    }
}

// 6. Descent from level lv to lv - 1: the smoothed code of each coarse pixel predicts the finer
// pixels' codes. The fine columns [0, covered) of a level lie in a coarse block each; a column
// in two (the last block is shifted inside) takes the later block's prediction, as does a row in
// two (its later coarse row writes it again), as if the blocks were written in raster order.
// Under each coarse row, the window and the predicted code of every fine column.
void HaDescend(Codex& e, int lv, bool quick, int shift, PhaseWindows& windows)
{
    const CLevel& cl = e.m_level[lv];
    const CLevel& fl = e.m_level[lv - 1];
    const unsigned char* c36 = e.Layer(LY_FLOW, lv);
    const unsigned char* c240 = e.Layer(LY_WORK_A, lv);
    unsigned char* c56 = e.Layer(LY_PERIOD, lv);
    unsigned char* f240 = e.Layer(LY_WORK_A, lv - 1);
    const unsigned char* fs[CHANNELS];
    for (int k = 0; k < CHANNELS; ++k) {
        fs[k] = e.Layer(LY_PERIOD_ENERGY + k, lv - 1);
    }
    const int q = cl.scale / fl.scale;
    // The sizes in locals: the byte stores could alias the level records.
    const int cw = cl.width;
    const int ch = cl.height;
    const int fw = fl.width;
    const int fh = fl.height;
    int covered = 0;
    for (int x = 0; x < cw; ++x) {
        covered = std::max(covered, std::min(Codex::BlockStart(x, q, fw) + q, fw));
    }
    std::vector<const std::uint16_t*> columnWindow(static_cast<std::size_t>(fw), nullptr);
    std::vector<unsigned char> columnPred(static_cast<std::size_t>(fw), 0);
    for (int y = 0; y < ch; ++y) {
        HaSmoothCodes(quick, c36, c240, c56, y, cw, ch);
        for (int x = 0; x < cw; ++x) {
            const int pred = c56[y * cw + x];
            const std::uint16_t* window = windows.Row(pred);
            const int x0 = Codex::BlockStart(x, q, fw);
            const int x1 = std::min(x0 + q, fw);
            // Blocks of two columns (all but a clipped last one) are stored straight: as a loop
            // the compiler would hand each block's two bytes to memset.
            const std::size_t c0 = static_cast<std::size_t>(x0);
            if (x1 - x0 == 2) {
                columnWindow[c0] = columnWindow[c0 + 1] = window;
                columnPred[c0] = columnPred[c0 + 1] = static_cast<unsigned char>(pred);
                continue;
            }
            for (int xx = x0; xx < x1; ++xx) {
                columnWindow[static_cast<std::size_t>(xx)] = window;
                columnPred[static_cast<std::size_t>(xx)] = static_cast<unsigned char>(pred);
            }
        }
        const int y0 = Codex::BlockStart(y, q, fh);
        const int y1 = std::min(y0 + q, fh);
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(y0) * fw;
        const unsigned char* s[CHANNELS];
        for (int k = 0; k < CHANNELS; ++k) {
            s[k] = fs[k] + first;
        }
        HaDescentRows(s, fw, y1 - y0, columnWindow.data(), columnPred.data(), shift, covered,
                      f240 + first);
    }
}

} // namespace

void Codex::Harmon(int level)
{
    const bool quick = m_quick != 0;
    if (GetKey(LY_PERIOD_ENERGY, FLOW_LEVEL) == -1) {
        Furiew(1);
    }
    m_stage = HARMON_STAGE;
    OldLay(m_stage);
    m_curLevel = FLOW_LEVEL;
    const int target = level < 1 ? 1 : level > FLOW_LEVEL ? FLOW_LEVEL : level;
    const int shift = quick ? 2 : 4;
    PhaseWindows windows(*this, shift);
    const CLevel& l3 = m_level[FLOW_LEVEL];
    const int n = static_cast<int>(l3.size);
    m_rank.LorIni(0);

    const HaMaps maps{Layer(LY_WORK_A, FLOW_LEVEL),
                      Layer(LY_PERIOD_POWER, FLOW_LEVEL),
                      Layer(LY_CLARITY, FLOW_LEVEL),
                      l3.width,
                      l3.height,
                      n,
                      shift,
                      quick};
    const unsigned char* raw[CHANNELS];
    unsigned char* fixd[CHANNELS];
    for (int k = 0; k < CHANNELS; ++k) {
        raw[k] = Layer(LY_PERIOD_ENERGY + k, FLOW_LEVEL);
        fixd[k] = Layer(LY_PERIOD_ENERGY_FIXED + k, FLOW_LEVEL);
    }
    // The raw responses of every pixel, read by steps 1 and 5, and the corrected ones of step 1,
    // read by the refill.
    const std::size_t count3 = static_cast<std::size_t>(n);
    const std::unique_ptr<unsigned char[]> rawBytes(new unsigned char[count3 * STRIDE]);
    const std::unique_ptr<unsigned char[]> fixdBytes(new unsigned char[count3 * STRIDE]);
    HaGeto(raw, 0, n, rawBytes.get());

    const int s99 = HaDominant(*this, maps, raw, fixd, rawBytes.get()); // 1.
    HaGeto(fixd, 0, n, fixdBytes.get());
    const int r99 = HaRoughness(*this, maps, s99);     // 2.
    HaErase(maps, s99, r99);                           // 3.
    HaFillGaps(*this, maps, windows, fixdBytes.get()); // 4.
    HaClarity(maps, rawBytes.get());                   // 5.

    // 6. Descent to the asked level, whose own codes are then smoothed.
    for (int lv = FLOW_LEVEL; lv > target; --lv) {
        HaDescend(*this, lv, quick, shift, windows);
    }
    {
        const CLevel& fl = m_level[target];
        const unsigned char* c36 = Layer(LY_FLOW, target);
        const unsigned char* c240 = Layer(LY_WORK_A, target);
        unsigned char* c56 = Layer(LY_PERIOD, target);
        // The sizes in locals: the byte stores could alias the level record.
        const int fw = fl.width;
        const int fh = fl.height;
        for (int y = 0; y < fh; ++y) {
            HaSmoothCodes(quick, c36, c240, c56, y, fw, fh);
        }
    }
    Resume();

    for (int lv = target; lv <= FLOW_LEVEL; ++lv) {
        for (int k = 0; k < CHANNELS; ++k) {
            DelLay(LY_PERIOD_ENERGY + k, lv);
            DelLay(LY_PERIOD_ENERGY_FIXED + k, lv);
        }
        DelLay(LY_WORK_A, lv);
    }
}

} // namespace wizard73
