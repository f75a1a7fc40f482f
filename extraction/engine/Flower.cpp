// Stage 12, Flower: measures per level-3 pixel how the level-0 gradients of stage 7 (layers
// 272 / 273) agree with the stage-11 flow 35 and turns that into a doubled-angle flow vector
// (layers 240 / 241, 127 = 0), rates the channels' incoherence (117, 0..90), and carries the
// vectors down to the asked level with a flow-oriented 3 x 3 mean, writing the filtered flow 36
// (whole degrees 0..179) on every level from 3 to the asked one. Throws WZ_NO_LAYER. FlGrad is
// the stage's gradient of one pixel, whose bytes it reads from stage 7 instead.

#include "extraction/engine/BlockEnergy.h"
#include "extraction/engine/Codex.h"
#include "extraction/engine/Layers.h"
#include "extraction/engine/FlowMean.h"
#include "extraction/engine/HalfAngle.h"
#include "extraction/engine/RankRow.h"
#include "extraction/engine/Steps.h"
#include "extraction/engine/codes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wizard73 {
namespace {

constexpr int FLOWER_STAGE = 12;
constexpr int FLOW_LEVEL = 3;

} // namespace

namespace {

// 3.1 Channel incoherence of the pixel `at`: how much of the four channels' strength runs
// across the flow c, 0..90.
__attribute__((always_inline)) inline unsigned char
FlConc(const unsigned char* const* ang, const unsigned char* const* str, std::size_t at, int c)
{
    const std::uint8_t* toFlow = AxialFrom(c); // byte angles: Dist(a, c) at toFlow[a]
    int pos = 0;
    int neg = 0;
    for (int k = 0; k < 4; ++k) {
        const int d = toFlow[ang[k][at]];
        const int wk = Descale13(CosDeg(2 * d) * str[k][at]);
        if (wk > 0) {
            pos += wk;
        } else {
            neg -= wk;
        }
    }
    return static_cast<unsigned char>(neg == 0 ? 0
                                               : DivTrunc(90 * neg + (pos + neg) / 2, pos + neg));
}

// 3. Measuring scan: for one level-3 pixel per block of level-0 pixels the channel incoherence,
// and from the energies of the block's gradients across and along the flow (or the singular
// direction) the doubled-angle flow vector into 240 / 241; 36 starts as the flow 35.
void FlMeasure(Codex& e, const BlockEnergy& energy)
{
    const CLevel& l0 = e.m_level[0];
    const CLevel& l3 = e.m_level[FLOW_LEVEL];
    const unsigned char* gdir = e.Layer(LY_GRADIENT_DIR, 0);
    const unsigned char* gmag = e.Layer(LY_GRADIENT_MAG, 0);
    const unsigned char* flow = e.Layer(LY_FLOW_MODEL, FLOW_LEVEL);
    const unsigned char* cls = e.Layer(LY_SINGULAR_CLASS, FLOW_LEVEL);
    const unsigned char* sdir = e.Layer(LY_SINGULAR_DIR, FLOW_LEVEL);
    unsigned char* incoh = e.Layer(LY_INCOHERENCE, FLOW_LEVEL);
    unsigned char* out = e.Layer(LY_FLOW, FLOW_LEVEL);
    unsigned char* vx = e.Layer(LY_WORK_A, FLOW_LEVEL);
    unsigned char* vy = e.Layer(LY_WORK_B, FLOW_LEVEL);
    const unsigned char* ang[4];
    const unsigned char* str[4];
    for (int k = 0; k < 4; ++k) {
        ang[k] = e.Layer(LY_CHANNEL_ANGLE + k, FLOW_LEVEL);
        str[k] = e.Layer(LY_CHANNEL_STRENGTH + k, FLOW_LEVEL);
    }
    const int k3 = l3.scale / l0.scale;
    for (int y = 0; y < l3.height; ++y) {
        for (int x = 0; x < l3.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * l3.width + x;
            const int c = flow[at];
            incoh[at] = FlConc(ang, str, at, c);
            // 3.2 Energies across and along the flow of the block's gradients.
            const int klass = cls[at];
            const int ref = Mod360(klass == 1 || klass == 2 ? 2 * sdir[at] : c + 90);
            // The block's level-0 pixels off the image border.
            const int x0 = Codex::BlockStart(x, k3, l0.width);
            const int y0 = Codex::BlockStart(y, k3, l0.height);
            const BlockSums s =
                energy.Scan(gdir, gmag, l0.width, std::max(x0, 1), std::min(x0 + k3, l0.width - 1),
                            std::max(y0, 1), std::min(y0 + k3, l0.height - 1), ref);
            // 3.3 The block's flow vector.
            out[at] = static_cast<unsigned char>(c);
            int theta = c;
            int kmax = 90;
            if (klass == 2 || klass == 1) {
                theta = 2 * (sdir[at] + 45);
                kmax = klass == 2 ? 90 : 85;
            } else if (klass == 8) {
                kmax = 75;
            }
            const int a =
                DivTrunc(kmax * s.across, s.along + s.across == 0 ? 1 : s.along + s.across);
            const int m = Descale13(TabSig[90 - a] * s.top) + 7;
            const int t = Mod360(2 * theta);
            vx[at] =
                static_cast<unsigned char>(Codex::ClampByte(Descale13(CosDeg(t) * m) / 2 + 127));
            vy[at] =
                static_cast<unsigned char>(Codex::ClampByte(Descale13(SinDeg(t) * m) / 2 + 127));
        }
    }
}

// The finer level's layers that a coarse pixel's vector fills, and its block geometry.
struct FlFine {
    unsigned char* f36;
    unsigned char* f240;
    unsigned char* f241;
    int q;
    int fw;
};

// The bytes of layers 240 and 241 (127 = 0) that a finer pixel takes of the vector (vxv, vyv).
struct FlBytes {
    unsigned char bx;
    unsigned char by;
};
__attribute__((always_inline)) inline FlBytes FlWave(int vxv, int vyv)
{
    return {static_cast<unsigned char>(Codex::ClampByte(vxv + 127)),
            static_cast<unsigned char>(Codex::ClampByte(vyv + 127))};
}

// The vector (vxv, vyv) of coarse pixel x fills its block of the finer level: the rows
// [y0, y1), stored without loops as a whole 2 x 2 block when `quads`.
__attribute__((always_inline)) inline void FlEmit(const FlFine& f, int x, int y0, int y1,
                                                  bool quads, int vxv, int vyv)
{
    const auto h = static_cast<unsigned char>(HalfAtan(vxv, vyv));
    const FlBytes wave = FlWave(vxv, vyv);
    const unsigned char bx = wave.bx;
    const unsigned char by = wave.by;
    const int fw = f.fw;
    const int x0 = Codex::BlockStart(x, f.q, fw);
    unsigned char* f240 = f.f240;
    unsigned char* f241 = f.f241;
    unsigned char* f36 = f.f36;
    auto put = [&](std::size_t o) {
        f240[o] = bx;
        f241[o] = by;
        f36[o] = h;
    };
    if (quads) {
        ForQuad(static_cast<std::size_t>(y0) * fw + x0, static_cast<std::size_t>(fw), put);
        return;
    }
    const int x1 = std::min(x0 + f.q, fw);
    for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) {
            put(static_cast<std::size_t>(yy) * fw + xx);
        }
    }
}

