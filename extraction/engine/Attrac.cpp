// Stage 10, Attrac: near every singular point the four flow channels of level 3 (angles 38..41,
// strengths 119..122) are traced again from stage 3's saved copies (256..264) along the level-0
// directional responses 10..13; the singular-class map 129 and direction map 37 are rebuilt from
// the singular list, grown by one ring and replicated down to the asked level. Angles are whole
// degrees 0..179, directions in 37 half degrees. Throws WZ_NO_LAYER when a level has no slot.

#include "extraction/engine/Codex.h"
#include "extraction/engine/Layers.h"
#include "extraction/engine/codes.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace wizard73 {
namespace {

constexpr int ATTRAC_STAGE = 10;
constexpr int FLOW_LEVEL = 3;
constexpr int SINGULAR_MASK = 11; // whorl 1, loop 2, delta 8
constexpr int GROWN_BIT = 128;
constexpr int NEAR = 5; // distance limit of the refinement, level-3 pixels

// Run lengths by distance 0..5 to the nearest singular point: straight and diagonal channels.
constexpr int tabrun[6] = {9, 9, 10, 11, 13, 15};
constexpr int tabrun_2[6] = {6, 6, 7, 8, 9, 11};

// q = S / r rounded half away from zero; the strength is q + 7 clamped to a byte.
int WalkStrength(int s, int r)
{
    const int q = DivTrunc(s > 0 ? s + r / 2 : s - r / 2, r);
    return Codex::ClampByte(q + 7);
}

// Orientation 0..179 of the vector (x, y).
int HalfTurn(int x, int y)
{
    return atan(x, y) % 180;
}

struct Point {
    int x, y;
};

} // namespace

unsigned char* Codex::Layer(int id, int level)
{
    unsigned char* p = GetLay(id, level);
    if (p == nullptr) {
        m_error = WZ_NO_LAYER;
        throw WZ_NO_LAYER;
    }
    return p;
}

