// Nest comparison and best-nest selection on small hand-made nests: hit groups and their
// similarity, what a missing or mismatched link costs, the cache and transition classes, the
// transitions open to mixed minutia types, the signature pass, the best-nest list and the
// virtual-size set, and the central-pair and direction predicates.

#include "matching/Matcher100.h"
#include "matching/WordOps.h"
#include "tests/matching/matcher_fixture.h"
#include "tests/support/fvc_sets.h"
#include "tests/support/matcher_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace accelMatch;
using zftest::LinkPlan;
using zftest::MinutiaPoint;

// Minutia 0 linked to 1, 2 and 3 (slots 0, 2, 4); 4 has no links; 5 is of type 1.
const std::vector<MinutiaPoint> kNest = {{200, 200, 0},  {240, 200, 10}, {200, 250, 20},
                                         {150, 180, 30}, {260, 260, 40}, {300, 330, 50, 1}};

std::vector<std::vector<LinkPlan>> NestLinks(std::uint8_t codeSlot0 = 1, bool withSlot4 = true)
{
    std::vector<std::vector<LinkPlan>> links(6);
    links[0] = {{0, codeSlot0, 1, 0}, {2, 2, 2, 0}};
    if (withSlot4) {
        links[0].push_back({4, 5, 3, 0});
    }
    return links;
}

// Each hit of an exact copy under transition 0 weighs 24 x 16 per unit of quality.
constexpr int kExactHit = 384;

TEST(NestComparison, ExactCopyPairsEveryLink)
{
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                   zftest::PlanOf(kNest, NestLinks()));
    m->setDistErrorLevel(2);
    peek(*m).compNestsAlt(0, 0, 0, 0);
    ASSERT_EQ(peek(*m).scratchHit().m_numItems, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(peek(*m).scratchHit().m_items[k].nP, peek(*m).scratchHit().m_items[k].nG);
        EXPECT_EQ(peek(*m).scratchHit().m_items[k].distDif, 0);
    }
    // Nothing left unexplained: the similarity is the hit evidence alone.
    EXPECT_EQ(peek(*m).scratchHit().m_sim, 3 * kExactHit);
}

TEST(NestComparison, UnmatchedLinksCost)
{
    struct Case {
        const char* name;
        std::uint8_t galleryCode;
        bool gallerySlot4;
        int hits;
        int sim;
    };
    // Two hits of weight 80 each; the probe's third neighbour (40) stays unexplained, and with
    // mismatched codes the gallery's too (40 more).
    const Case cases[] = {
        {"gallery lacks a link", 1, false, 2, 160 * 2 * kExactHit / 200},
        {"codes that never match", 5, true, 2, 160 * 2 * kExactHit / 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m =
            zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                  zftest::PlanOf(kNest, NestLinks(c.galleryCode, c.gallerySlot4)));
        m->setDistErrorLevel(2);
        peek(*m).compNestsAlt(0, 0, 0, 0);
        EXPECT_EQ(peek(*m).scratchHit().m_numItems, c.hits);
        EXPECT_EQ(peek(*m).scratchHit().m_sim, c.sim);
    }
}

TEST(NestComparison, NestWithoutLinksIsEmptyUnderEveryTransition)
{
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                   zftest::PlanOf(kNest, NestLinks()));
    for (Transition t = 0; t < TL_3; ++t) {
        peek(*m).compNestsAlt(4, 0, t, 0);
        EXPECT_EQ(peek(*m).scratchHit().m_numItems, 0) << t;
        EXPECT_EQ(peek(*m).scratchHit().m_sim, 0) << t;
    }
    unsigned short best = 9;
    const NestCompareResult* cell = peek(*m).getNestCompareResult(4, 0, 8, best);
    EXPECT_EQ(best, 0);
    EXPECT_EQ(cell->bestTransition, 0);  // the first saved transition, though empty
    ASSERT_NE(cell->groups[0], nullptr); // an empty group is cached all the same
    EXPECT_EQ(cell->groups[0]->m_numItems, 0);
    EXPECT_EQ(cell->groups[0]->m_sim, 0);
}

TEST(NestComparison, CacheAndTransitionClasses)
{
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                   zftest::PlanOf(kNest, NestLinks()));
    m->setDistErrorLevel(2);
    unsigned short best = 0;
    NestCompareResult* cell = peek(*m).getNestCompareResult(0, 0, 4, best);
    EXPECT_EQ(best, 3 * kExactHit);
    EXPECT_EQ(cell->bestTransition, 0);
    EXPECT_EQ(cell->computed, 1);
    HitGroup* cached = cell->groups[0];
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cell->groups[1], nullptr); // impossible for two type-0 minutiae
    peek(*m).getNestCompareResult(0, 0, 4, best);
    EXPECT_EQ(cell->groups[0], cached); // computed once
    short dif = -1;
    EXPECT_EQ(peek(*m).getNestCompareResult(0, 0, 13, dif), cached);
    EXPECT_EQ(dif, 4); // class 4 against class 0
    Transition t = 21;
    unsigned short sim = 0;
    EXPECT_EQ(peek(*m).getTransitionDif(0, 0, t, 24, sim), 6);
    EXPECT_EQ(sim, 3 * kExactHit);
    // Type 1 against type 0: transition 0 is closed, 1 is open.
    EXPECT_FALSE(peek(*m).isTransitionPossible(5, 0, 0));
    EXPECT_TRUE(peek(*m).isTransitionPossible(5, 0, 1));
    EXPECT_EQ(peek(*m).getNestCompareResult(5, 0, 0, dif), nullptr);
    EXPECT_NE(peek(*m).getNestCompareResult(5, 0, 1, dif), nullptr);
    // Every transition, and some outside the range, for the four pairs of types.
    for (const int np : {0, 5}) {
        for (const int ng : {0, 5}) {
            for (Transition tr = -2; tr <= MPT + 2; ++tr) {
                EXPECT_EQ(peek(*m).isTransitionPossible(static_cast<short>(np),
                                                        static_cast<short>(ng), tr),
                          isTransitionPossibleForTypes(np == 5, ng == 5, tr))
                    << np << " " << ng << " " << tr;
            }
        }
    }
    // No transition open up to the limit: none is best. Asked for a link transition, the
    // pair gets transitions 0..4 cached and is measured against the best of them.
    peek(*m).clearNestCompareCells(MAX_NESTS, MAX_NESTS);
    peek(*m).getNestCompareResult(5, 1, 0, best);
    EXPECT_EQ(peek(*m).nestCompare()[5][1].bestTransition, TR_NONE);
    EXPECT_EQ(peek(*m).getTransitionDif(5, 1, t, 24, sim), 6 - 1);
    EXPECT_EQ(peek(*m).nestCompare()[5][1].bestTransition, 1);
}

