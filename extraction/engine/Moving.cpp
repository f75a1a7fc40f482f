// Ridge-walking primitives: bright and dark ridge walks (single, summing, paired), recursive
// neighbourhood exploration, the chain follower Runner and the straight walk UnWrap. They move
// the walk position and the five walk cursors together with the level's direction table and
// never step from a pixel on the level's outermost ring. Nothing throws.

#include "extraction/engine/Codex.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace wizard73 {
namespace {

enum Kind { LAY_W, LAY_I, SUM_W, SUM_I, SYN_W, SYN_I };

} // namespace

void CBase::MvTune(int dir, int level)
{
    m_walkLevel = level;
    const CLevel& lv = m_level[level];
    m_fwdAhead = lv.step[dir & 7];
    m_fwdRight = lv.step[(dir + 1) & 7];
    m_fwdLeft = lv.step[(dir + 7) & 7];
}

namespace {

// Steps a walk can surely make from (x, y) before it may leave the inner area of a level whose
// last inner column and row are xMax and yMax; negative when it is outside already.
inline int WalkRoom(int x, int y, int xMax, int yMax)
{
    int r = x - 1;
    r = y - 1 < r ? y - 1 : r;
    r = xMax - x < r ? xMax - x : r;
    return yMax - y < r ? yMax - y : r;
}

// One ridge walk of kind `K` under way: its cursors, the position at the start of the current
// run and the sums. The position is not carried along: after each run of steps it is read back
// from the cursor's change over the run.
template <int K> struct RidgeRun {
    static constexpr bool kBright = K == LAY_W || K == SUM_W || K == SYN_W;
    static constexpr bool kPaired = K == SYN_W || K == SYN_I;
    static constexpr bool kLayer = K == LAY_W || K == LAY_I;

    // The three moves (ahead, right, left) as cursor offsets.
    std::ptrdiff_t fa, fr, fl;
    int w;    // level width
    int half; // (w - 1) / 2
    int x, y;
    const unsigned char* p0; // the first cursor, on the layer that steers
    const unsigned char* p2; // the paired cursor
    const unsigned char* runStart;
    // Pixel sums of the two cursors; each step's 127 is taken out once at the end.
    int t1 = 0;
    int t2 = 0;
    int taken = 0;
    bool run = false; // a marked pixel was reached
    int v = 0;        // the last pixel of the first cursor

    // A run moves at most `budget + 1` pixels along each axis, which is at most half for a level
    // of width w (budget <= (w - 3) / 2), so the column change dx of a run is the one in
    // -half..half with dy * w + dx equal to the cursor change.
    __attribute__((always_inline)) void Settle()
    {
        const int d = static_cast<int>(p0 - runStart) + half;
        const int dy = d >= 0 ? d / w : -((w - 1 - d) / w);
        x += d - dy * w - half;
        y += dy;
        runStart = p0;
    }

    // 2. One step: choose among ahead, right and left on the first cursor's layer, move and
    // accumulate; true when the new pixel is marked.
    __attribute__((always_inline)) bool Step()
    {
        const int a = p0[fa];
        const int r = p0[fr];
        const int l = p0[fl];
        std::ptrdiff_t m;
        if (kBright) {
            m = a >= r ? (a >= l ? fa : fl) : (r > l ? fr : fl);
        } else {
            m = a <= r ? (a <= l ? fa : fl) : (r < l ? fr : fl);
        }
        p0 += m;
        v = *p0;
        if (!kLayer) {
            t1 += v;
        }
        if (kPaired) {
            p2 += m;
            t2 += *p2;
        }
        return kBright ? v >= 128 : v < 127;
    }

    // The steps in runs that surely stay inside, the positions checked after each run: a step
    // moves at most one pixel along each axis. (pairX, pairY) is the paired cursor's position
    // less the first one's.
    template <bool Stop>
    __attribute__((always_inline)) void Walk(int steps, int budget, int xMax, int yMax, int pairX,
                                             int pairY)
    {
        int left = steps;
        for (;;) {
            const int chunk = left <= budget ? left : budget + 1;
            left -= chunk;
            int n = 0;
            if (Stop) {
                // 3. The stop rule: the walk ends on its first unmarked pixel after marks (a
                // layer walk then answers 0, a sum walk its sum).
                while (!run && n < chunk) {
                    ++n;
                    run = Step();
                }
                while (n < chunk) {
                    ++n;
                    if (!Step()) {
                        taken += n;
                        return;
                    }
                }
            } else {
                for (; n < chunk; ++n) {
                    Step();
                }
            }
            taken += n;
            if (left == 0) {
                return;
            }
            // 4. Leave the level's inner area: stop.
            Settle();
            budget = WalkRoom(x, y, xMax, yMax);
            if (kPaired) {
                const int r2 = WalkRoom(x + pairX, y + pairY, xMax, yMax);
                budget = r2 < budget ? r2 : budget;
            }
            if (budget < 0) {
                return;
            }
        }
    }

    // 5. The walk's answer: the last pixel's mark, the sum, or the smaller of the paired sums.
    int Answer() const
    {
        if (kLayer) {
            return kBright ? (v >= 128 ? 1 : 0) : (v < 127 ? 1 : 0);
        }
        const int base = 127 * taken;
        const int s1 = kBright ? t1 - base : base - t1;
        if (!kPaired) {
            return s1 >= 1 ? 2 * s1 : 0;
        }
        const int s2 = kBright ? base - t2 : t2 - base;
        const int m = s1 < s2 ? s1 : s2;
        return m > 0 ? 2 * m : 0;
    }
};

} // namespace