namespace {

// Distance of every level-3 pixel to its nearest singular point `pos` of the engine's list
// (level-3 pixels), NEAR when none is nearer.
std::vector<unsigned char> AtNearest(const Codex& e, const Point* pos, int count)
{
    const CLevel& l3 = e.m_level[FLOW_LEVEL];
    const int w3 = l3.width;
    const int h3 = l3.height;
    std::vector<unsigned char> nearest(l3.size, NEAR);
    for (int y = 0; y < h3; ++y) {
        for (int x = 0; x < w3; ++x) {
            int m = NEAR;
            for (int i = 0; i < count; ++i) {
                if ((e.m_sign[i].type & SINGULAR_MASK) == 0) {
                    continue;
                }
                const int dx = pos[i].x > x ? pos[i].x - x : x - pos[i].x;
                const int dy = pos[i].y > y ? pos[i].y - y : y - pos[i].y;
                if (dx < m && dy < m) {
                    const int d = sqri(dx * dx + dy * dy);
                    m = d < m ? d : m;
                }
            }
            nearest[static_cast<std::size_t>(y) * w3 + x] = static_cast<unsigned char>(m);
        }
    }
    return nearest;
}

// A paired walk of r steps in direction a on the response `resp`, bright or dark, from `lead`
// with the second cursor at `other`: its strength, and in `turn` the half-turn direction from
// `lead` to where it ended.
template <bool Bright>
int AtPaired(Codex& e, Point lead, Point other, unsigned char* resp, int a, int r, int& turn)
{
    e.WalkAt(lead.x, lead.y, 0, nullptr, resp);
    e.m_wx2 = other.x;
    e.m_wy2 = other.y;
    e.m_walk2 = resp + other.x + static_cast<std::ptrdiff_t>(other.y) * e.m_level[0].width;
    const int p = WalkStrength(Bright ? e.MvSynW(a, r, 1, 0) : e.MvSynI(a, r, 1, 0), r);
    turn = HalfTurn(lead.x - e.m_wx, lead.y - e.m_wy);
    return p;
}

// Channel k of the block centred on level-0 pixel (cx, cy), traced along the response `resp`
// with walks of r steps in the channel's two direction pairs: the angle and strength of the
// strongest candidate into ang and str (ties go to the later one; unchanged without one).
void AtTrace(Codex& e, int k, int r, int cx, int cy, unsigned char* resp, unsigned char& ang,
             unsigned char& str)
{
    int best = 0;
    for (int j = 0; j <= 4; j += 4) {
        const int a = (k + j) & 7;
        const int b = (a + 4) & 7;
        // 1.1 Bright and dark walks from the block centre.
        e.WalkAt(cx, cy, 0, nullptr, resp);
        e.MvLayW(a, r / 2 + 1, 0, 0);
        e.MvLayW(b, r, 1, 0);
        const Point ew = {e.m_wx, e.m_wy};
        e.WalkAt(cx, cy, 0, nullptr, resp);
        e.MvLayI(a, r / 2 + 1, 0, 0);
        e.MvLayI(b, r, 1, 0);
        const Point ei = {e.m_wx, e.m_wy};
        // 1.2 Paired walks from both ends.
        int t1 = 0;
        int t2 = 0;
        const int p1 = AtPaired<false>(e, ei, ew, resp, a, r, t1);
        const int p2 = AtPaired<true>(e, ew, ei, resp, a, r, t2);
        // 1.3 The strongest candidate.
        if (p1 >= best) {
            ang = static_cast<unsigned char>(t1);
            str = static_cast<unsigned char>(p1);
            best = p1;
        }
        if (best <= p2) {
            ang = static_cast<unsigned char>(t2);
            str = static_cast<unsigned char>(p2);
            best = p2;
        }
    }
}

// 1. Channel refinement near the first `count` singular points: each channel restarts from its
// saved copy of stage 3 and is traced again within NEAR of a point.
void AtRefine(Codex& e, int count)
{
    const CLevel& l3 = e.m_level[FLOW_LEVEL];
    const CLevel& l0 = e.m_level[0];
    const int w3 = l3.width;
    const int h3 = l3.height;
    const std::size_t n3 = l3.size;
    Point pos[16];
    for (int i = 0; i < count; ++i) {
        pos[i] = {e.m_sign[i].x / l3.scale, e.m_sign[i].y / l3.scale};
    }
    const int k3 = l3.scale / l0.scale;
    // The four channels share the distances.
    const std::vector<unsigned char> nearest = AtNearest(e, pos, count);
    for (int k = 0; k < 4; ++k) {
        unsigned char* ang = e.Layer(LY_CHANNEL_ANGLE + k, FLOW_LEVEL);
        unsigned char* str = e.Layer(LY_CHANNEL_STRENGTH + k, FLOW_LEVEL);
        if (e.GetKey(LY_SAVED_ANGLE + k, FLOW_LEVEL) >= 0) {
            std::memcpy(ang, e.Layer(LY_SAVED_ANGLE + k, FLOW_LEVEL), n3);
        }
        if (e.GetKey(LY_SAVED_STRENGTH + k, FLOW_LEVEL) >= 0) {
            std::memcpy(str, e.Layer(LY_SAVED_STRENGTH + k, FLOW_LEVEL), n3);
        }
        unsigned char* resp = e.Layer(LY_RESPONSE + k, 0);
        for (int y = 0; y < h3; ++y) {
            for (int x = 0; x < w3; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * w3 + x;
                const int m = nearest[at];
                if (m == NEAR) {
                    continue;
                }
                const int r = (k & 1) != 0 ? tabrun_2[m] : tabrun[m];
                const int cx = Codex::BlockStart(x, k3, l0.width) + k3 / 2;
                const int cy = Codex::BlockStart(y, k3, l0.height) + k3 / 2;
                AtTrace(e, k, r, cx, cy, resp, ang[at], str[at]);
            }
        }
    }
    e.m_walk2 = nullptr;
}

// 2. Class and direction marks of the singular points inside the image into the level-3 maps
// cls and dir; the points that count but lie on or outside the image border leave the list.
void AtRegi(Codex& e, unsigned char* cls, unsigned char* dir)
{
    const CLevel& l3 = e.m_level[FLOW_LEVEL];
    const CLevel& l0 = e.m_level[0];
    for (int i = 0; i < e.m_singular;) {
        const SSign& s = e.m_sign[i];
        if ((s.type & SINGULAR_MASK) == 0) {
            ++i;
            continue;
        }
        if (s.x > 0 && s.x < l0.width - 1 && s.y > 0 && s.y < l0.height - 1) {
            const std::size_t at =
                static_cast<std::size_t>(s.y / l3.scale) * l3.width + s.x / l3.scale;
            cls[at] = s.type;
            dir[at] = s.angle;
            ++i;
            continue;
        }
        for (int j = i; j + 1 < e.m_singular; ++j) {
            e.m_sign[j] = e.m_sign[j + 1];
        }
        --e.m_singular;
    }
}

// What the ring of a free pixel finds: the weighted mark count, and the type and direction of
// the last mark visited.
struct AtRing {
    int count = 0;
    int type = 0;
    int dir = 0;