TEST(NestComparison, FinalComparisonCountsUnexplainedNeighboursOnce)
{
    // Neighbours 1 and 2 pair within the group; neighbour 3 is in the group on neither side
    // and weighs against the similarity, less when the probe's is excluded. Every mark is
    // clear afterwards, so that a repeated comparison gives the same answer.
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                   zftest::PlanOf(kNest, NestLinks()));
    m->setDistErrorLevel(2);
    peek(*m).curGroup() = &peek(*m).kernelGroups()[0];
    peek(*m).curGroup()->reset();
    peek(*m).curGroup()->add(0, 0, 0);
    peek(*m).curGroup()->add(1, 1, 0);
    peek(*m).curGroup()->add(2, 2, 0);
    int sims[2] = {};
    for (int excluded = 0; excluded < 2; ++excluded) {
        peek(*m).work().m_probe.m_exclude[3] = static_cast<std::uint8_t>(excluded);
        for (int round = 0; round < 2; ++round) {
            peek(*m).compNestsFinal(0, 0, 0, 0);
            EXPECT_EQ(peek(*m).scratchHit().m_numItems, 2);
            if (round == 0) {
                sims[excluded] = peek(*m).scratchHit().m_sim;
            }
            EXPECT_EQ(peek(*m).scratchHit().m_sim, sims[excluded]);
            for (int i = 0; i < MAX_NESTS; ++i) {
                ASSERT_EQ(peek(*m).work().m_probe.m_notHit[i].notHit +
                              peek(*m).work().m_probe.m_notHit[i].sameDir,
                          0)
                    << i;
                ASSERT_EQ(peek(*m).work().m_gallery.m_notHit[i].notHit +
                              peek(*m).work().m_gallery.m_notHit[i].sameDir,
                          0)
                    << i;
            }
        }
    }
    EXPECT_GT(sims[0], 0);
    EXPECT_LT(sims[0], sims[1]);
}

TEST(NestComparison, FinalComparisonFollowsTheGroupsPairs)
{
    // One matcher compares nest 0 against a group changed in place between the comparisons
    // (a partner moved, a pair dropped, the first pairs back): each answer is that of a
    // matcher seeing the group for the first time, also with the tables made beforehand.
    const std::vector<std::vector<std::pair<int, int>>> groups = {{{0, 0}, {1, 1}, {2, 2}},
                                                                  {{0, 0}, {1, 1}, {2, 3}},
                                                                  {{0, 0}, {1, 1}},
                                                                  {{0, 0}, {1, 1}, {2, 2}}};
    const auto load = [] {
        auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                       zftest::PlanOf(kNest, NestLinks()));
        m->setDistErrorLevel(2);
        peek(*m).curGroup() = &peek(*m).kernelGroups()[0];
        peek(*m).curGroup()->reset();
        return m;
    };
    auto kept = load();
    int counts[4] = {};
    for (std::size_t v = 0; v < groups.size(); ++v) {
        SCOPED_TRACE(v);
        auto fresh = load();
        for (Matcher100* m : {kept.get(), fresh.get()}) {
            GroupEx& g = *peek(*m).curGroup();
            g.m_pair.m_numItems = 0;
            for (const auto& p : groups[v]) {
                g.add(p.first, p.second, 0);
            }
        }
        peek(*kept).compNestsFinal(0, 0, 0, 0);
        const HitGroup k = peek(*kept).scratchHit();
        peek(*fresh).compNestsFinal(0, 0, 0, 0);
        EXPECT_EQ(k.m_numItems, peek(*fresh).scratchHit().m_numItems);
        EXPECT_EQ(k.m_sim, peek(*fresh).scratchHit().m_sim);
        counts[v] = k.m_numItems;
        // The score's way: the tables made once for the group, then the comparison.
        peek(*kept).makeFinalPartners();
        peek(*kept).compNestsFinalMade(0, 0, 0);
        EXPECT_EQ(k.m_numItems, peek(*kept).scratchHit().m_numItems);
        EXPECT_EQ(k.m_sim, peek(*kept).scratchHit().m_sim);
    }
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(counts[1], 1);
}

TEST(NestComparison, ClearingEmptiesEveryWrittenCell)
{
    // Once all cells were emptied, a clearing empties only the cells written since: those
    // with a rotation, and those computed with a rotation of 0 (nests of equal angles), even
    // beyond the rectangle it is given.
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                   zftest::PlanOf(kNest, NestLinks()));
    m->setDistErrorLevel(2);
    const int cells[][2] = {{0, 0}, {1, 0}, {5, 5}, {3, 1}};
    for (int round = 0; round < 2; ++round) {
        unsigned short best = 0;
        for (const auto& c : cells) {
            peek(*m).getNestCompareResult(c[0], c[1], 4, best);
        }
        EXPECT_EQ(peek(*m).nestCompare()[0][0].rotation, 0);
        EXPECT_EQ(peek(*m).nestCompare()[0][0].computed, 1);
        peek(*m).clearNestCompareCells(1, 1);
        for (const auto& c : cells) {
            const NestCompareResult& cell = peek(*m).nestCompare()[c[0]][c[1]];
            EXPECT_EQ(cell.rotation, 0);
            EXPECT_EQ(cell.computed, 0);
            EXPECT_EQ(cell.bestSim, 0);
            EXPECT_EQ(cell.bestTransition, TR_NONE);
            for (const HitGroup* g : cell.groups) {
                EXPECT_EQ(g, nullptr);
            }
        }
    }
}

