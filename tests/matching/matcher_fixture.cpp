// Synthetic prints for the matcher tests.

#include "tests/matching/matcher_fixture.h"
#include "tests/support/matcher_view.h"

#include <gtest/gtest.h>

namespace zftest {

// Builds a plan with fixed density 80, link number 17, a 512 by 512 image and a 64 by 64 area
// whose outside mask is all zero; the links are copied as given.
RecordPlan PlanOf(const std::vector<MinutiaPoint>& minutiae,
                  const std::vector<std::vector<LinkPlan>>& links)
{
    RecordPlan plan;
    plan.density = 80;
    plan.linkno = 17;
    plan.sizeX = 512;
    plan.sizeY = 512;
    for (const MinutiaPoint& m : minutiae) {
        PointPlan p;
        p.x = m.x;
        p.y = m.y;
        p.type = static_cast<std::uint8_t>(m.type);
        p.quality = static_cast<std::uint8_t>(m.quality);
        // Folds any angle into 0..359, then halves it to fit a byte: -30 gives 330, stored as 165.
        p.angle = static_cast<std::uint8_t>(((m.angle % 360 + 360) % 360) / 2);
        plan.minutiae.push_back(p);
    }
    plan.links = links;
    plan.area.w = 64;
    plan.area.h = 64;
    plan.area.outside.assign(64 * 64, 0);
    return plan;
}

// The transition matrix is set before the matcher is made. The probe loads with true and the
// gallery with false. A failed load is only reported, and the matcher is still returned.
std::unique_ptr<accelMatch::Matcher100> LoadedMatcher(const RecordPlan& p, const RecordPlan& g)
{
    accelMatch::setDefaultTransitionMatrix();
    auto m = std::make_unique<accelMatch::Matcher100>();
    Bytes tp = BuildTemplate(p);
    Bytes tg = BuildTemplate(g);
    EXPECT_EQ(m->loadTemplate(true, tp.data(), accelMatch::FP_PLAIN, nullptr, 0, 0), 0);
    EXPECT_EQ(m->loadTemplate(false, tg.data(), accelMatch::FP_PLAIN, nullptr, 0, 0), 0);
    return m;
}

void ExpectLoadedQuadrants(accelMatch::Matcher100& m)
{
    // For each side, every ordered pair i, j is checked. Both the quadrant and rc from
    // linkQuadrant must equal getQuadrant recomputed from that side's loaded minutiae and links.
    for (const bool ofP : {true, false}) {
        const int n = peek(m).side(ofP).m_numNest;
        const ESK::Sign* minutiae = peek(m).side(ofP).m_minutiae.get();
        const ESK::Link* links = peek(m).side(ofP).m_links.get();
        int wrong = 0;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                bool flag = false;
                int rcWant = 0;
                const int want =
                    peek(m).getQuadrant(0, &minutiae[i], &links[i], j, flag, rcWant, 0);
                // Starts at 99, so a linkQuadrant that leaves rc unset shows as a mismatch.
                int rc = 99;
                const int q = peek(m).linkQuadrant(ofP, i, j, rc);
                if (q != want || rc != rcWant) {
                    ADD_FAILURE() << (ofP ? "probe " : "gallery ") << i << " -> " << j << ": " << q
                                  << "/" << rc << " for " << want << "/" << rcWant;
                    // Returning ends the whole check, so five probe mismatches leave the gallery
                    // side unchecked.
                    if (++wrong == 5) {
                        return;
                    }
                }
            }
        }
    }
}

} // namespace zftest