    // Ring point `index` under walk cursors 0 (class) and 1 (direction): a whorl mark counts 8,
    // a loop or delta mark 1 on the first ring (index below 8); every mark is recorded.
    void AtWide(const Codex& e, int index)
    {
        const int v = *e.m_walk[0];
        if (v != 1 && v != 2 && v != 8) {
            return;
        }
        if (v == 1) {
            count += 8;
        } else if (index < 8) {
            count += 1;
        }
        type = v;
        dir = *e.m_walk[1];
    }
};

// The ring of the free pixel (x, y) counted by AtWide.
AtRing AtGrowAt(Codex& e, int x, int y, unsigned char* cls, unsigned char* dir)
{
    AtRing found;
    e.WalkAt(x, y, FLOW_LEVEL, nullptr, cls, dir);
    e.RingWalk(FLOW_LEVEL, 1, 1, [&e, &found](int, int i) { found.AtWide(e, i); });
    return found;
}

// 3. A free pixel joins a single adjacent loop or delta mark, or a single whorl mark within two
// pixels; the grown marks carry bit 7 and do not grow further. A pixel with no such mark within
// two pixels (its ring's reach) would count nothing and is passed over; the last free pixel
// still walks its ring, so that the walk ends where the scan leaves it.
void AtGrow(Codex& e, unsigned char* cls, unsigned char* dir)
{
    const CLevel& l3 = e.m_level[FLOW_LEVEL];
    const int w3 = l3.width;
    const int h3 = l3.height;
    auto growing = [](int v) { return v == 1 || v == 2 || v == 8; };
    std::vector<unsigned char> near(l3.size, 0);
    for (int y = 0; y < h3; ++y) {
        for (int x = 0; x < w3; ++x) {
            if (!growing(cls[static_cast<std::size_t>(y) * w3 + x])) {
                continue;
            }
            for (int yy = y < 2 ? 0 : y - 2; yy <= y + 2 && yy < h3; ++yy) {
                for (int xx = x < 2 ? 0 : x - 2; xx <= x + 2 && xx < w3; ++xx) {
                    near[static_cast<std::size_t>(yy) * w3 + xx] = 1;
                }
            }
        }
    }
    std::ptrdiff_t passed = -1; // the last free pixel when it was passed over
    for (int y = 0; y < h3; ++y) {
        for (int x = 0; x < w3; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w3 + x;
            if (cls[at] != 0) {
                continue;
            }
            if (near[at] == 0) {
                passed = static_cast<std::ptrdiff_t>(at);
                continue;
            }
            passed = -1;
            const AtRing grown = AtGrowAt(e, x, y, cls, dir);
            if (grown.count == 1 || grown.count == 8) {
                dir[at] = static_cast<unsigned char>(grown.dir);
                cls[at] = static_cast<unsigned char>(GROWN_BIT + grown.type);
            }
        }
    }
    if (passed >= 0) {
        AtGrowAt(e, static_cast<int>(passed % w3), static_cast<int>(passed / w3), cls, dir);
    }
    e.Resume();
}

// 4. Replication of the level-3 marks down to level `finest`, each block clipped to the level:
// the first row of a row of blocks is written cell by cell, its other rows copy that row.
void AtReplicate(Codex& e, int finest, const unsigned char* cls, const unsigned char* dir)
{
    const CLevel& l3 = e.m_level[FLOW_LEVEL];
    const int w3 = l3.width;
    const int h3 = l3.height;
    for (int v = finest; v < FLOW_LEVEL; ++v) {
        const CLevel& lv = e.m_level[v];
        const int q = l3.scale / lv.scale;
        unsigned char* cv = e.Layer(LY_SINGULAR_CLASS, v);
        unsigned char* dv = e.Layer(LY_SINGULAR_DIR, v);
        const int lw = lv.width;
        const int span = q * w3 < lw ? q * w3 : lw; // the columns the blocks cover
        for (int y = 0; y < h3 && q * y < lv.height; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * w3;
            unsigned char* c0 = cv + static_cast<std::size_t>(q * y) * lw;
            unsigned char* d0 = dv + static_cast<std::size_t>(q * y) * lw;
            for (int x = 0, xx = 0; xx < span; ++x) {
                for (int j = 0; j < q && xx < span; ++j, ++xx) {
                    c0[xx] = cls[at + x];
                    d0[xx] = dir[at + x];
                }
            }
            for (int yy = q * y + 1; yy < q * y + q && yy < lv.height; ++yy) {
                const std::size_t o = static_cast<std::size_t>(yy) * lw;
                std::memcpy(cv + o, c0, span);
                std::memcpy(dv + o, d0, span);
            }
        }
    }
}

} // namespace

void Codex::Attrac(int level)
{
    m_stage = ATTRAC_STAGE;
    OldLay(m_stage);
    m_curLevel = FLOW_LEVEL;
    const int finest = level < 0 ? 0 : level;
    const int count = m_singular < 0 ? 0 : m_singular > 16 ? 16 : m_singular;
    m_singular = count;

    // 1. Channel refinement near the singular points (normal mode only).
    if (m_quick == 0) {
        AtRefine(*this, count);
    }

    // 2. Class and direction marks.
    unsigned char* cls = Layer(LY_SINGULAR_CLASS, FLOW_LEVEL);
    unsigned char* dir = Layer(LY_SINGULAR_DIR, FLOW_LEVEL);
    std::memset(cls, 0, m_level[FLOW_LEVEL].size);
    AtRegi(*this, cls, dir);
    DesImp();

    // 3. Growth of the marks by one ring.
    AtGrow(*this, cls, dir);

    // 4. Replication down to the asked level.
    AtReplicate(*this, finest, cls, dir);

    for (int k = 0; k < 4; ++k) {
        DelLay(LY_RESPONSE + k, 0);
    }
}

} // namespace wizard73
