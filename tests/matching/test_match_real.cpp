// The match on real prints: the same pair gives the same result every time, speeds without
// kernel groups score nothing, area scales and window marks kept for later steps give what
// computed ones give, the mated MINEX pairs beat all their impostors, and mutated
// templates that still load are matched without a fault. Skipped without the shared prints.

#include "matching/Matcher100.h"
#include "tests/support/data_path.h"
#include "tests/support/emulation.h"
#include "tests/support/fvc_sets.h"
#include "tests/support/matcher_view.h"
#include "tests/support/template_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace accelMatch {
namespace {

constexpr std::size_t PREFIX = 21;

std::unique_ptr<Matcher100> NewMatcher()
{
    setDefaultTransitionMatrix();
    return std::make_unique<Matcher100>();
}

int Match(Matcher100& m, const std::vector<unsigned char>& p, const std::vector<unsigned char>& g,
          MatchResult& r, int speed = 0)
{
    std::vector<unsigned char> a = p;
    std::vector<unsigned char> b = g;
    EXPECT_EQ(m.loadTemplate(true, a.data(), FP_PLAIN, nullptr, 0, 0), 0);
    EXPECT_EQ(m.loadTemplate(false, b.data(), FP_PLAIN, nullptr, 0, 0), 0);
    return m.match(r, 180, speed, false, nullptr, nullptr, 0, false);
}

const std::vector<unsigned char>& Db1(int finger, int impression)
{
    return zftest::FvcSetTemplate("fvc2002_db1_b", finger, impression);
}

// Matches each pair {finger, impression, finger, impression} of DB1 prints and hands every
// kernel group of two or more items it leaves to visit(group), the matcher's current
// group set to it. False, matching nothing, when a print is absent.
template <std::size_t N, class Visit>
bool ForEachKernelGroup(Matcher100& m, const int (&pairs)[N][4], Visit visit)
{
    for (const auto& q : pairs) {
        if (Db1(q[0], q[1]).empty() || Db1(q[2], q[3]).empty()) {
            return false;
        }
    }
    for (const auto& q : pairs) {
        MatchResult r;
        EXPECT_EQ(Match(m, Db1(q[0], q[1]), Db1(q[2], q[3]), r), 0);
        for (GroupEx& g : peek(m).kernelGroups()) {
            if (g.getNumItems() < 2) {
                continue;
            }
            SCOPED_TRACE(q[0] * 100 + q[2]);
            peek(m).curGroup() = &g;
            visit(g);
        }
    }
    return true;
}

TEST(MatchReal, SamePairSameResult)
{
    if (Db1(101, 1).empty() || Db1(101, 2).empty() || Db1(104, 3).empty()) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    auto m = NewMatcher();
    MatchResult first;
    MatchResult again;
    MatchResult other;
    ASSERT_EQ(Match(*m, Db1(101, 1), Db1(101, 2), first), 0);
    EXPECT_GT(first.score, 0);
    // Another comparison in between leaves nothing behind.
    ASSERT_EQ(Match(*m, Db1(101, 1), Db1(104, 3), other), 0);
    ASSERT_EQ(Match(*m, Db1(101, 1), Db1(101, 2), again), 0);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
    // A second matcher agrees.
    auto n = NewMatcher();
    ASSERT_EQ(Match(*n, Db1(101, 1), Db1(101, 2), again), 0);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
}

// The triangle angle errors of the current group as the plain triple loop over its items
// works them out: the reference for the matcher's one-pass form.
std::array<std::uint8_t, 3> TriangleErrorsByTripleLoop(Matcher100& m, int f, int mm, int n)
{
    GroupEx& g = *peek(m).curGroup();
    MinutiaePairSet& setP = peek(m).probe().m_pairSet;
    MinutiaePairSet& setG = peek(m).gallery().m_pairSet;
    const std::uint16_t* qwP = peek(m).probe().m_qualityWeight.get();
    const std::uint16_t* qwG = peek(m).gallery().m_qualityWeight.get();
    const int unit = peek(m).distUnit();
    std::int64_t sumE[3] = {};
    std::int64_t sumW[3] = {};
    for (int a = 0; a < n; ++a) {
        const PairEx2 A = g.getPair(a);
        for (int b = a + 1; b < n; ++b) {
            const PairEx2 B = g.getPair(b);
            const int lAB = std::max(setP.getLen(A.np, B.np), setG.getLen(A.ng, B.ng));
            if (lAB < 2 * unit || lAB > 20 * unit) {
                continue;
            }
            const int cls = b < f ? 0 : (b < mm ? 1 : 2);
            for (int c = b + 1; c < n; ++c) {
                const PairEx2 C = g.getPair(c);
                const int lAC = std::max(setP.getLen(A.np, C.np), setG.getLen(A.ng, C.ng));
                if (lAC < 2 * unit || lAC > 10 * unit) {
                    continue;
                }
                const int eP = setP.getAngle(A.np, B.np) - setP.getAngle(A.np, C.np);
                const int eG = setG.getAngle(A.ng, B.ng) - setG.getAngle(A.ng, C.ng);
                const int e = ((eP - eG) % 360 + 360 + 180) % 360 - 180; // -180..179
                const int w = qwP[A.np] + qwP[B.np] + qwP[C.np] + qwG[A.ng] + qwG[B.ng] + qwG[C.ng];
                sumE[cls] += static_cast<std::int64_t>(w) * std::abs(e);
                sumW[cls] += w;
            }
        }
    }
    std::array<std::uint8_t, 3> errors{};
    for (int c = 0; c < 3; ++c) {
        errors[c] =
            static_cast<std::uint8_t>(std::min<std::int64_t>(2 * sumE[c] / (sumW[c] + 1), 255));
    }
    return errors;
}

TEST(MatchReal, TriangleAngleErrorsAsTheTripleLoopGivesThem)
{
    // Every group that mated and non-mated matches leave (kernel and expanded) has the
    // triangle errors of the triple loop, under its own first and main sizes and under other
    // class splits; every other check first forgets the directions of both pair sets, so
    // that the errors are worked out from directions made on the way.
    const int pairs[][4] = {{101, 1, 101, 2}, {102, 1, 102, 3}, {103, 2, 103, 4}, {105, 1, 105, 6},
                            {110, 2, 110, 5}, {101, 1, 104, 3}, {106, 4, 109, 7}};
    for (const auto& q : pairs) {
        if (Db1(q[0], q[1]).empty() || Db1(q[2], q[3]).empty()) {
            GTEST_SKIP() << "shared FVC2002 prints absent";
        }
    }
    auto m = NewMatcher();
    const auto forget = [](MinutiaePairSet& set, int count) {
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < count; ++j) {
                set.m_items[i][j].dir = DIR_NOT_COMPUTED;
            }
        }
    };
    int checked = 0;
    int nonZero = 0;
    std::size_t largest = 0;
    for (const auto& q : pairs) {
        SCOPED_TRACE(q[0] * 100 + q[2]);
        MatchResult r;
        ASSERT_EQ(Match(*m, Db1(q[0], q[1]), Db1(q[2], q[3]), r), 0);
        for (GroupEx* groups : {peek(*m).kernelGroups(), peek(*m).expandGroups()}) {
            for (int k = 0; k < NUM_GROUPS; ++k) {
                GroupEx& g = groups[k];
                const int n = static_cast<int>(g.getNumItems());
                if (n < 3) {
                    continue;
                }
                peek(*m).curGroup() = &g;
                const int own = std::min<int>(g.m_kernelSize, n);
                const int splits[][2] = {{own, std::max<int>(own, std::min<int>(g.m_baseSize, n))},
                                         {0, 0},
                                         {n / 3, 2 * n / 3},
                                         {n, n}};
                for (const auto& s : splits) {
                    if (checked % 2 == 0) {
                        forget(peek(*m).probe().m_pairSet, peek(*m).probe().m_numNest);
                        forget(peek(*m).gallery().m_pairSet, peek(*m).gallery().m_numNest);
                    }
                    peek(*m).calcPairRelAngleDif(s[0], s[1], n, nullptr);
                    const std::uint8_t* got = peek(*m).work().m_scoreParams.m_relAngleErr;
                    const std::array<std::uint8_t, 3> want =
                        TriangleErrorsByTripleLoop(*m, s[0], s[1], n);
                    ASSERT_EQ(got[0], want[0]) << k << " " << s[0] << " " << s[1];
                    ASSERT_EQ(got[1], want[1]) << k << " " << s[0] << " " << s[1];
                    ASSERT_EQ(got[2], want[2]) << k << " " << s[0] << " " << s[1];
                    nonZero += want[0] + want[1] + want[2] != 0 ? 1 : 0;
                    ++checked;
                }
                largest = std::max<std::size_t>(largest, g.getNumItems());
            }
        }
    }
    EXPECT_GT(nonZero, 20);
    EXPECT_GT(largest, 15u);
}