// 4. Descent from level lv to lv - 1: each coarse pixel's smoothed vector fills its block of
// the finer level; edge pixels keep their own vector. `pairs` holds the level's 240 and 241
// packed together (FlowPack).
void FlDescend(Codex& e, int lv, std::vector<std::uint64_t>& pairs)
{
    const CLevel& cl = e.m_level[lv];
    const CLevel& fl = e.m_level[lv - 1];
    const unsigned char* c36 = e.Layer(LY_FLOW, lv);
    const unsigned char* c240 = e.Layer(LY_WORK_A, lv);
    const unsigned char* c241 = e.Layer(LY_WORK_B, lv);
    FlFine f{};
    f.f36 = e.Layer(LY_FLOW, lv - 1);
    f.f240 = e.Layer(LY_WORK_A, lv - 1);
    f.f241 = e.Layer(LY_WORK_B, lv - 1);
    f.q = cl.scale / fl.scale;
    // The sizes in locals: the byte stores could alias the level records.
    const int cw = cl.width;
    const int ch = cl.height;
    f.fw = fl.width;
    const int fh = fl.height;
    pairs.resize(cl.size);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = FlowPack(c240[i], c241[i]);
    }
    for (int y = 0; y < ch; ++y) {
        const int y0 = Codex::BlockStart(y, f.q, fh);
        const int y1 = std::min(y0 + f.q, fh);
        // Whole 2 x 2 blocks all along the row (a block is narrower only on a level one pixel
        // wide).
        const bool quads = f.q == 2 && f.fw >= 2 && y1 - y0 == 2;
        const std::size_t row = static_cast<std::size_t>(y) * cw;
        const std::uint64_t* here = pairs.data() + row;
        auto own = [&](int x) {
            FlEmit(f, x, y0, y1, quads, c240[row + x] - 127, c241[row + x] - 127);
        };
        if (y < 1 || y >= ch - 1) {
            for (int x = 0; x < cw; ++x) {
                own(x);
            }
            continue;
        }
        if (cw > 0) {
            own(0);
        }
        for (int x = 1; x < cw - 1; ++x) {
            const std::uint64_t m =
                FlowMeanPair(FlowMeanAt(c36[row + x]), here - cw, here, here + cw, x);
            FlEmit(f, x, y0, y1, quads, static_cast<int>(m & 0xffffffffu) - 127,
                   static_cast<int>(m >> 32) - 127);
        }
        if (cw > 1) {
            own(cw - 1);
        }
    }
}

