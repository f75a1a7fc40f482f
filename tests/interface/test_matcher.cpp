// Verification through the public matcher: the factories, the score written on every path,
// the refusals mapped onto public codes, the NIST ten-finger pair against the record
// comparison, single FVC fingers against the finger matcher, and repeated create / verify /
// cancel cycles (leak-checked in the sanitizer build).

#include "interface/RealMatcher.h"
#include "matching/Matcher100.h"
#include "search/Ma100_TT.h"
#include "tests/support/emulation.h"
#include "tests/support/real_records.h"
#include "tests/support/template_writer.h"
#include "tests/support/matching_params.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ZelvanFinger::Matcher;
using ZelvanFinger::MatchingParameters;

// MatcherPtr releases through Matcher::cancel, so a test that ends at a failed ASSERT still frees
// its matcher.
struct MatcherDeleter {
    void operator()(Matcher* p) const { Matcher::cancel(p); }
};
using MatcherPtr = std::unique_ptr<Matcher, MatcherDeleter>;

// A record holding one synthetic finger template at position `finger`.
struct Synthetic {
    // `finger` is a 1-based position: finger 2 goes into slot 1 of the record.
    explicit Synthetic(int finger)
    {
        zftest::RecordPlan plan = zftest::SampleRecord();
        plan.finger = static_cast<std::uint8_t>(finger);
        bytes = zftest::BuildTemplate(plan);
        // The record points into `bytes`, so later edits to `bytes` (such as flipping the seal
        // byte) reach the record without rebuilding it.
        record.finger[finger - 1] = bytes.data();
    }
    std::vector<unsigned char> bytes;
    TpTemplate record = {};
};

TEST(Matcher, CancelDestroysAndNullsAndIgnoresNull)
{
    Matcher* m = Matcher::create();
    ASSERT_NE(m, nullptr);
    // cancel nulls the caller's pointer, and a second call on the null pointer must do nothing.
    Matcher::cancel(m);
    EXPECT_EQ(m, nullptr);
    Matcher::cancel(m);
    EXPECT_EQ(m, nullptr);
}

struct RefusalCase {
    const char* name;
    MatchingParameters params;
    int probeFinger;   // position of the probe's synthetic finger
    int galleryFinger; // of the gallery's
    bool corruptProbe;
    int code;
};

// Printed by the test framework in failure messages in place of a raw byte dump of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

