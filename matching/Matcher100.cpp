// The matcher object: construction of its fixed tables, the parameter setter, and loading of
// one side from a finger template (validation, record copy, singular points, area mask,
// minutiae with their links, pair lengths and directions, nest signatures). Loading returns
// 0 or a -4xx code; construction throws MA_ERR_MEMORY.

#include "matching/Matcher100.h"

#include <cstring>
#include <new>

namespace accelMatch {
namespace {

constexpr int INITIAL_MINUTIAE = 510;
constexpr int MIN_ROTATION_LIMIT = 40;
constexpr int MAX_ROTATION_LIMIT = 180;
constexpr int MAX_IMAGE_SIDE = 4096;
constexpr int MAX_AREA_SIDE = 0xFFFF;
constexpr int WIDE_BIT = 0x40;
constexpr int HALVE_BIT = 0x80;
constexpr int QUALITY_MASK = 63;
constexpr int TYPE1_SHIFT = 5; // pixels a type-1 minutia moves against its direction

// Replaces a per-side array by one of n entries (the old one freed first); false when it
// cannot be allocated.
template <typename T> bool MaRealloc(std::unique_ptr<T[]>& p, int n)
{
    p.reset();
    p.reset(new (std::nothrow) T[n]);
    return p != nullptr;
}

} // namespace

Matcher100::Matcher100()
{
    // 1. Pair arrays of the groups (their own sets free them if a later one fails), then the
    // scratch hit lists.
    for (int k = 0; k < NUM_GROUPS; ++k) {
        m_kernelGroups[k].m_pair.alloc();
        m_expandGroups[k].m_pair.alloc();
    }
    std::memset(m_nestCompare, 0, sizeof m_nestCompare);
    for (auto& list : m_hitLists) {
        list.reset(new (std::nothrow) HitItem[MAX_NESTS]);
        if (list != nullptr) {
            for (int k = 0; k < MAX_NESTS; ++k) {
                list[k] = EMPTY_HIT_ITEM;
            }
        }
    }
    m_scratchHit.m_items = m_hitLists[0].get();
    m_scratchHit.m_maxItems = MAX_NESTS;
    for (Transition t = 0; t < NUM_CACHED_TRANSITIONS; ++t) {
        m_emptyHits[t].m_transition = t;
    }

    // 2. Parameters and the distance tolerances (filled by the first matcher only).
    setParameters(50, 0);
    fillDistTolTab();

    // 3-5. Reader, area buffers, minutia arrays.
    m_unwrap.reset(new (std::nothrow) ESK::Unwrap_keep());
    if (m_unwrap != nullptr) {
        m_unwrap->versor(ESK::ESK_ACCESS_CODE);
        m_unwrap->factor(false);
    }
    const bool ok = m_hitLists[0] != nullptr && m_hitLists[1] != nullptr &&
                    m_hitLists[2] != nullptr && m_unwrap != nullptr && allocArea() &&
                    reallocMinutiae(true, INITIAL_MINUTIAE) &&
                    reallocMinutiae(false, INITIAL_MINUTIAE);
    if (!ok) {
        throw MA_ERR_MEMORY; // the members free what was allocated
    }

    // 6. Tolerances, empty cache cells, switches.
    for (int k = 0; k < NUM_GROUPS; ++k) {
        bindGroup(&m_kernelGroups[k]);
        bindGroup(&m_expandGroups[k]);
    }
    clearNestCompareCells(MAX_NESTS, MAX_NESTS);
    m_quadrantCheck = false;
    m_replacement = false;
    m_transitionLimit = 0;
}

Matcher100::~Matcher100() = default;

void Matcher100::setParameters(int maxAngle, int speed)
{
    m_maxAngle = maxAngle < MIN_ROTATION_LIMIT
                     ? MIN_ROTATION_LIMIT
                     : (maxAngle > MAX_ROTATION_LIMIT ? MAX_ROTATION_LIMIT : maxAngle);
    // The speed tables have rows 0..3: a negative level is the full search.
    m_speed = speed < 0 ? 0 : (speed < 4 ? speed : 3);
}

void Matcher100::setDistErrorLevel(int level)
{
    ZF_ASSERT(level >= 0 && level < MAX_ERROR_LEVEL);
    m_errorLevel = level;
}

int Matcher100::getDistTol(int errorLevel, int d) const
{
    ZF_ASSERT(errorLevel >= 0 && errorLevel < MAX_ERROR_LEVEL);
    return distTol(errorLevel, d);
}

void Matcher100::bindGroup(GroupEx* g)
{
    m_probe.bindGroupSide(g->m_probe);
    m_gallery.bindGroupSide(g->m_gallery);
    g->m_distUnit = m_distUnit;
    g->m_minAngleTol = m_minAngleTol;
    g->m_minAngleTolWide = m_minAngleTolWide;
    g->m_dirTol = m_dirTolBase;
}

void Matcher100::clearNestCompareCells(int numP, int numG)
{
    // The store takes every group back. Cells beyond the cleared ones are not read before a
    // later clearing covers them. The slot maps follow the match's transition matrix.
    m_hitStore.clear();
    refreshSlotMaps();
    const auto empty = [](NestCompareResult& cell) {
        if (cell.computed != 0) { // only a computed cell holds groups
            for (HitGroup*& g : cell.groups) {
                g = nullptr;
            }
        }
        cell.bestSim = 0;
        cell.rotation = 0;
        cell.bestTransition = TR_NONE;
        cell.computed = 0;
    };
    if (m_cellsSwept) {
        // Every other cell is still empty.
        for (std::uint32_t k = 0; k < m_numTouchedCells; ++k) {
            empty(m_nestCompare[m_touchedCells[k] / MAX_NESTS][m_touchedCells[k] % MAX_NESTS]);
        }
    } else {
        for (int i = 0; i < numP; ++i) {
            for (int j = 0; j < numG; ++j) {
                empty(m_nestCompare[i][j]);
            }
        }
        m_cellsSwept = numP >= MAX_NESTS && numG >= MAX_NESTS;
    }
    m_numTouchedCells = 0;
}

bool Matcher100::allocArea()
{
    for (Side* s : {&m_probe, &m_gallery}) {
        if (s->m_ownArea == nullptr) {
            s->m_ownArea.reset(new (std::nothrow) unsigned char[MAX_AREA_CELLS]);
        }
    }
    return m_probe.m_ownArea != nullptr && m_gallery.m_ownArea != nullptr;
}

bool Matcher100::reallocMinutiae(bool isP, int n)
{
    Side& s = side(isP);
    int& capacity = s.m_capacity;
    if (n < capacity) {
        return true;
    }
    int grown = capacity;
    while (grown < n) {
        grown += MINUTIAE_CAPACITY_STEP;
    }
    bool ok = MaRealloc(s.m_minutiae, grown);
    ok = MaRealloc(s.m_links, grown) && ok;
    ok = MaRealloc(s.m_slotSets, grown) && ok;
    ok = MaRealloc(s.m_carried, grown) && ok;
    ok = MaRealloc(s.m_qualityWeight, grown) && ok;
    NestAccel* accel = s.m_accel.release();
    ok = allocNestAccel(accel, static_cast<unsigned>(grown)) != nullptr && ok;
    s.m_accel.reset(accel);
    capacity = ok ? grown : 0;
    return ok;
}

bool Matcher100::validateTemplate(const unsigned char* tpl, unsigned char& quality,
                                  unsigned short& width, unsigned short& height)
{
    const unsigned char* rec = tpl + TF_PREFIX_SIZE;
    quality = m_unwrap->qualit(rec);
    if (quality > 100) {
        return false;
    }
    width = m_unwrap->size_x(rec);
    height = m_unwrap->size_y(rec);
    if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
        return false;
    }
    const unsigned layout = m_unwrap->versor(rec);
    if (layout != 72 && layout != 73 && layout != 110 && layout != 130) {
        return false;
    }
    return m_unwrap->verify(rec) && m_unwrap->defend(rec);
}