// 5. Final pass at level `finest`: inner pixels take the smoothed vector's orientation.
void FlOrient(Codex& e, int finest)
{
    const CLevel& fl = e.m_level[finest];
    unsigned char* f36 = e.Layer(LY_FLOW, finest);
    const unsigned char* f240 = e.Layer(LY_WORK_A, finest);
    const unsigned char* f241 = e.Layer(LY_WORK_B, finest);
    // The sizes in locals: the byte stores could alias the level record.
    const int fw = fl.width;
    const int fh = fl.height;
    // Rows of 240 and 241 packed together (FlowPack), three kept in turn: the row below is
    // packed as the pass reaches it.
    std::vector<std::uint64_t> packed(3 * static_cast<std::size_t>(fw));
    auto packRow = [&](int y) {
        std::uint64_t* dst = packed.data() + static_cast<std::size_t>(y % 3) * fw;
        const std::size_t row = static_cast<std::size_t>(y) * fw;
        for (int x = 0; x < fw; ++x) {
            dst[x] = FlowPack(f240[row + x], f241[row + x]);
        }
        return dst;
    };
    if (fh > 2) {
        packRow(0);
        packRow(1);
    }
    for (int y = 1; y < fh - 1; ++y) {
        const std::uint64_t* above = packed.data() + static_cast<std::size_t>((y - 1) % 3) * fw;
        const std::uint64_t* here = packed.data() + static_cast<std::size_t>(y % 3) * fw;
        const std::uint64_t* below = packRow(y + 1);
        unsigned char* r36 = f36 + static_cast<std::size_t>(y) * fw;
        for (int x = 1; x < fw - 1; ++x) {
            const std::uint64_t m = FlowMeanPair(FlowMeanAt(r36[x]), above, here, below, x);
            r36[x] = static_cast<unsigned char>(
                HalfAtan(static_cast<int>(m & 0xffffffffu) - 127, static_cast<int>(m >> 32) - 127));
        }
    }
}

} // namespace

void FlGrad(const unsigned char* p, int stride, unsigned char* gdir, unsigned char* gmag, int* ran)
{
    // Stage 2's responses D10 (south minus north) and D12 (west minus east) are the two Sobel
    // differences, as stage 7 reads them.
    std::int16_t d[4];
    std::int16_t* const out[4] = {&d[0], &d[1], &d[2], &d[3]};
    ResponseRowScalar(p, stride, out, 1);
    ReGradientRowScalar(&d[2], &d[0], 1, gdir, gmag);
    ++ran[*gmag];
}

void Codex::Flower(int level)
{
    if (GetKey(LY_FLOW_MODEL, FLOW_LEVEL) == -1) {
        Swells(1);
    }
    m_stage = FLOWER_STAGE;
    OldLay(m_stage);
    m_curLevel = FLOW_LEVEL;
    const int finest = level < 0 ? 0 : level > FLOW_LEVEL ? FLOW_LEVEL : level;

    // 1. Stage 7's gradient direction and magnitude are read in place (step 3).
    // 2. Gain curve; the divisor comes from the response histogram left in Ran.
    const int divisor = m_rank.RanSha(3) + 1;
    static const int curve[] = {3, 9, 0, 60, 90, 255, 255};
    m_rank.RanMod(curve);
    m_rank.RanSmo(7);
    m_rank.LorLog(255);

    // 3. Measuring scan.
    FlMeasure(*this, BlockEnergy(m_rank.Ran, m_rank.Lor, divisor));

    // 4. Descent to the asked level.
    std::vector<std::uint64_t> pairs;
    for (int lv = FLOW_LEVEL; lv > finest; --lv) {
        FlDescend(*this, lv, pairs);
    }

    // 5. Final pass.
    FlOrient(*this, finest);

    for (int lv = finest; lv <= FLOW_LEVEL; ++lv) {
        DelLay(LY_WORK_A, lv);
        DelLay(LY_WORK_B, lv);
    }
    DelLay(LY_GRADIENT_DIR, 0);
    DelLay(LY_GRADIENT_MAG, 0);
}

} // namespace wizard73
