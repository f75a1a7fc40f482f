// CRank: histograms and transfer curves over the tables Ran and Lor (grey levels 0..255) and
// Cor (angles, Cor[90 + a] for a = -90..90). Curves through control points are Lagrange
// polynomials evaluated in 64-bit integers. Integer code only; nothing throws.

#include "extraction/engine/CRank.h"
#include "extraction/engine/FixedMath.h"

#include <cstdint>
#include <vector>

namespace wizard73 {
namespace {

// Compares in 64 bits before narrowing, so a polynomial value far outside int range still comes
// out as lo or hi instead of wrapping.
int Clamp(std::int64_t v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : static_cast<int>(v);
}

// Lagrange polynomial through points {n, x1, y1, ..., xn, yn} at t; each term is divided on its
// own, truncating toward zero. A term whose denominator is 0 (two points on one x) is dropped.
std::int64_t Lagrange(const int* points, int t)
{
    // The first entry is the number of points; the x, y pairs follow it.
    const int n = points[0];
    const int* p = points + 1;
    std::int64_t sum = 0;
    for (int j = 0; j < n; ++j) {
        // Term j starts at y_j and takes a factor (t - x_i) in the numerator and (x_j - x_i) in
        // the denominator for every other point i. Example: points {2, 0,0, 255,255} at t = 100
        // give term 0 = 0 and term 1 = 255*100/255 = 100, so the sum is 100.
        std::int64_t num = p[2 * j + 1];
        std::int64_t den = 1;
        for (int i = 0; i < n; ++i) {
            if (i != j) {
                num *= t - p[2 * i];
                den *= p[2 * j] - p[2 * i];
            }
        }
        if (den != 0) {
            sum += DivTrunc64(num, den);
        }
    }
    return sum;
}

// s / d rounded with halves away from zero; d > 0.
std::int64_t DivRound(std::int64_t s, std::int64_t d)
{
    // Example: DivRound(5, 2) = (5 + 1) / 2 = 3 and DivRound(-5, 2) = -((5 + 1) / 2) = -3.
    return s >= 0 ? DivTrunc64(s + d / 2, d) : -DivTrunc64(-s + d / 2, d);
}

// Clamps the index to 0..n, so a window that reaches past either end repeats the edge value.
// AnyMat, AnyDev and CorCos depend on this at the table ends.
int At(const int* table, int j, int n)
{
    return table[j < 0 ? 0 : j > n ? n : j];
}

// A product of an 8192-scaled cosine and a table value, brought back to units.
std::int64_t Back13(std::int64_t v)
{
    // Adding 4096, half of 8192, before the 13-bit shift rounds to nearest with halves away from
    // zero. A negative value is negated first, so the shift only sees non-negative numbers.
    // Example: 12288 gives 16384 >> 13 = 2, and -12288 gives -2.
    return v >= 0 ? (v + 4096) >> 13 : -((4096 - v) >> 13);
}

void Fill(int* table, int n, int v)
{
    for (int i = 0; i < n; ++i) {
        table[i] = v;
    }
}

// Evaluates the curve at every index 0..n-1. Cor passes hi 180 because its 181 entries have
// indices 0..180.
void Mod(int* table, int n, int hi, const int* points)
{
    for (int t = 0; t < n; ++t) {
        table[t] = Clamp(Lagrange(points, t), 0, hi);
    }
}

// Only t = 0..127 is evaluated. The upper half mirrors it as table[255 - t] = 255 - table[t], so
// the curve is point-symmetric about the centre. Example: c = 10 at t = 0 puts 245 in table[255].
void Gau(int* table, const int* points)
{
    for (int t = 0; t <= 127; ++t) {
        const int c = Clamp(Lagrange(points, t), 0, 255);
        table[t] = c;
        table[255 - t] = 255 - c;
    }
}

} // namespace

void CRank::RanIni(int v)
{
    Fill(Ran, 256, v);
}

void CRank::LorIni(int v)
{
    Fill(Lor, 256, v);
}

void CRank::CorIni(int v)
{
    Fill(Cor, 181, v);
    // Each function here that writes Cor (CorIni, CorMod, CorGau) ends with this call.
    CorEdited();
}

void CRank::RanOrg()
{
    for (int g = 0; g < 256; ++g) {
        Ran[g] = g;
    }
}

void CRank::RanMod(const int* points)
{
    Mod(Ran, 256, 255, points);
}

void CRank::LorMod(const int* points)
{
    Mod(Lor, 256, 255, points);
}

void CRank::CorMod(const int* points)
{
    Mod(Cor, 181, 180, points);
    CorEdited();
}

void CRank::RanGau(const int* points)
{
    Gau(Ran, points);
}

void CRank::LorGau(const int* points)
{
    Gau(Lor, points);
}

// The curve at |a| with the sign of a: Cor[90 + a] = c(a), Cor[90 - a] = -c(a).
void CRank::CorGau(const int* points)
{
    for (int a = 0; a <= 90; ++a) {
        // Clamping to 0..90 keeps the mirrored negative half in -90..0.
        const int c = Clamp(Lagrange(points, a), 0, 90);
        Cor[90 + a] = c;
        Cor[90 - a] = -c;
    }
    CorEdited();
}

// Sums the n + 1 entries 0..n inclusive and also keeps the result in pow.
int CRank::AnyPow(const int* table, int n)
{
    int s = 0;
    for (int i = 0; i <= n; ++i) {
        s += table[i];
    }
    pow = s;
    return s;
}

int CRank::AnySup(const int* table, int n)
{
    int m = -1;
    for (int i = 0; i <= n; ++i) {
        // Entry 0 always replaces the start value -1, so the result is the true maximum even when
        // every entry is negative. Only n < 0 returns -1.
        m = i == 0 || table[i] > m ? table[i] : m;
    }
    sup = m;
    return m;
}

int CRank::AnyInf(const int* table, int n)
{
    int m = 0x7FFFFFFF; // empty range
    for (int i = 0; i <= n; ++i) {
        m = table[i] < m ? table[i] : m;
    }
    inf = m;
    return m;
}

// Sets beg to the first grey level at which the running sum from 0 reaches permille of the total.
// It is 0 when Ran[0] alone reaches it, and 255 when the loop never does. Example: total 1000,
// permille 50, p = 50; Ran = {10, 30, 20, ...} gives running sums 10, 40, 60, so beg = 2.
void CRank::RanBeg(int permille)
{
    std::int64_t total = 0;
    for (int v : Ran) {
        total += v;
    }
    const std::int64_t p = permille * total / 1000;
    if (p - Ran[0] <= 0) {
        beg = 0;
        return;
    }
    std::int64_t acc = Ran[0];
    int g = 1;
    for (; g < 255; ++g) {
        acc += Ran[g];
        if (acc >= p) {
            break;
        }
    }
    beg = g;
}

// Mirror of RanBeg from the top. end is 255 when Ran[255] alone reaches p, and 0 when the loop
// runs out.
void CRank::RanEnd(int permille)
{
    std::int64_t total = 0;
    for (int v : Ran) {
        total += v;
    }
    const std::int64_t p = permille * total / 1000;
    if (Ran[255] >= p) {
        end = 255;
        return;
    }
    std::int64_t acc = Ran[255];
    int g = 254;
    for (; g > 0; --g) {
        acc += Ran[g];
        if (acc >= p) {
            break;
        }
    }
    end = g;
}

void CRank::RanRes()
{
    for (int g = 0; g < 256; ++g) {
        // Stretches beg..end linearly onto 0..255. When end <= beg every g falls into one of the
        // first two cases, so the division is never reached. Example: beg 20, end 220, g 120 gives
        // 255*100/200 = 127.
        Ran[g] = g <= beg ? 0 : g >= end ? 255 : 255 * (g - beg) / (end - beg);
    }
}

// Replaces the histogram by its rounded cumulative share scaled to 255, and the last entry becomes
// 255. An all-zero table is left unchanged. Example: Ran = {1, 1, 2, 0, ...}, total 4, becomes 64,
// 128, 255, 255, ...
int CRank::RanUni()
{
    std::int64_t total = 0;
    for (int v : Ran) {
        total += v;
    }
    if (total == 0) {
        return 0;
    }
    std::int64_t acc = 0;
    for (int g = 0; g < 256; ++g) {
        acc += Ran[g];
        Ran[g] = static_cast<int>((255 * acc + total / 2) / total);
    }
    return 0;
}

// Adds entries from index n downward until they reach percent of the sum, then returns the lowest
// index added. table[0] is never added, so the result lies in 0..n. Example: {5, 5, 5, 5}, n 3, 50
// percent: goal 10, sums 5 then 10, result 2.
int CRank::AnySha(const int* table, int n, int percent)
{
    if (n < 1) {
        return n;
    }
    std::int64_t sum = 0;
    for (int i = 0; i <= n; ++i) {
        sum += table[i];
    }
    const std::int64_t goal = percent * sum / 100;
    int k = n;
    std::int64_t acc = table[n];
    while (acc < goal) {
        --k;
        if (k == 0) {
            break;
        }
        acc += table[k];
    }
    return k;
}

void CRank::AnyLog(int* table, int scale, int n)
{
    if (n < 1) {
        if (n == 0) {
            table[0] = 0; // TabLog[0]
        }
        return;
    }
    for (int i = 0; i <= n; ++i) {
        // Index i reads TabLog[i*255/n], so i = n always reads TabLog[255] whatever n is. The
        // value is then scaled by scale/2048 in 64 bits.
        table[i] = static_cast<int>(static_cast<std::int64_t>(TabLog[i * 255 / n]) * scale / 2048);
    }
}

void CRank::AnyNor(int divisor, int* table, int n)
{
    if (divisor == 0) {
        return; // no scale to normalise by: the table stays
    }
    for (int i = 0; i <= n; ++i) {
        // Scales every entry by 256/divisor in 64 bits, truncating toward zero.
        table[i] = static_cast<int>(static_cast<std::int64_t>(table[i]) * 256 / divisor);
    }
}

// Centred moving average over 2r + 1 samples with the edges repeated, rounded by DivRound. out
// must not be in, because in is still read at neighbours after out[i] is written. Example: r 1, in
// {0, 3, 6} gives {1, 3, 5}.
void CRank::AnyMat(int r, int* out, const int* in, int n)
{
    for (int i = 0; i <= n; ++i) {
        std::int64_t s = 0;
        for (int j = i - r; j <= i + r; ++j) {
            s += At(in, j, n);
        }
        out[i] = static_cast<int>(DivRound(s, 2 * r + 1));
    }
}

void CRank::AnySmo(int r, int* table, int n)
{
    if (n < 0) {
        return;
    }
    // The copy gives AnyMat an unchanged input while the table itself is overwritten.
    std::vector<int> copy(table, table + n + 1);
    AnyMat(r, table, copy.data(), n);
}

// Central slope: the mean of in[i+j] - in[i-j] for j = 1..r over 2r, rounded, with the edges
// repeated. Example: r 1, in {0, 4, 8} gives {2, 4, 2}.
void CRank::AnyDev(int r, int* out, const int* in, int n)
{
    for (int i = 0; i <= n; ++i) {
        if (r <= 0) {
            out[i] = 0;
            continue;
        }
        std::int64_t s = 0;
        for (int j = 1; j <= r; ++j) {
            s += At(in, i + j, n) - At(in, i - j, n);
        }
        out[i] = static_cast<int>(DivRound(s, 2 * r));
    }
}

// Tracks a running maximum that starts at level. Returns the first index where the values fall
// after having risen above level, or n + 1 if they never do. Example: {1, 5, 7, 6}, level 3, from
// 0 returns 3.
int CRank::Rraise(const int* table, int n, int level, int from)
{
    if (from > n) {
        return from;
    }
    int m = level;
    for (int k = from; k <= n; ++k) {
        if (table[k] >= m) {
            m = table[k];
        } else if (m > level) {
            return k;
        }
    }
    return n + 1;
}

// Mirror of Rraise. Returns the first index where the values rise again after having fallen below
// level.
int CRank::Rlower(const int* table, int n, int level, int from)
{
    if (from > n) {
        return from;
    }
    int m = level;
    for (int k = from; k <= n; ++k) {
        if (table[k] <= m) {
            m = table[k];
        } else if (m < level) {
            return k;
        }
    }
    return n + 1;
}

// Counts the peaks above level by alternating Rraise and Rlower. While fewer than count are found,
// level drops to 90 percent for up to 10 passes. The returned level is the one that reached count,
// or the one after the tenth drop.
int CRank::Rfloat(const int* table, int n, int level, int count)
{
    for (int pass = 0; pass < 10; ++pass) {
        int found = 0;
        int k = 0;
        while (k <= n) {
            k = Rraise(table, n, level, k);
            if (k < n) {
                ++found;
            }
            k = Rlower(table, n, level, k);
        }
        if (found >= count) {
            break;
        }
        level = level * 90 / 100;
    }
    return level;
}

void CRank::GauSqr(int step)
{
    for (int i = 0; i <= 127; ++i) {
        // i^3 * step is clamped to int range in 64 bits before the two sqri calls take roughly its
        // fourth root.
        std::int64_t v = static_cast<std::int64_t>(i) * i * i * step;
        v = v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : v;
        const int r = sqri(sqri(static_cast<int>(v)));
        Ran[127 - i] = Clamp(127 - r, 0, 255);
        // As in Gau, the upper half mirrors the lower one about 127.5.
        Ran[128 + i] = 255 - Ran[127 - i];
    }
}

int CRank::RanImp(int scale) const
{
    std::int64_t sum = 0;
    int top = Ran[0];
    for (int v : Ran) {
        sum += v;
        top = v > top ? v : top;
    }
    // Returns scale times the largest entry over the sum, and 0 for an empty histogram. Example:
    // scale 1000, top 50, sum 500 gives 100.
    return sum == 0 ? 0 : static_cast<int>(static_cast<std::int64_t>(scale) * top / sum);
}

// For each i, adds the 8192-scaled cosine weights at 180*j/width degrees times the samples at
// distance j on both sides, minus those at distance width - j. The sum is scaled by ±8/(4(h + 1))
// and negatives are cut to 0. raise then decides whether out keeps the larger or the smaller
// value.
void CRank::CorCos(int width, int n, int invert, int raise, int* out, const int* in)
{
    if (n < 0 || width < 1 || out == nullptr || in == nullptr) {
        return;
    }
    const int h = width / 2;
    for (int i = 0; i <= n; ++i) {
        std::int64_t s = 0;
        for (int j = 0; j <= h; ++j) {
            const std::int64_t c = CosDeg(180 * j / width);
            s += Back13(c * At(in, i - j, n)) + Back13(c * At(in, i + j, n)) -
                 Back13(c * At(in, i - (width - j), n)) - Back13(c * At(in, i + (width - j), n));
        }
        const std::int64_t v = (invert != 0 ? -8 : 8) * s / (4 * (h + 1));
        const int vp = v > 0 ? static_cast<int>(v) : 0;
        if (raise != 0 ? out[i] < vp : vp < out[i]) {
            out[i] = vp;
        }
    }
}

} // namespace wizard73