TEST(NestComparison, HitGroupStoreKeepsGroupsApartAndReusesBlocks)
{
    // Enough groups of every size to fill several blocks of each kind; each group's items
    // are written whole and must all survive the later groups.
    HitGroupStore store;
    std::vector<HitGroup*> groups;
    for (unsigned k = 0; k < 1500; ++k) {
        const unsigned count = (k * 37) % (MAX_NESTS + 1);
        HitGroup* g = store.take(count);
        ASSERT_EQ(g->m_maxItems, count);
        EXPECT_EQ(g->m_numItems, 0);
        for (unsigned i = 0; i < count; ++i) {
            g->m_items[i] = HitItem{static_cast<short>(k), static_cast<short>(i), 0, 0, 0, 0, 0};
        }
        groups.push_back(g);
    }
    for (unsigned k = 0; k < groups.size(); ++k) {
        for (unsigned i = 0; i < groups[k]->m_maxItems; ++i) {
            ASSERT_EQ(groups[k]->m_items[i].nP, static_cast<short>(k));
            ASSERT_EQ(groups[k]->m_items[i].nG, static_cast<short>(i));
        }
    }
    store.clear();
    HitGroup* again = store.take(3);
    EXPECT_EQ(again, groups[0]);
    EXPECT_EQ(again->m_items, groups[0]->m_items);
}

TEST(NestSelection, SignaturePassAndBestNests)
{
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                   zftest::PlanOf(kNest, NestLinks()));
    m->setDistErrorLevel(2);
    peek(*m).transitionLimit() = 4;
    EXPECT_EQ(peek(*m).compareAllNestAccel(), 36);
    unsigned total = 0;
    for (unsigned c : peek(*m).accelHistogram()) {
        total += c;
    }
    EXPECT_EQ(total, 36u); // every pair lies within the rotation limit of 50 + 50
    EXPECT_GT(peek(*m).accelSim()[0][0], 0);
    peek(*m).compareBestNests(1);
    ASSERT_GE(peek(*m).numBestNests(), 1u);
    EXPECT_EQ(peek(*m).bestNests()[0].np, 0);
    EXPECT_EQ(peek(*m).bestNests()[0].ng, 0);
    EXPECT_EQ(peek(*m).bestNests()[0].sim, 3 * kExactHit);
    peek(*m).chooseBestNests(200, 0);
    ASSERT_GE(peek(*m).nestVirtSizeSet().m_numItems, 1u);
    EXPECT_EQ(peek(*m).nestVirtSizeSet().items[0].size, 4); // three hits and the pair itself

    // A pair with no open transition enters with size 0 only when the minimum is 0.
    peek(*m).clearNestCompareCells(MAX_NESTS, MAX_NESTS);
    peek(*m).transitionLimit() = 0;
    const std::uint8_t np[] = {0, 5};
    const std::uint8_t ng[] = {0, 0};
    peek(*m).compareNestsFromAccelMatch(np, ng, 2);
    ASSERT_EQ(peek(*m).numBestNests(), 2u);
    peek(*m).chooseBestNests(2, 0);
    EXPECT_EQ(peek(*m).nestVirtSizeSet().m_numItems, 2u);
    EXPECT_EQ(peek(*m).nestVirtSizeSet().items[1].size, 0);
    peek(*m).chooseBestNests(2, 1);
    EXPECT_EQ(peek(*m).nestVirtSizeSet().m_numItems, 1u);

    // A caller's pair naming a minutia the side does not have is left out.
    const std::uint8_t farP[] = {0, 200};
    const std::uint8_t farG[] = {0, 1};
    peek(*m).compareNestsFromAccelMatch(farP, farG, 2);
    EXPECT_EQ(peek(*m).numBestNests(), 1u);
}

TEST(NestSelection, SignaturePassesOverwriteTheSimilaritiesOfAnEarlierMatch)
{
    // A match no longer clears the similarities: each pass writes every cell of the loaded
    // sides, 0 for the pairs it leaves out (beyond the rotation limit, not compatible with the
    // central pair, or none at all for a caller's list). Cells left at 255 by an earlier match
    // (no similarity reaches it) must read as on a matcher that never held them.
    std::vector<MinutiaPoint> points;
    for (int k = 0; k < 37; ++k) {
        points.push_back({20 + 19 * (k % 25), 30 + 43 * (k / 25), (9 * k) % 360});
    }
    static const std::uint8_t listP[] = {0, 3};
    static const std::uint8_t listG[] = {1, 3};
    const std::pair<const char*, void (*)(Matcher100&)> passes[] = {
        {"all pairs within the rotation limit",
         [](Matcher100& m) { peek(m).compareAllNestAccel(); }},
        {"pairs compatible with a central pair",
         [](Matcher100& m) { peek(m).compareSuitableAccelerators(2, 2); }},
        {"a caller's list",
         [](Matcher100& m) { peek(m).compareNestsFromAccelMatch(listP, listG, 2); }},
    };
    for (const auto& [name, pass] : passes) {
        SCOPED_TRACE(name);
        auto clean = zftest::LoadedMatcher(zftest::PlanOf(points), zftest::PlanOf(points));
        auto reused = zftest::LoadedMatcher(zftest::PlanOf(points), zftest::PlanOf(points));
        for (auto* m : {clean.get(), reused.get()}) {
            m->setDistErrorLevel(2);
            peek(*m).transitionLimit() = 0;
        }
        std::memset(peek(*reused).accelSim(), 255, sizeof(std::uint8_t) * MAX_NESTS * MAX_NESTS);
        peek(*reused).clearNestCompareCells(MAX_NESTS, MAX_NESTS);
        pass(*clean);
        pass(*reused);
        int zeros = 0;
        for (int np = 0; np < 37; ++np) {
            for (int ng = 0; ng < 37; ++ng) {
                ASSERT_EQ(peek(*reused).accelSim()[np][ng], peek(*clean).accelSim()[np][ng])
                    << np << " " << ng;
                zeros += peek(*clean).accelSim()[np][ng] == 0 ? 1 : 0;
            }
        }
        EXPECT_GT(zeros, 0); // the pass left pairs out
    }
}