// The walk's kinds resolved at compile time: bright or dark ridges, paired or single, and what
// the walk returns (the last pixel's mark, the sum, or the smaller of the paired sums).
template <int Kind> int CBase::RidgeWalk(int dir, int steps, int stopAfterMarks, int level)
{
    using Run = RidgeRun<Kind>;
    if (level < 0 || level >= WZ_LEVELS) {
        return 0;
    }
    MvTune(dir, level);
    const CLevel& lv = m_level[level];
    const int xMax = lv.width - 2;
    const int yMax = lv.height - 2;
    // 1. A walk that cannot start (a paired walk also needs its second cursor).
    int budget = WalkRoom(m_wx, m_wy, xMax, yMax);
    if (Run::kPaired) {
        const int r2 = WalkRoom(m_wx2, m_wy2, xMax, yMax);
        budget = r2 < budget ? r2 : budget;
    }
    if (steps <= 0 || budget < 0 || (Run::kPaired && m_walk2 == nullptr)) {
        const int v = *m_walk[0];
        return Run::kLayer && (Run::kBright ? v >= 128 : v < 127) ? 1 : 0;
    }
    const int x0 = m_wx;
    const int y0 = m_wy;
    unsigned char* const start = m_walk[0];
    Run run{m_fwdAhead, m_fwdRight, m_fwdLeft, lv.width, (lv.width - 1) / 2,
            x0,         y0,         start,     m_walk2,  start};
    run.v = *start;
    if (stopAfterMarks != 0) {
        run.template Walk<true>(steps, budget, xMax, yMax, m_wx2 - x0, m_wy2 - y0);
    } else {
        run.template Walk<false>(steps, budget, xMax, yMax, m_wx2 - x0, m_wy2 - y0);
    }
    run.Settle();
    const int moved = static_cast<int>(run.p0 - start);
    m_wx = run.x;
    m_wy = run.y;
    m_walkOff += moved;
    Advance(m_walk, WZ_WALKERS, moved);
    if (Run::kPaired) {
        m_wx2 += m_wx - x0;
        m_wy2 += m_wy - y0;
        m_walk2 += moved;
    }
    return run.Answer();
}

int CBase::MvLayW(int dir, int steps, int stopAfterMarks, int level)
{
    return RidgeWalk<LAY_W>(dir, steps, stopAfterMarks, level);
}

int CBase::MvLayI(int dir, int steps, int stopAfterMarks, int level)
{
    return RidgeWalk<LAY_I>(dir, steps, stopAfterMarks, level);
}

int CBase::MvSumW(int dir, int steps, int stopAfterMarks, int level)
{
    return RidgeWalk<SUM_W>(dir, steps, stopAfterMarks, level);
}

int CBase::MvSumI(int dir, int steps, int stopAfterMarks, int level)
{
    return RidgeWalk<SUM_I>(dir, steps, stopAfterMarks, level);
}

int CBase::MvSynW(int dir, int steps, int stopAfterMarks, int level)
{
    return RidgeWalk<SYN_W>(dir, steps, stopAfterMarks, level);
}

int CBase::MvSynI(int dir, int steps, int stopAfterMarks, int level)
{
    return RidgeWalk<SYN_I>(dir, steps, stopAfterMarks, level);
}

// Depth-first exploration over every `stride`-th neighbour; at depth 0 the leaf callback
// answers. Returns the leaf's answer at depth 0, otherwise the number of neighbours the chain
// callback accepted.
int CBase::RoundWalk(int depth, int stride)
{
    Codex* self = Self();
    if (depth <= 0) {
        return (self->*m_leaf)();
    }
    int accepted = 0;
    for (int d = 0; d < 8; d += stride) {
        if (!WalkInside()) {
            continue;
        }
        m_lastDir = d;
        WalkStep(d);
        if ((self->*m_chain)() != 0) {
            ++accepted;
            RoundWalk(depth - 1, stride);
        }
        WalkStep((d + 4) & 7);
    }
    return accepted;
}

// Sets the walk level and returns the chain callback's answer at the start, or 0 for a level
// out of range.
int CBase::WalkStart(int level)
{
    if (level < 0 || level >= WZ_LEVELS) {
        return 0;
    }
    m_walkLevel = level;
    return (Self()->*m_chain)();
}

int CBase::Rounde(int depth)
{
    return RoundWalk(depth, 1);
}

int CBase::Roundf(int depth)
{
    return RoundWalk(depth, 2);
}

int CBase::Rounde(int depth, int level)
{
    return WalkStart(level) != 0 ? Rounde(depth - 1) : 0;
}

int CBase::Roundf(int depth, int level)
{
    return WalkStart(level) != 0 ? Roundf(depth - 1) : 0;
}

int CBase::Runner(int maxSteps, int level)
{
    int answer = WalkStart(level);
    if (answer == 0) {
        return 0;
    }
    Codex* self = Self();
    for (int n = 0; n < maxSteps; ++n) {
        if (!WalkInside()) {
            return 0; // no step from the outermost ring: the walk ends here
        }
        for (int d = 0; d < 8; ++d) {
            WalkStep(d);
            m_lastDir = d;
            answer = (self->*m_chain)();
            if (answer != 0) {
                break;
            }
            if (d < 7) {
                WalkStep((d + 4) & 7);
            }
        }
        if (answer == 0) {
            return 0; // all eight refused: the position rests on the north-east neighbour
        }
    }
    return answer;
}

void CBase::UnWrap(int steps, int level)
{
    if (level < 0 || level >= WZ_LEVELS || m_dirList == nullptr) {
        return;
    }
    m_walkLevel = level;
    const int dir = m_dirList[m_dirIndex];
    if (dir > 7) {
        return;
    }
    Codex* self = Self();
    for (int n = 0; n < steps && WalkInside(); ++n) {
        WalkStep(dir);
        if ((self->*m_chain)() == 0) {
            break;
        }
    }
}

} // namespace wizard73
