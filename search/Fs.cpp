// Finger selector: quality bytes of the probe and gallery prefixes, and the comparison order
// they give. Equal keys keep their position order (any order of equal keys would do).

#include "search/Fs.h"

#include "interface/ZelvanFinger.h"
#include "records/TemplateFormat.h"

#include <algorithm>

namespace accelMatch {
namespace {

// A finger offered for comparison (0: none) and its quality key.
struct Candidate {
    unsigned finger;
    int key;
};

// The order of the offered fingers: the larger quality key first.
bool compareQuality(const Candidate& a, const Candidate& b)
{
    return a.key > b.key;
}

} // namespace

int Fs::loadTemplate(unsigned n, TemplateData* td, Quality* q, int& count)
{
    // 1. Cleared before any test.
    std::fill(q, q + MAX_FINGERS, Quality{});
    // 2. Arguments.
    if (n < 1 || n > MAX_FINGERS) {
        return MA_ERR_FINGER_COUNT;
    }
    if (td == nullptr) {
        return MA_ERR_NULL;
    }
    // 3. One entry per position that holds a template.
    for (unsigned i = 0; i < n; ++i) {
        const int position = td[i].finger;
        const unsigned char* tpl = td[i].tpl;
        if (position < 1 || position > FINGER_LEFT_LITTLE || tpl == nullptr) {
            continue;
        }
        const std::uint8_t quality = tpl[TF_PREFIX_QUALITY];
        q[position - 1] = {static_cast<std::uint8_t>(position), quality,
                           tpl[TF_PREFIX_MINUTIA_COUNT], tpl[TF_PREFIX_RELIABLE_COUNT], quality};
    }
    // 4. The side's count.
    count = static_cast<int>(n);
    return 0;
}

int Fs::loadTemplate1(unsigned n, TemplateData* td)
{
    return loadTemplate(n, td, m_probe, m_probeCount);
}

int Fs::loadTemplate2(unsigned n, TemplateData* td)
{
    return loadTemplate(n, td, m_gallery, m_galleryCount);
}

unsigned Fs::getBestPairs(unsigned* out, MATCHING_MODE mode) const
{
    // 1. Nothing offered while either side is empty.
    std::fill(out, out + MAX_FINGERS, 0u);
    if (m_probeCount == 0 || m_galleryCount == 0) {
        return 0;
    }
    Candidate candidates[MAX_FINGERS];
    for (int i = 0; i < MAX_FINGERS; ++i) {
        const Quality& p = m_probe[i];
        const Quality& g = m_gallery[i];
        if (mode == MM_FINGER_MIX) {
            // 2. Probe fingers by probe quality.
            candidates[i] = {p.finger <= FINGER_LEFT_LITTLE ? p.finger : 0u, p.key};
        } else if (p.finger == g.finger) {
            // 3. Positions on both sides by the sum of both qualities.
            candidates[i] = {p.finger <= FINGER_LEFT_LITTLE ? p.finger : 0u, p.key + g.key};
        } else {
            candidates[i] = {0, 0};
        }
    }
    // 4. Best first.
    std::stable_sort(candidates, candidates + MAX_FINGERS, compareQuality);
    // 5. The filled candidates among the first min(counts).
    const int limit = std::min(m_probeCount, m_galleryCount);
    unsigned written = 0;
    for (int i = 0; i < limit && i < MAX_FINGERS; ++i) {
        if (candidates[i].finger != 0) {
            out[written++] = candidates[i].finger;
        }
    }
    return written;
}

} // namespace accelMatch