TEST(NestSelection, BestNestsAreThePairsReachingTheThreshold)
{
    // Rows scanned 16 similarities at a time with a tail read as one more step (37 nests), or
    // four at a time in 32-bit words where there is no SSE2, and rows whose tail would pass
    // the end of the row and is read pair by pair (250 nests): every pair at or above the
    // threshold is compared (and, with no similarity floor, listed), no other. The thresholds
    // and similarities reach both ends of their range, where a word's bytes could carry.
    for (const int count : {37, 250}) {
        SCOPED_TRACE(count);
        std::vector<MinutiaPoint> points;
        for (int k = 0; k < count; ++k) {
            points.push_back({20 + 19 * (k % 25), 30 + 43 * (k / 25), (9 * k) % 360});
        }
        auto m = zftest::LoadedMatcher(zftest::PlanOf(points), zftest::PlanOf(points));
        ASSERT_EQ(peek(*m).gallery().m_numNest, count);
        m->setDistErrorLevel(2);
        peek(*m).transitionLimit() = 4;
        peek(*m).speedRow()[3] = -1;
        const auto simOf = [count](int np, int ng) {
            if ((np + ng) % 7 == 0) {
                return static_cast<std::uint8_t>(MAX_NEST_ACCEL_SIM);
            }
            if ((np + 2 * ng) % 11 == 0) {
                return static_cast<std::uint8_t>(MAX_NEST_ACCEL_SIM - 1);
            }
            return static_cast<std::uint8_t>((np * 5 + ng * 3) % 10 + (ng == count - 1 ? 7 : 0));
        };
        for (int np = 0; np < peek(*m).probe().m_numNest; ++np) {
            for (int ng = 0; ng < peek(*m).gallery().m_numNest; ++ng) {
                peek(*m).accelSim()[np][ng] = simOf(np, ng);
            }
            // Entries past the last nest are never read as pairs.
            for (int ng = peek(*m).gallery().m_numNest; ng < MAX_NESTS; ++ng) {
                peek(*m).accelSim()[np][ng] = 255;
            }
        }
        for (const std::uint8_t threshold : {1, 7, 127, 128}) {
            SCOPED_TRACE(static_cast<int>(threshold));
            std::vector<int> want;
            for (int np = 0; np < peek(*m).probe().m_numNest; ++np) {
                for (int ng = 0; ng < peek(*m).gallery().m_numNest; ++ng) {
                    if (simOf(np, ng) >= threshold) {
                        want.push_back(np * 256 + ng);
                    }
                }
            }
            peek(*m).compareBestNests(threshold);
            std::vector<int> got;
            for (std::uint32_t k = 0; k < peek(*m).numBestNests(); ++k) {
                got.push_back(peek(*m).bestNests()[k].np * 256 + peek(*m).bestNests()[k].ng);
            }
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want);
        }
    }
}