// The refusals cover angle limits out of range, disjoint finger positions (probe 2, gallery 3),
// and a probe whose last byte is flipped.
const RefusalCase kRefusals[] = {
    {"max_angle_negative", {0, -1, 180, 0}, 2, 2, false, ZelvanFinger::RESULT_BAD_PARAMETERS},
    {"max_angle_181", {0, 181, 180, 0}, 2, 2, false, ZelvanFinger::RESULT_BAD_PARAMETERS},
    {"thumbs_181", {0, 180, 181, 0}, 2, 2, false, ZelvanFinger::RESULT_BAD_PARAMETERS},
    {"no_common_finger", {0, 180, 180, 0}, 2, 3, false, ZelvanFinger::RESULT_NOTHING_TO_COMPARE},
    {"corrupt_probe_finger", {0, 180, 180, 0}, 2, 2, true, ZelvanFinger::RESULT_BAD_TEMPLATE},
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, GivePublicCodesAndAZeroScore)
{
    const RefusalCase& c = GetParam();
    MatcherPtr m(Matcher::create());
    ASSERT_NE(m, nullptr);
    Synthetic probe(c.probeFinger);
    Synthetic gallery(c.galleryFinger);
    if (c.corruptProbe) {
        probe.bytes[probe.bytes.size() - 1] ^= 0x21; // the seal
    }
    MatchingParameters params = c.params;
    // The score starts nonzero, so the test can see that a refusal writes 0.
    double score = 0.75;
    EXPECT_EQ(m->verify_record(params, probe.record, gallery.record, score), c.code);
    EXPECT_EQ(score, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Matcher, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Matcher, PartlyCorruptProbeIsAFailedComparison)
{
    // Two probe fingers, one of them damaged: the probe loads partly and nothing is compared.
    MatcherPtr m(Matcher::create());
    ASSERT_NE(m, nullptr);
    Synthetic probe(2);
    Synthetic other(3);
    // Slot 2 is position 3, the position `other` was built for, so the probe holds two fingers;
    // the seal is flipped after the pointer is taken, and the record sees the damaged bytes.
    probe.record.finger[2] = other.bytes.data();
    other.bytes[other.bytes.size() - 1] ^= 0x21;
    Synthetic gallery(2);
    MatchingParameters params = zftest::Matching(0, 180, 0);
    double score = 0.75;
    // The damaged second finger gives a failed comparison rather than the bad-template code that a
    // probe damaged at its only finger gives.
    EXPECT_EQ(m->verify_record(params, probe.record, gallery.record, score),
              ZelvanFinger::RESULT_MATCH_FAILED);
    EXPECT_EQ(score, 0.0);
}

TEST(MatcherSoak, CyclesOfCreateVerifyCancel)
{
    Synthetic probe(2);
    Synthetic gallery(2);
    const int cycles = zftest::InputSize(100, 10);
    for (int i = 0; i < cycles; ++i) {
        Matcher* m = Matcher::create();
        ASSERT_NE(m, nullptr);
        MatchingParameters params = zftest::Matching(0, 180, i % 4);
        // The score starts negative, so a success that wrote nothing would fail the check below.
        double score = -1.0;
        EXPECT_EQ(m->verify_record(params, probe.record, gallery.record, score), 0) << i;
        EXPECT_GE(score, 0.0);
        Matcher::cancel(m);
    }
}

TEST(Matcher, NistPairScoresTheFusedRecordScore)
{
    zftest::RealRecord r = zftest::Rolled();
    zftest::RealRecord s = zftest::Plain();
    if (r.count() < accelMatch::MAX_FINGERS || s.count() < accelMatch::MAX_FINGERS) {
        GTEST_SKIP() << "NIST card records incomplete";
    }
    TpTemplate rt = r.record();
    TpTemplate st = s.record();
    accelMatch::Ma100_TT direct;
    ASSERT_EQ(direct.init(), 0);
    MatcherPtr m(Matcher::create());
    ASSERT_NE(m, nullptr);
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        // Every finger counts, fused by rank weights, no early stop.
        accelMatch::SearchParam sp{};
        sp.maxAngle = 120;
        sp.maxAngleThumbs = 150;
        sp.reserved = 400;
        sp.highScore = 10000;
        sp.minFingers = 1;
        sp.maxFingers = accelMatch::MAX_FINGERS;
        sp.matchingMode = static_cast<accelMatch::MATCHING_MODE>(mode);
        sp.fusionMethod = accelMatch::FUSION_RANK_WEIGHTS;
        accelMatch::MatchResultTT res;
        res.clear();
        // Both records are matched as plain impressions, and the public call must reach the same
        // setting.
        ASSERT_EQ(direct.matchTT(sp, rt, st, res, accelMatch::FP_PLAIN, accelMatch::FP_PLAIN), 0);
        MatchingParameters params{};
        params.searchSpeed = 3;
        params.maxAngle = 120;
        params.maxAngleThumbs = 150;
        params.matchingMode = mode;
        double score = -1.0;
        ASSERT_EQ(m->verify_record(params, rt, st, score), 0);
        // Exact equality of doubles, so the public path must compute the same fused score, not a
        // close one.
        EXPECT_EQ(score, res.score / 10000.0);
        EXPECT_GT(score, 0.0);
    }
}

TEST(Matcher, SingleFvcFingersScoreAsTheFingerMatcher)
{
    // Impressions 1..3 of two fingers: every pair, mates and impostors.
    std::vector<zftest::Template> prints = zftest::FvcTemplates({101, 102}, 3);
    if (prints.empty()) {
        GTEST_SKIP() << "FVC2002 DB1 set B not found";
    }
    // The finger matcher alone reads the transition matrix a comparer initialisation writes.
    accelMatch::setDefaultTransitionMatrix();
    auto matcher = std::make_unique<accelMatch::Matcher100>();
    MatcherPtr m(Matcher::create());
    ASSERT_NE(m, nullptr);
    for (std::size_t a = 0; a < prints.size(); ++a) {
        // Each unordered pair once, a before b, with a as probe and b as gallery in both matchers.
        for (std::size_t b = a + 1; b < prints.size(); ++b) {
            SCOPED_TRACE(testing::Message() << a << " " << b);
            // The boolean separates the two loaded sides: prints[a] is loaded with true, prints[b]
            // with false, the same order as the probe and gallery records below.
            ASSERT_EQ(
                matcher->loadTemplate(true, prints[a].data(), accelMatch::FP_PLAIN, nullptr, 0, 0),
                0);
            ASSERT_EQ(
                matcher->loadTemplate(false, prints[b].data(), accelMatch::FP_PLAIN, nullptr, 0, 0),
                0);
            accelMatch::MatchResult r = {};
            ASSERT_EQ(matcher->match(r, 180, 0, false, nullptr, nullptr, 0, false), 0);
            TpTemplate probe = {};
            TpTemplate gallery = {};
            probe.finger[0] = prints[a].data();
            gallery.finger[0] = prints[b].data();
            MatchingParameters params = zftest::Matching(0, 180, 0);
            double score = -1.0;
            ASSERT_EQ(m->verify_record(params, probe, gallery, score), 0);
            // The single-finger public score must be exactly the finger matcher's score over
            // 10000.
            EXPECT_EQ(score, r.score / 10000.0);
        }
    }
}

} // namespace