TEST(MatchReal, EveryScoreWorksOutTheTriangleAngleErrors)
{
    // Scoring a group leaves its triangle errors (under its own first and main sizes) in the
    // parameter block, which printfParam shows; the formula does not read them.
    const int pairs[][4] = {{101, 1, 101, 2}, {101, 1, 104, 3}};
    auto m = NewMatcher();
    int nonZero = 0;
    const bool present = ForEachKernelGroup(*m, pairs, [&](GroupEx& g) {
        const int n = static_cast<int>(g.getNumItems());
        g.m_baseSize = static_cast<unsigned>(n - n / 3); // some pairs left for the rest
        peek(*m).combineFingerprintsByCurGroup(&g, true, true, true);
        peek(*m).calcScore(CS_BRANCH1);
        const int f = std::min<int>(g.m_kernelSize, n);
        const std::array<std::uint8_t, 3> want =
            TriangleErrorsByTripleLoop(*m, f, std::max<int>(f, n - n / 3), n);
        const ScoreParameters& params = peek(*m).work().m_scoreParams;
        EXPECT_EQ(params.m_relAngleErr[0], want[0]);
        EXPECT_EQ(params.m_relAngleErr[1], want[1]);
        EXPECT_EQ(params.m_relAngleErr[2], want[2]);
        nonZero += want[0] + want[1] + want[2] != 0 ? 1 : 0;
    });
    if (!present) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    EXPECT_GT(nonZero, 5);
    MatchResult r;
    ASSERT_EQ(Match(*m, Db1(101, 1), Db1(101, 2), r), 0);
    const ScoreParameters& params = peek(*m).work().m_scoreParams;
    testing::internal::CaptureStdout();
    printfParam(params);
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::size_t at = printed.find("m_relAngleErr    = ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = printed.substr(at, printed.find('\n', at) - at);
    EXPECT_NE(line, "m_relAngleErr    =   0   0   0") << line;
}

TEST(MatchReal, ResultsFollowTheLoadedSidesOnly)
{
    // Answers kept for a loaded side must follow each load: a probe kept across galleries,
    // a probe replaced, and many loads in a row (the load marks wrap) all give what a fresh
    // matcher gives.
    if (Db1(101, 1).empty() || Db1(101, 2).empty() || Db1(104, 3).empty() || Db1(106, 2).empty()) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    const auto fresh = [](const std::vector<unsigned char>& p,
                          const std::vector<unsigned char>& g) {
        auto n = NewMatcher();
        MatchResult r;
        EXPECT_EQ(Match(*n, p, g, r), 0);
        return r;
    };
    auto m = NewMatcher();
    const auto load = [&m](bool isP, const std::vector<unsigned char>& t) {
        std::vector<unsigned char> copy = t;
        ASSERT_EQ(m->loadTemplate(isP, copy.data(), FP_PLAIN, nullptr, 0, 0), 0);
    };
    const auto expectFresh = [&](const std::vector<unsigned char>& p,
                                 const std::vector<unsigned char>& g) {
        MatchResult r;
        ASSERT_EQ(m->match(r, 180, 0, false, nullptr, nullptr, 0, false), 0);
        const MatchResult want = fresh(p, g);
        EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    };
    load(true, Db1(101, 1));
    load(false, Db1(101, 2));
    expectFresh(Db1(101, 1), Db1(101, 2));
    load(false, Db1(104, 3)); // probe kept
    expectFresh(Db1(101, 1), Db1(104, 3));
    load(true, Db1(106, 2)); // probe replaced, gallery kept
    expectFresh(Db1(106, 2), Db1(104, 3));
    for (int k = 0; k < 300; ++k) {
        load(k % 2 == 0, k % 3 == 0 ? Db1(101, 1) : Db1(106, 2));
        load(k % 2 != 0, Db1(104, 3));
        MatchResult r;
        ASSERT_EQ(m->match(r, 180, 0, false, nullptr, nullptr, 0, false), 0);
    }
    load(true, Db1(101, 2));
    load(false, Db1(101, 1));
    expectFresh(Db1(101, 2), Db1(101, 1));
}

TEST(MatchReal, ResultsFollowAGalleryLoadedRoundTheLoadMarks)
{
    // 255 gallery loads with no match between bring the side's load mark back to the one of
    // the last match: what that match kept must not be taken for the new gallery.
    if (Db1(101, 1).empty() || Db1(101, 2).empty() || Db1(104, 3).empty()) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    auto m = NewMatcher();
    MatchResult r;
    ASSERT_EQ(Match(*m, Db1(101, 1), Db1(101, 2), r), 0);
    for (int k = 0; k < 255; ++k) {
        std::vector<unsigned char> copy = Db1(104, 3);
        ASSERT_EQ(m->loadTemplate(false, copy.data(), FP_PLAIN, nullptr, 0, 0), 0);
    }
    ASSERT_EQ(m->match(r, 180, 0, false, nullptr, nullptr, 0, false), 0);
    auto n = NewMatcher();
    MatchResult want;
    ASSERT_EQ(Match(*n, Db1(101, 1), Db1(104, 3), want), 0);
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
}

TEST(MatchReal, SpeedsWithoutKernelGroupsScoreNothing)
{
    if (Db1(102, 1).empty() || Db1(102, 2).empty()) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    auto m = NewMatcher();
    MatchResult r;
    ASSERT_EQ(Match(*m, Db1(102, 1), Db1(102, 2), r, 0), 0);
    EXPECT_GT(r.score, 0);
    for (int speed = 1; speed <= 3; ++speed) {
        SCOPED_TRACE(speed);
        ASSERT_EQ(Match(*m, Db1(102, 1), Db1(102, 2), r, speed), 0);
        EXPECT_EQ(r.score, 0);
        EXPECT_EQ(r.numPairs, 0u);
    }
}

TEST(MatchReal, ScoreEvidenceAgreesWithEachKernelGroup)
{
    // The evidence the score is prepared from counts each kernel group's first, main and found
    // pairs once on each side, whatever the pair and its score type.
    const int pairs[][4] = {{101, 1, 101, 2}, {103, 2, 103, 4}, {101, 1, 104, 3}};
    auto m = NewMatcher();
    int checked = 0;
    const bool present = ForEachKernelGroup(*m, pairs, [&](GroupEx& g) {
        g.m_baseSize = g.getNumItems() - g.getNumItems() / 3; // some pairs left for the rest
        peek(*m).combineFingerprintsByCurGroup(&g, true, true, true);
        for (const CalcScoreTypeEnum type : {CS_BRANCH1, CS_BRANCH2_LIST}) {
            peek(*m).calcScore(type);
            EXPECT_TRUE(peek(*m).checkMinDatas()) << type;
        }
        ++checked;
    });
    if (!present) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    EXPECT_GT(checked, 5);
}

TEST(MatchReal, KeptProbeScalesGiveTheCompatiblePairsOfComputedOnes)
{
    // The area scales kept from carrying every probe minutia are getAreaScale's at each, and
    // the search of compatible pairs finds the same records with them as it does computing
    // its own, on the kernel groups left by mated and non-mated matches.
    const int pairs[][4] = {{101, 1, 101, 2}, {102, 1, 102, 3}, {103, 2, 103, 4}, {105, 1, 105, 6},
                            {107, 3, 107, 8}, {110, 2, 110, 5}, {101, 1, 104, 3}, {106, 4, 109, 7}};
    auto m = NewMatcher();
    int compared = 0;
    const bool present = ForEachKernelGroup(*m, pairs, [&](GroupEx& g) {
        peek(*m).combineFingerprintsByCurGroup(&g, true, true, true);
        ASSERT_EQ(peek(*m).probeScalesOf(), &g);
        for (int i = 0; i < peek(*m).probe().m_numNest; ++i) {
            int sx = 0;
            int sy = 0;
            peek(*m).getAreaScale(&g, peek(*m).probe().m_minutiae[i].x,
                                  peek(*m).probe().m_minutiae[i].y, sx, sy, true);
            ASSERT_EQ(peek(*m).probeScaleX()[i], sx) << i;
            ASSERT_EQ(peek(*m).probeScaleY()[i], sy) << i;
        }
        peek(*m).findExclude();
        peek(*m).findStrongExclude();
        peek(*m).expandCurGroup(true);
        // The first search takes the kept scales, the second works out its own.
        peek(*m).findAllCompatiblePairs();
        EXPECT_EQ(peek(*m).probeScalesAt(), 0u);
        const std::vector<CompatiblePair> kept(peek(*m).compatPairs(),
                                               peek(*m).compatPairs() + peek(*m).numCompatPairs());
        peek(*m).findAllCompatiblePairs();
        ASSERT_EQ(peek(*m).numCompatPairs(), kept.size());
        // memcmp wants valid pointers even for no bytes, and an empty vector may hold none.
        EXPECT_TRUE(kept.empty() || std::memcmp(kept.data(), peek(*m).compatPairs(),
                                                sizeof(CompatiblePair) * kept.size()) == 0);
        compared += kept.empty() ? 0 : 1;
    });
    if (!present) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    EXPECT_GT(compared, 10);
}

TEST(MatchReal, KeptWindowMarksGiveTheExclusionOfCountedOnes)
{
    // The exclusion the score finds from the window marks the geometric expansion kept (its
    // growth carrying the gallery minutiae of new pairs meanwhile) is the one counted afresh,
    // on the kernel groups left by mated and non-mated matches.
    const int pairs[][4] = {
        {101, 1, 101, 2}, {103, 2, 103, 4}, {107, 3, 107, 8}, {101, 1, 104, 3}, {106, 4, 109, 7}};
    auto m = NewMatcher();
    int grown = 0;
    const bool present = ForEachKernelGroup(*m, pairs, [&](GroupEx& g) {
        const unsigned before = g.getNumItems();
        g.m_baseSize = before;
        m->setDistErrorLevel(1);
        peek(*m).expandCurGroupByGeometry(false);
        ASSERT_TRUE(peek(*m).windowMarksKept());
        peek(*m).findExclude();
        std::vector<std::uint8_t> keptP(peek(*m).work().m_probe.m_exclude,
                                        peek(*m).work().m_probe.m_exclude + MAX_NESTS);
        std::vector<std::uint8_t> keptG(peek(*m).work().m_gallery.m_exclude,
                                        peek(*m).work().m_gallery.m_exclude + MAX_NESTS);
        peek(*m).newAlignment();
        peek(*m).findExclude();
        EXPECT_EQ(std::memcmp(keptP.data(), peek(*m).work().m_probe.m_exclude, MAX_NESTS), 0);
        EXPECT_EQ(std::memcmp(keptG.data(), peek(*m).work().m_gallery.m_exclude, MAX_NESTS), 0);
        grown += g.getNumItems() > before ? 1 : 0;
        // Carrying the minutiae again voids the kept marks.
        peek(*m).windowMarksAt() = peek(*m).alignment();
        peek(*m).combineFingerprintsByCurGroup(&g, false, true, false);
        EXPECT_FALSE(peek(*m).windowMarksKept());
    });
    if (!present) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    EXPECT_GT(grown, 5);
}

TEST(MatchReal, MatedMinexPairsBeatTheirImpostors)
{
    const char* names[] = {"a001_03p", "a001_04p", "a001_05p", "a001_06p", "a001_07p",
                           "a004_05p", "a999_01p", "b001_04p", "b001_06p", "b001_08p"};
    std::vector<std::vector<unsigned char>> t;
    for (const char* name : names) {
        const std::string path =
            zftest::SharedData(std::string("fingerprints/minex_sd29/") + name + ".pgm");
        if (path.empty()) {
            GTEST_SKIP() << "shared MINEX prints absent";
        }
        t.push_back(zftest::TemplateFromPgm(path, 1)); // a999_01p (poor) may make none
    }
    ASSERT_FALSE(t[1].empty() || t[3].empty() || t[7].empty() || t[8].empty());
    auto m = NewMatcher();
    auto score = [&](int a, int b) {
        MatchResult r;
        EXPECT_EQ(Match(*m, t[static_cast<std::size_t>(a)], t[static_cast<std::size_t>(b)], r), 0);
        return r.score;
    };
    // a001_04p - b001_04p (1, 7) and a001_06p - b001_06p (3, 8).
    for (const auto& mate : {std::pair<int, int>{1, 7}, std::pair<int, int>{3, 8}}) {
        const int genuine = score(mate.first, mate.second);
        for (int k = 0; k < 10; ++k) {
            for (const int side : {mate.first, mate.second}) {
                if (k == mate.first || k == mate.second || t[static_cast<std::size_t>(k)].empty()) {
                    continue;
                }
                SCOPED_TRACE(testing::Message() << names[side] << " - " << names[k]);
                EXPECT_GT(genuine, score(std::min(side, k), std::max(side, k)));
            }
        }
    }
}

// Next value of a fixed linear congruential sequence.
std::uint32_t NextRandom(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

TEST(MatchReal, MutatedTemplatesMatchWithoutFault)
{
    if (Db1(103, 1).empty() || Db1(105, 2).empty()) {
        GTEST_SKIP() << "shared FVC2002 prints absent";
    }
    auto m = NewMatcher();
    const int rounds = zftest::InputSize(300, 30);
    std::uint32_t state = 20261210;
    int matched = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<unsigned char>& base = round % 2 == 0 ? Db1(103, 1) : Db1(105, 2);
        // Bits of the record body flipped, then sealed again so the record reaches loading;
        // every fifth side is loaded as a latent print.
        zftest::Bytes record(base.begin() + PREFIX, base.end());
        const int flips = 1 + static_cast<int>(NextRandom(state) % 3);
        for (int k = 0; k < flips; ++k) {
            const std::size_t at = 67 + NextRandom(state) % (record.size() - 68);
            record[at] ^= static_cast<unsigned char>(1u << (NextRandom(state) % 8));
        }
        zftest::Seal(record);
        std::vector<unsigned char> tpl(base.begin(), base.begin() + PREFIX);
        tpl.insert(tpl.end(), record.begin(), record.end());
        std::vector<unsigned char> probe = Db1(104, 1);
        ASSERT_EQ(m->loadTemplate(true, probe.data(), FP_PLAIN, nullptr, 0, 0), 0);
        const bool asProbe = round % 3 == 0;
        const FP_TYPE type = round % 5 == 0 ? FP_LATENT : FP_PLAIN;
        if (m->loadTemplate(asProbe, tpl.data(), type, nullptr, 0, 0) != 0) {
            continue;
        }
        if (asProbe) {
            std::vector<unsigned char> gallery = Db1(104, 2);
            ASSERT_EQ(m->loadTemplate(false, gallery.data(), FP_PLAIN, nullptr, 0, 0), 0);
        }
        MatchResult r;
        const int rc = m->match(r, round % 2 == 0 ? 180 : 40, 0, false, nullptr, nullptr, 0, false);
        EXPECT_EQ(rc, 0);
        EXPECT_GE(r.score, 0);
        EXPECT_LE(r.score, 10000);
        ++matched;
    }
    EXPECT_GT(matched, rounds / 5); // many mutations damage a section and are refused
    RecordProperty("matched", matched);
}

} // namespace
} // namespace accelMatch