int Matcher100::loadTemplate(bool isP, unsigned char* tpl, FP_TYPE type, unsigned char* area, int w,
                             int h)
{
    const int code = loadSide(isP, tpl, type, area, w, h);
    if (code != 0) {
        // A refused side keeps no minutiae: nothing half-loaded can be compared.
        side(isP).m_numNest = 0;
    }
    return code;
}

bool Matcher100::holdsTemplate(bool isP, const unsigned char* tpl, const unsigned char* area)
{
    const Side& s = side(isP);
    if (!s.m_holdsLoad || tpl == nullptr || area != nullptr) {
        return false;
    }
    // The lengths are read as a load reads them first: the bytes compared are those a load
    // would copy.
    const std::uint32_t total = TfFramedLength(tpl);
    return total != 0 && total == TfRead32(s.m_record + TF_PREFIX_TOTAL_LENGTH) &&
           std::memcmp(tpl, s.m_record, total) == 0;
}

void Matcher100::bindSide(bool isP)
{
    // The distance unit follows the probe's ridge density; the groups follow the side's
    // arrays, which loading may have moved.
    if (isP) {
        m_distUnit = m_probe.m_density / 8;
    }
    for (int k = 0; k < NUM_GROUPS; ++k) {
        bindGroup(&m_kernelGroups[k]);
        bindGroup(&m_expandGroups[k]);
    }
}