TEST(NestSelection, BestNestsOfRealPrintsAreThoseOfTheirPairsComparedOneByOne)
{
    // Two real prints, with minutiae of both types: the best-nest pass leaves every cell as
    // getNestCompareResult does when asked for the same pairs in the same order (a comparison
    // reads the cells compared before it), and lists the similarities it leaves.
    const zftest::Template& p = zftest::FvcSetTemplate("fvc2002_db1_b", 101, 1);
    const zftest::Template& g = zftest::FvcSetTemplate("fvc2002_db1_b", 101, 2);
    if (p.empty() || g.empty()) {
        GTEST_SKIP() << "shared FVC2002 data absent";
    }
    setDefaultTransitionMatrix();
    const auto load = [&p, &g] {
        auto m = std::make_unique<Matcher100>();
        m->setParameters(180, 0);
        zftest::Template copyP = p;
        zftest::Template copyG = g;
        EXPECT_EQ(m->loadTemplate(true, copyP.data(), FP_PLAIN, nullptr, 0, 0), 0);
        EXPECT_EQ(m->loadTemplate(false, copyG.data(), FP_PLAIN, nullptr, 0, 0), 0);
        peek(*m).transitionLimit() = 4;
        peek(*m).speedRow()[3] = -1;
        peek(*m).compareAllNestAccel();
        return m;
    };
    for (const int minCount : {60, 250}) {
        SCOPED_TRACE(minCount);
        auto listed = load();
        auto single = load();
        int types[2] = {};
        for (int i = 0; i < peek(*listed).probe().m_numNest; ++i) {
            ++types[peek(*listed).probe().m_minutiae[i].type == 1 ? 1 : 0];
        }
        ASSERT_GT(types[0], 0);
        ASSERT_GT(types[1], 0);
        const std::uint8_t threshold =
            peek(*listed).getSimThreshold(minCount, peek(*listed).accelHistogram());
        peek(*listed).compareBestNests(threshold);
        std::vector<std::vector<int>> want;
        for (int np = 0; np < peek(*single).probe().m_numNest; ++np) {
            for (int ng = 0; ng < peek(*single).gallery().m_numNest; ++ng) {
                if (peek(*single).accelSim()[np][ng] >= threshold) {
                    unsigned short best = 0;
                    peek(*single).getNestCompareResult(np, ng, 4, best);
                    want.push_back({np, ng, best});
                }
            }
        }
        std::vector<std::vector<int>> got;
        for (std::uint32_t k = 0; k < peek(*listed).numBestNests(); ++k) {
            const BestNest& b = peek(*listed).bestNests()[k];
            got.push_back({b.np, b.ng, b.sim});
        }
        std::sort(got.begin(), got.end());
        EXPECT_GE(got.size(), static_cast<std::size_t>(minCount));
        EXPECT_EQ(got, want);
        int differing = 0;
        for (int np = 0; np < peek(*single).probe().m_numNest; ++np) {
            for (int ng = 0; ng < peek(*single).gallery().m_numNest; ++ng) {
                const NestCompareResult& a = peek(*listed).nestCompare()[np][ng];
                const NestCompareResult& b = peek(*single).nestCompare()[np][ng];
                bool same = a.bestSim == b.bestSim && a.rotation == b.rotation &&
                            a.bestTransition == b.bestTransition && a.computed == b.computed;
                for (int t = 0; t < NUM_CACHED_TRANSITIONS; ++t) {
                    same = same && (a.groups[t] == nullptr) == (b.groups[t] == nullptr) &&
                           (a.groups[t] == nullptr || a.groups[t]->m_sim == b.groups[t]->m_sim);
                }
                differing += same ? 0 : 1;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(NestSelection, SharedBitCountAgreesWithEveryForm)
{
    // The count of the build (SSE2 on x86), the portable one, the one by 64-bit words (the
    // signature pass's where the processor has POPCNT) and the one by the bytes set in both
    // (the pass's elsewhere) against bit-by-bit counting, on edge patterns (bits at every byte
    // and word boundary), pseudo-random ones and sparse ones like real signatures (about one
    // byte in four set).
    const auto naive = [](const NestAccel& a, const NestAccel& b) {
        unsigned n = 0;
        for (int k = 0; k < 256; ++k) {
            n += (a.bits[k / 8] >> (k % 8)) & (b.bits[k / 8] >> (k % 8)) & 1u;
        }
        return n;
    };
    std::vector<NestAccel> patterns(4);
    std::memset(patterns[0].bits, 0, 32);
    std::memset(patterns[1].bits, 0xFF, 32);
    for (int k = 0; k < 32; ++k) {
        patterns[2].bits[k] = k % 2 == 0 ? 0x81 : 0x7E;
        patterns[3].bits[k] = static_cast<std::uint8_t>(0x80 >> (k % 8));
    }
    std::uint32_t state = 12345;
    for (int p = 0; p < 60; ++p) {
        NestAccel a;
        for (std::uint8_t& byte : a.bits) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        patterns.push_back(a);
    }
    for (int p = 0; p < 60; ++p) {
        NestAccel a;
        for (std::uint8_t& byte : a.bits) {
            state = state * 1664525u + 1013904223u;
            byte = (state >> 8) % 4 == 0 ? static_cast<std::uint8_t>(state >> 24) : 0;
        }
        patterns.push_back(a);
    }
    for (const NestAccel& a : patterns) {
        std::uint32_t nonZero = 0;
        for (int k = 0; k < 32; ++k) {
            nonZero |= static_cast<std::uint32_t>(a.bits[k] != 0) << k;
        }
        ASSERT_EQ(nestAccelNonZeroBytes(a), nonZero);
        for (const NestAccel& b : patterns) {
            const unsigned want = naive(a, b);
            ASSERT_EQ(compNestAccelPortable(a, b), want);
            ASSERT_EQ(compNestAccel(a, b), want);
            ASSERT_EQ(compNestAccelWords(a, b), want);
            ASSERT_EQ(compNestAccelLanes(a, b), want);
            ASSERT_EQ(compNestAccelBytes(a, nestAccelNonZeroBytes(a), b, nestAccelNonZeroBytes(b)),
                      want);
        }
    }
}

TEST(WordOps, ThirtyTwoBitFormsGiveTheSameResults)
{
    // The forms of 32-bit targets against the 64-bit operations, at the edges where a value
    // stops fitting 32 bits (the 32-bit form must then fall back) and inside them.
    const std::pair<std::uint64_t, int> bits[] = {{1, 0},
                                                  {std::uint64_t{1} << 31, 31},
                                                  {std::uint64_t{1} << 32, 32},
                                                  {std::uint64_t{1} << 63, 63},
                                                  {0xFFFF000000000000u, 48},
                                                  {0x8000000100000000u, 32},
                                                  {0x0000000280000000u, 31}};
    for (const auto& [x, want] : bits) {
        EXPECT_EQ(lowestBit64<true>(x), want) << x;
        EXPECT_EQ(lowestBit64<false>(x), want) << x;
    }
    // Every set bit once, lowest first, on both sides of the word boundary.
    for (const std::uint64_t x : {std::uint64_t{0}, std::uint64_t{1}, 0x8000000180000001u,
                                  0xFFFFFFFFFFFFFFFFu, 0x0000000700000000u, 0x00000007FFFFFFFEu}) {
        std::vector<int> want;
        for (int k = 0; k < 64; ++k) {
            if (((x >> k) & 1u) != 0) {
                want.push_back(k);
            }
        }
        std::vector<int> words32;
        std::vector<int> words64;
        forEachBit64<true>(x, [&](int k) { words32.push_back(k); });
        forEachBit64<false>(x, [&](int k) { words64.push_back(k); });
        EXPECT_EQ(words32, want) << x;
        EXPECT_EQ(words64, want) << x;
    }
    const std::int64_t big = std::int64_t{1} << 40;
    const std::int64_t quotients[][3] = {
        {7, 2, 3},
        {-7, 2, -3},
        {INT32_MAX, 1, INT32_MAX},
        {std::int64_t{INT32_MAX} + 1, 2, std::int64_t{1} << 30},
        {INT32_MIN, 1, INT32_MIN},
        {std::int64_t{INT32_MIN} - 1, 3, (std::int64_t{INT32_MIN} - 1) / 3},
        {-big, 7, -big / 7},
        {5, std::int64_t{1} << 33, 0},
        {big, std::int64_t{1} << 33, 128},
    };
    for (const auto& q : quotients) {
        EXPECT_EQ(divide64<true>(q[0], q[1]), q[2]) << q[0] << " / " << q[1];
        EXPECT_EQ(divide64<false>(q[0], q[1]), q[2]) << q[0] << " / " << q[1];
    }
    // 32-bit quotients in double precision: next to every multiple of large and small
    // divisors of either sign, up to the ends of the range, where rounding would first
    // carry a quotient over an integer.
    const std::int32_t divisors[] = {1,     2,     3,     7,     40,      255,           256,
                                     25600, 46341, 65535, 65536, 1 << 30, INT32_MAX - 1, INT32_MAX};
    for (const std::int32_t b : divisors) {
        for (const std::int32_t d : {b, -b}) {
            for (const std::int64_t k :
                 {std::int64_t{0}, std::int64_t{1}, std::int64_t{2},
                  INT32_MAX / std::int64_t{b} - 1, INT32_MAX / std::int64_t{b}}) {
                for (const std::int64_t e : {-1, 0, 1}) {
                    for (const std::int64_t a : {k * b + e, -(k * b + e)}) {
                        if (a < INT32_MIN || a > INT32_MAX || (a == INT32_MIN && d == -1)) {
                            continue;
                        }
                        const auto a32 = static_cast<std::int32_t>(a);
                        ASSERT_EQ(divide32<true>(a32, d), a32 / d) << a << " / " << d;
                        ASSERT_EQ(divide32<false>(a32, d), a32 / d) << a << " / " << d;
                    }
                }
            }
        }
    }
    EXPECT_EQ(divide32<true>(INT32_MIN, 1), INT32_MIN);
    EXPECT_EQ(divide32<true>(INT32_MIN, INT32_MAX), -1);
    EXPECT_EQ(divide32<true>(INT32_MAX - 1, INT32_MAX), 0);
    const std::uint32_t unsignedQuotients[][2] = {
        {UINT32_MAX, 1},          {UINT32_MAX, 3},
        {UINT32_MAX, UINT32_MAX}, {UINT32_MAX - 1, UINT32_MAX},
        {UINT32_MAX, 65536},      {0x80000000u, 7},
        {128 * 1000 + 999, 1000}, {129, 130}};
    for (const auto& q : unsignedQuotients) {
        EXPECT_EQ(divideUnsigned32<true>(q[0], q[1]), q[0] / q[1]) << q[0] << " / " << q[1];
        EXPECT_EQ(divideUnsigned32<false>(q[0], q[1]), q[0] / q[1]) << q[0] << " / " << q[1];
    }
    const std::pair<std::uint64_t, std::uint32_t> wideUnsigned[] = {
        {UINT32_MAX, 7},
        {std::uint64_t{UINT32_MAX} + 1, 7},
        {(std::uint64_t{1} << 35) - 32, 24},
        {UINT64_MAX, UINT32_MAX},
        {0, 1}};
    for (const auto& [a, b] : wideUnsigned) {
        EXPECT_EQ(divideUnsigned64<true>(a, b), a / b) << a << " / " << b;
        EXPECT_EQ(divideUnsigned64<false>(a, b), a / b) << a << " / " << b;
    }
    // Conversions: exact inside 24 bits, rounded to nearest (ties to even) beyond, at both
    // edges of 32 bits and past them.
    const std::int64_t converted[] = {0,
                                      -1,
                                      (std::int64_t{1} << 24) + 1,
                                      (std::int64_t{1} << 24) + 3,
                                      INT32_MAX,
                                      INT32_MIN,
                                      std::int64_t{INT32_MAX} + 1,
                                      std::int64_t{INT32_MIN} - 1,
                                      std::int64_t{65535} * 65535 * 2,
                                      -(std::int64_t{1} << 40) - 1};
    for (const std::int64_t x : converted) {
        const auto want = static_cast<float>(x);
        EXPECT_EQ(floatOf64<true>(x), want) << x;
        EXPECT_EQ(floatOf64<false>(x), want) << x;
    }
    EXPECT_EQ(floatOf64<true>((std::int64_t{1} << 24) + 1), 16777216.0f);
    EXPECT_EQ(floatOf64<true>((std::int64_t{1} << 24) + 3), 16777220.0f);
    EXPECT_EQ(floatOf64<true>(INT32_MAX), 2147483648.0f);
    // The same values (and the 53-bit edge of double precision) converted to double, and
    // back by truncation, next to the ends of 32 bits where the 32-bit form stops.
    const std::int64_t big53 = std::int64_t{1} << 53;
    std::vector<std::int64_t> toDouble(std::begin(converted), std::end(converted));
    toDouble.insert(toDouble.end(), {big53 + 1, big53 + 3, -big53 - 1, INT64_MAX, INT64_MIN,
                                     std::int64_t{0x7FFFFFFF00000001}, -0x7FFFFFFF00000001});
    for (const std::int64_t x : toDouble) {
        EXPECT_EQ(doubleOf64<true>(x), static_cast<double>(x)) << x;
        EXPECT_EQ(doubleOf64<false>(x), static_cast<double>(x)) << x;
    }
    EXPECT_EQ(doubleOf64<true>(big53 + 1), 9007199254740992.0);
    EXPECT_EQ(doubleOf64<true>(big53 + 3), 9007199254740996.0);
    const double truncated[] = {0.0,           -0.0,         0.99,           -0.99,
                                2147483647.99, 2147483648.0, -2147483648.99, -2147483649.0,
                                -2147483648.0, 1e15 + 0.5,   -1e15 - 0.5,    123456.75};
    for (const double d : truncated) {
        EXPECT_EQ(truncate64<true>(d), static_cast<std::int64_t>(d)) << d;
        EXPECT_EQ(truncate64<false>(d), static_cast<std::int64_t>(d)) << d;
    }
    EXPECT_EQ(truncate64<true>(2147483647.99), INT32_MAX);
    EXPECT_EQ(truncate64<true>(2147483648.0), std::int64_t{INT32_MAX} + 1);
    EXPECT_EQ(truncate64<true>(-2147483648.99), INT32_MIN);
    // Hits: every factor at most 256 (the 32-bit form), and a factor above it (a negative
    // difference), up to the largest weight and factors.
    const int hits[][4] = {{131070, 256, 256, 256}, {1000, 0, 256, 256},
                           {12345, 200, 150, 100},  {777, 1, 1, 1},
                           {1000, 257, 256, 256},   {131070, 65535, 65535, 65535}};
    for (const auto& h : hits) {
        const auto want = static_cast<std::int64_t>(
            h[0] * std::sqrt(static_cast<double>(static_cast<std::int64_t>(h[3]) * h[2] * h[1])) /
            256.0);
        EXPECT_EQ(hitEvidence<true>(h[0], h[1], h[2], h[3]), want) << h[0] << " " << h[1];
        EXPECT_EQ(hitEvidence<false>(h[0], h[1], h[2], h[3]), want) << h[0] << " " << h[1];
    }
    EXPECT_EQ(hitEvidence<true>(131070, 256, 256, 256), 2097120);
    // Turns by every amount, against bit-by-bit turning.
    for (const std::uint64_t x :
         {std::uint64_t{1}, 0x8000000000000001u, 0x00000007FFFFFFFFu, 0x0123456789ABCDEFu}) {
        for (unsigned n = 0; n < 64; ++n) {
            std::uint64_t want = 0;
            for (unsigned b = 0; b < 64; ++b) {
                want |= ((x >> b) & 1u) << ((b + n) % 64);
            }
            ASSERT_EQ(rotateLeft64<true>(x, n), want) << x << " " << n;
            ASSERT_EQ(rotateLeft64<false>(x, n), want) << x << " " << n;
        }
    }
}

TEST(NestSelection, EmptyGalleryHasNoPairs)
{
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()), zftest::PlanOf({}));
    EXPECT_EQ(peek(*m).gallery().m_numNest, 0);
    EXPECT_EQ(peek(*m).compareAllNestAccel(), 0);
    for (unsigned c : peek(*m).accelHistogram()) {
        EXPECT_EQ(c, 0u);
    }
}

TEST(NestPredicates, QuadrantOfANeighbour)
{
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest, NestLinks()),
                                   zftest::PlanOf(kNest, NestLinks()));
    bool flag = false;
    int rc = 99;
    EXPECT_EQ(peek(*m).getQuadrant(0, &peek(*m).probe().m_minutiae[0], &peek(*m).probe().m_links[0],
                                   1, flag, rc, 0),
              1);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(peek(*m).getQuadrant(0, &peek(*m).probe().m_minutiae[0], &peek(*m).probe().m_links[0],
                                   2, flag, rc, 0),
              0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(peek(*m).getQuadrant(0, &peek(*m).probe().m_minutiae[0], &peek(*m).probe().m_links[0],
                                   4, flag, rc, 0),
              -1);
}

TEST(NestPredicates, QuadrantsKeptAtLoading)
{
    // Neighbour 1 in two slots of quadrant 1; neighbour 3 in quadrants 2 and 3 (a conflict,
    // with the ridge count of the second slot) and then in quadrant 0, which must not undo it.
    std::vector<std::vector<LinkPlan>> links(6);
    links[0] = {{0, 1, 1, 0}, {2, 2, 2, 0}, {4, 5, 1, 0}, {5, 1, 3, 0}, {6, 2, 3, 0}, {7, 6, 3, 0}};
    links[5] = {{0, 1, 0, 0}, {3, 2, 0, 0}};
    auto m =
        zftest::LoadedMatcher(zftest::PlanOf(kNest, links), zftest::PlanOf(kNest, NestLinks()));
    zftest::ExpectLoadedQuadrants(*m);
    int rc = 0;
    EXPECT_EQ(peek(*m).linkQuadrant(true, 0, 3, rc), -1);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(peek(*m).linkQuadrant(true, 0, 1, rc), 1);
    EXPECT_EQ(peek(*m).linkQuadrant(true, 0, 4, rc), -1);
    EXPECT_EQ(rc, 0);
}

TEST(NestPredicates, RightAndLeftLinkLimitsFollowTheirDefinition)
{
    // Pseudo-random link lists (fixed seed) of every length, sparse and dense, against the
    // definition: the last right-hand (and other) slot from 1 on with a probe link, the same
    // for the gallery slot each probe slot maps to, and the smaller of the two.
    setDefaultTransitionMatrix();
    auto m = std::make_unique<Matcher100>();
    std::uint32_t state = 777;
    const auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 16) % n;
    };
    int cases = 0;
    for (int round = 0; round < 400; ++round) {
        ESK::Link links[2] = {};
        for (ESK::Link& l : links) {
            l.count = static_cast<std::uint8_t>(next(ESK::ESK_LINK_SLOTS + 1));
            const std::uint32_t fill = 1 + next(4); // one slot in fill has a link
            for (int k = 0; k < l.count; ++k) {
                l.slot[k].code = static_cast<std::uint8_t>(next(fill) == 0 ? next(24) : 0);
            }
        }
        for (int type = 0; type < 2; ++type) {
            for (Transition t = 0; t < TL_3; ++t) {
                SCOPED_TRACE(testing::Message() << round << " " << type << " " << t);
                int want[2][2] = {}; // [right, left][probe, gallery]
                for (int k = 1; k < std::min<int>(links[0].count, ESK::ESK_LINK_SLOTS); ++k) {
                    const int side = isRightLink[type][k] != 0 ? 0 : 1;
                    if (links[0].slot[k].code != 0) {
                        want[side][0] = k;
                    }
                    const int gs = TransitionMatrix[t][k];
                    if (gs >= 0 && gs < links[1].count && (links[1].slot[gs].code & 15) != 0) {
                        want[side][1] = k;
                    }
                }
                int right = -1;
                int left = -1;
                peek(*m).getMaxRightAndLeftLink(static_cast<std::uint8_t>(type), &links[0],
                                                &links[1], t, right, left);
                EXPECT_EQ(right, std::min(want[0][0], want[0][1]));
                EXPECT_EQ(left, std::min(want[1][0], want[1][1]));
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 400 * 2 * TL_3);
}

TEST(NestPredicates, CentralPairAndDirections)
{
    // G is P turned by 30 degrees about minutia 0.
    std::vector<MinutiaPoint> turned = kNest;
    for (MinutiaPoint& s : turned) {
        const double a = 30 * 3.14159265358979 / 180;
        const double x = s.x - 200;
        const double y = s.y - 200;
        s.x = static_cast<int>(std::lround(200 + x * std::cos(a) - y * std::sin(a)));
        s.y = static_cast<int>(std::lround(200 + x * std::sin(a) + y * std::cos(a)));
        s.angle += 30;
    }
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest), zftest::PlanOf(turned));
    m->setDistErrorLevel(0);
    for (int i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        // With the true rotation every pair agrees with the central pair (0, 0).
        EXPECT_TRUE(peek(*m).isPairsCompatible(0, 0, i, i, -30, false));
        EXPECT_TRUE(peek(*m).isCompatibleWitchCentralPoint(0, 0, i, i, -30, false));
        // Ignoring it: directions still within 35 and 50, minutia angles 30 apart fail the
        // strict 25 and pass the 35 of the central-point test.
        EXPECT_FALSE(peek(*m).isPairsCompatible(0, 0, i, i, 0, false));
        EXPECT_TRUE(peek(*m).isCompatibleWitchCentralPoint(0, 0, i, i, 0, false));
    }
    // Lengths that disagree fail both.
    EXPECT_FALSE(peek(*m).isPairsCompatible(0, 0, 1, 4, -30, false));
    EXPECT_FALSE(peek(*m).isCompatibleWitchCentralPoint(0, 0, 1, 4, -30, true));
    EXPECT_GE(peek(*m).compareSuitableAccelerators(0, 0), 6);
    // Direction consistency of two pairs.
    EXPECT_TRUE(peek(*m).checkAngles(1, 1, 2, 2));
    EXPECT_FALSE(peek(*m).checkAngles(2, 2, 4, 3));
    EXPECT_FALSE(peek(*m).checkAngles(1, 1, 1, 2)); // shared minutia: no segment
}

TEST(VirtualSizeSet, ClearingUsedNestsKeepsAStableOrderBySize)
{
    auto m = zftest::LoadedMatcher(zftest::PlanOf(kNest), zftest::PlanOf(kNest));
    GroupEx& g = peek(*m).kernelGroups()[0];
    g.reset();
    g.add(3, 3, 0);
    g.add(5, 4, 0);
    g.add(0, 0, 0);
    g.m_pair.append(PairEx2{5, 4, 0, 0, 0}); // held twice
    // Entries {np, ng, size}: the first is always cleared, then each group pair clears the
    // first uncleared entry naming it (a pair (0, 0) finds the first entry).
    struct Case {
        std::vector<NestVirtSize> before;
    };
    const Case cases[] = {
        {{{9, 9, 7}, {3, 3, 6}, {1, 1, 6}, {5, 4, 5}, {2, 2, 5}, {4, 4, 0}}}, // sorted
        {{{9, 9, 7}, {1, 1, 2}, {3, 3, 6}, {2, 2, 5}, {7, 7, 0}, {4, 4, 5}}}, // out of order
        {{{9, 9, 7}}},
        // (0, 0) kept; of (3, 3) the first only; of (5, 4) the first two.
        {{{9, 9, 7}, {0, 0, 6}, {3, 3, 6}, {3, 3, 5}, {5, 4, 5}, {5, 3, 5}, {5, 4, 4}, {5, 4, 3}}},
        {{{0, 0, 7}, {5, 4, 0}, {0, 0, 3}, {3, 4, 3}, {5, 4, 2}}},
    };
    for (const Case& c : cases) {
        NestVirtSizeSet& set = peek(*m).nestVirtSizeSet();
        std::copy(c.before.begin(), c.before.end(), set.items);
        set.m_numItems = static_cast<std::uint32_t>(c.before.size());
        std::vector<NestVirtSize> want = c.before;
        want[0] = NestVirtSize{0, 0, 0};
        for (std::uint32_t k = 0; k < g.getNumItems(); ++k) {
            const PairEx2& pair = g.getPair(k);
            const auto named = [&pair](const NestVirtSize& e) {
                return e.np == pair.np && e.ng == pair.ng;
            };
            const auto it = std::find_if(want.begin(), want.end(), named);
            if (it != want.end()) {
                *it = NestVirtSize{0, 0, 0};
            }
        }
        std::stable_sort(
            want.begin(), want.end(),
            [](const NestVirtSize& a, const NestVirtSize& b) { return a.size > b.size; });
        peek(*m).clearUsedNests(&g);
        ASSERT_EQ(set.m_numItems, want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(set.items[k].np, want[k].np) << c.before.size() << " " << k;
            EXPECT_EQ(set.items[k].ng, want[k].ng) << c.before.size() << " " << k;
            EXPECT_EQ(set.items[k].size, want[k].size) << c.before.size() << " " << k;
        }
    }
}

} // namespace