int Matcher100::loadSide(bool isP, unsigned char* tpl, FP_TYPE type, unsigned char* area, int w,
                         int h)
{
    Side& s = side(isP);
    // 0. The template the side holds, loaded again with the record's own mask: all that its
    // load made stands (a probe compared with many galleries in turn is decoded once). Only
    // the kind is new; the side counts as loaded anew for what is made from positions.
    if (holdsTemplate(isP, tpl, area)) {
        s.m_type = type;
        newAlignment();
        refreshSlotMaps();
        bindSide(isP);
        return 0;
    }
    s.m_holdsLoad = false;
    // Answers kept for the side's earlier load no longer hold; after 255 loads the marks are
    // cleared before they repeat.
    if (++s.m_loadStamp == 0) {
        std::memset(s.m_unreliableLinks.load, 0, sizeof s.m_unreliableLinks.load);
        s.m_areaPointsLoad = 0;
        s.m_loadStamp = 1;
    }
    try {
        // 1. Argument and kind.
        if (tpl == nullptr) {
            return MA_ERR_NULL;
        }
        const int bad = badSideCode(isP);
        s.m_type = type;

        // 2. Validation. The buffer holds the prefix's stated length and no more: a stated
        // length out of range, or a record claiming another length, is refused before any
        // byte past it is read.
        if (TfFramedLength(tpl) == 0) {
            return bad;
        }
        unsigned char quality = 0;
        unsigned short width = 0;
        unsigned short height = 0;
        if (!validateTemplate(tpl, quality, width, height)) {
            return bad;
        }
        s.m_quality = quality;
        s.m_width = width;
        s.m_height = height;

        // 3. The record copy.
        const std::uint32_t length = m_unwrap->length(tpl + TF_PREFIX_SIZE);
        if (length > MAX_RECORD_COPY - TF_PREFIX_SIZE) {
            return bad;
        }
        unsigned char* copy = s.m_record;
        std::memcpy(copy, tpl, length + TF_PREFIX_SIZE);
        unsigned char* rec = copy + TF_PREFIX_SIZE;
        s.m_density = m_unwrap->densit(rec);

        // 4-8. Singular points, area, minutiae, pair set, nest signatures.
        loadSingular(isP);
        loadArea(isP, rec, area, w, h);
        loadMinutiae(isP, copy);
        rebuildSide(isP);

        // 9. The distance unit and the groups.
        bindSide(isP);
        s.m_holdsLoad = area == nullptr;
        return 0;
    } catch (int code) {
        return code;
    } catch (...) {
        return MA_ERR_EXCEPTION;
    }
}

void Matcher100::loadSingular(bool isP)
{
    Side& s = side(isP);
    const unsigned char* rec = s.m_record + TF_PREFIX_SIZE;
    // The scratch list holds 64 points: a record announcing more is damaged.
    if (m_unwrap->idmain(rec) > MAX_SINGULAR_DECODED) {
        throw badSideCode(isP);
    }
    ESK::Sign scratch[MAX_SINGULAR_DECODED];
    const unsigned n = m_unwrap->demain(scratch, rec);
    const int kept = n < MAX_SINGULAR ? static_cast<int>(n) : MAX_SINGULAR;
    std::memcpy(s.m_singular, scratch, sizeof(ESK::Sign) * kept);
    s.m_numSingular = kept;
}

void Matcher100::loadArea(bool isP, unsigned char* record, unsigned char* area, int w, int h)
{
    const int bad = badSideCode(isP);
    Side& s = side(isP);
    unsigned char*& inUse = s.m_area;
    std::uint16_t& areaWidth = s.m_areaWidth;
    std::uint16_t& areaHeight = s.m_areaHeight;
    if (area != nullptr) {
        // A caller's mask must fit the buffers every reader of a mask assumes.
        if (w < 1 || h < 1 || w > MAX_AREA_SIDE || h > MAX_AREA_SIDE ||
            static_cast<std::int64_t>(w) * h > MAX_AREA_CELLS) {
            throw bad;
        }
        inUse = area;
        areaWidth = static_cast<std::uint16_t>(w);
        areaHeight = static_cast<std::uint16_t>(h);
        return;
    }
    unsigned char* own = s.m_ownArea.get();
    ZF_ASSERT(own);
    inUse = own;
    const unsigned v = m_unwrap->dearea(own, record);
    if (v == 0) {
        throw bad;
    }
    areaWidth = static_cast<std::uint16_t>(v & 0xFFFF);
    areaHeight = static_cast<std::uint16_t>(v >> 16);
}

void Matcher100::loadMinutiae(bool isP, unsigned char* tpl)
{
    ZF_ASSERT(m_unwrap);
    const int bad = badSideCode(isP);
    const unsigned char* rec = tpl + TF_PREFIX_SIZE;
    const unsigned n = m_unwrap->idnova(rec);
    if (n > 0xFFFF) {
        throw bad;
    }
    if (!reallocMinutiae(isP, static_cast<int>(n))) {
        throw MA_ERR_MEMORY;
    }
    Side& s = side(isP);
    ESK::Sign* minutiae = s.m_minutiae.get();
    ESK::Link* links = s.m_links.get();
    // The comparison reads the slots' codes, distances and neighbours, never their directions
    // or turns: those are left out.
    if (m_unwrap->denova(minutiae, rec) != n ||
        m_unwrap->denestSlots(links, s.m_slotSets.get(), minutiae, static_cast<unsigned short>(n),
                              rec) != n) {
        throw bad;
    }
    const int count = n < MAX_NESTS ? static_cast<int>(n) : MAX_NESTS;
    s.m_numNest = count;
    s.m_patternMask = m_unwrap->immask(rec);
    std::uint16_t* weights = s.m_qualityWeight.get();
    std::uint8_t* wide = s.m_wide;
    for (int i = 0; i < count; ++i) {
        ESK::Sign& m = minutiae[i];
        const int q = m.quality;
        weights[i] = static_cast<std::uint16_t>((q & HALVE_BIT) != 0 ? (q & QUALITY_MASK) >> 1
                                                                     : (q & QUALITY_MASK));
        wide[i] = (q & WIDE_BIT) != 0 ? 1 : 0;
        if (m.type == 1) {
            // Ridge endings sit a little back along their ridge.
            const int a = wrap180(m.angle - 180);
            m.x = static_cast<short>(m.x + round8192(TYPE1_SHIFT * cos8192(a)));
            m.y = static_cast<short>(m.y + round8192(TYPE1_SHIFT * sin8192(a)));
        }
    }
}

void Matcher100::rebuildSide(bool isP)
{
    Side& s = side(isP);
    s.m_pairSet.build(s.m_minutiae.get(), s.m_numNest);
    buildLinkTables(isP);
}

} // namespace accelMatch
