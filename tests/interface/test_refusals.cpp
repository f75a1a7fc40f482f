// Inputs the matcher refuses at its edge, with their codes: identifiers that are not 1 to 20
// decimal digits or do not fit 64 bits, rotation limits outside 0..180, matching modes
// outside 0..3 and a negative search speed. A refusal stores, deletes and finds nothing and
// leaves a zero score. Also the thread count of an identification, capped at the processors.

#include "interface/ZelvanFinger.h"
#include "tests/support/synthetic_prints.h"
#include "tests/support/matching_params.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace ZelvanFinger;

namespace {

// Which public call a case sends its bad input to.
enum class Op { Insert, Delete, Verify, Identify };

// One refused input: only the field its operation uses counts, and the other holds "" or kGood.
struct RefusedCase {
    const char* name;
    Op op;
    const char* id;            // Insert, Delete
    MatchingParameters params; // Verify, Identify
};

// Lets GoogleTest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Parameters the matcher accepts, used to fill the unused field and to probe the gallery after a
// refusal.
const MatchingParameters kGood = zftest::Matching(0, 180, 0);

// The identifier cases sit just past each limit. "000000000000000000005" is 21 digits, refused
// even though its value fits. "18446744073709551616" is 2^64, one past the largest 64-bit value,
// which the bounds test accepts. The parameter cases each put one field one step outside its
// range.
const RefusedCase kRefused[] = {
    {"insert_empty", Op::Insert, "", kGood},
    {"insert_letters", Op::Insert, "abc", kGood},
    {"insert_minus", Op::Insert, "-5", kGood},
    {"insert_plus", Op::Insert, "+5", kGood},
    {"insert_leading_space", Op::Insert, " 5", kGood},
    {"insert_trailing_text", Op::Insert, "5x", kGood},
    {"insert_21_digits", Op::Insert, "000000000000000000005", kGood},
    {"insert_23_digits", Op::Insert, "12345678901234567890123", kGood},
    {"insert_2_pow_64", Op::Insert, "18446744073709551616", kGood},
    {"insert_20_nines", Op::Insert, "99999999999999999999", kGood},
    {"insert_high_byte", Op::Insert, "5\xb5", kGood},
    {"delete_letters", Op::Delete, "abc", kGood},
    {"delete_leading_space", Op::Delete, " 5", kGood},
    {"delete_2_pow_64", Op::Delete, "18446744073709551616", kGood},
    {"verify_angle_minus_1", Op::Verify, "", {0, -1, 180, 0}},
    {"verify_angle_181", Op::Verify, "", {0, 181, 180, 0}},
    {"verify_thumbs_181", Op::Verify, "", {0, 180, 181, 0}},
    {"verify_mode_minus_1", Op::Verify, "", {0, 180, 180, -1}},
    {"verify_mode_4", Op::Verify, "", {0, 180, 180, 4}},
    {"verify_mode_5", Op::Verify, "", {0, 180, 180, 5}},
    {"identify_angle_minus_1", Op::Identify, "", {0, -1, 180, 0}},
    {"identify_angle_181", Op::Identify, "", {0, 181, 180, 0}},
    {"identify_thumbs_181", Op::Identify, "", {0, 180, 181, 0}},
    {"identify_mode_minus_1", Op::Identify, "", {0, 180, 180, -1}},
    {"identify_mode_4", Op::Identify, "", {0, 180, 180, 4}},
    {"identify_mode_5", Op::Identify, "", {0, 180, 180, 5}},
    {"identify_speed_minus_1", Op::Identify, "", {-1, 180, 180, 0}},
};

// A matcher whose gallery holds the synthetic finger 1 under "5".
class Refused : public ::testing::TestWithParam<RefusedCase> {
protected:
    // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so the body
    // never runs on a null matcher.
    void SetUp() override
    {
        ASSERT_NE(m, nullptr);
        std::string id = "5";
        // insertRecord takes a non-const string reference, so a named local is passed. Enrolling
        // "5" gives every refusal a gallery whose contents can be checked afterwards.
        ASSERT_EQ(m->insertRecord(id, record), RESULT_OK);
    }
    void TearDown() override { Matcher::cancel(m); }

    // Members are initialised in declaration order, so bytes exists before record takes its data
    // pointer. record points into bytes and is valid only while the fixture lives.
    zftest::Bytes bytes = zftest::SyntheticFinger(1);
    TpTemplate record = {{bytes.data()}};
    Matcher* m = Matcher::create();
};

TEST_P(Refused, GivesCode13AndChangesNothing)
{
    const RefusedCase& c = GetParam();
    // Copies, because the matcher's calls take non-const references.
    std::string id = c.id;
    MatchingParameters params = c.params;
    switch (c.op) {
    case Op::Insert:
        EXPECT_EQ(m->insertRecord(id, record), RESULT_BAD_PARAMETERS);
        break;
    case Op::Delete:
        EXPECT_EQ(m->deleteRecord(id), RESULT_BAD_PARAMETERS);
        break;
    case Op::Verify: {
        // Starts non-zero, so the check below proves the refusal writes a zero score rather than
        // leaving it untouched.
        double score = 0.5;
        EXPECT_EQ(m->verify_record(params, record, record, score), RESULT_BAD_PARAMETERS);
        EXPECT_EQ(score, 0.0);
        break;
    }
    case Op::Identify: {
        // Starts with a stale entry, so the check below proves the refusal empties the list rather
        // than only appending nothing.
        std::vector<candidates_string> found{{"stale", 1.0f}};
        EXPECT_EQ(m->identify_record(params, record, 1, 10, found), RESULT_BAD_PARAMETERS);
        EXPECT_TRUE(found.empty());
        break;
    }
    }
    // The gallery still holds exactly "5", which the probe finds.
    EXPECT_EQ(m->getFinalGallerySize(), 1);
    // A non-const copy, because identify_record takes the parameters by reference.
    MatchingParameters good = kGood;
    std::vector<candidates_string> found;
    ASSERT_EQ(m->identify_record(good, record, 1, 10, found), RESULT_OK);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "5");
}

INSTANTIATE_TEST_SUITE_P(Matcher, Refused, ::testing::ValuesIn(kRefused),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Matcher, ParameterBoundsAreAccepted)
{
    Matcher* m = Matcher::create();
    ASSERT_NE(m, nullptr);
    zftest::Bytes bytes = zftest::SyntheticFinger(2);
    TpTemplate record = {{bytes.data()}};
    // 2^64 - 1, the largest identifier that fits 64 bits; one more is refused in the table above.
    std::string id = "18446744073709551615";
    ASSERT_EQ(m->insertRecord(id, record), RESULT_OK);
    // Edge values that must be accepted: all zero, both angles at 180 with mode 3, and a search
    // speed of 100.
    const MatchingParameters bounds[] = {{0, 0, 0, 0}, {6, 180, 180, 3}, {100, 90, 0, 1}};
    for (MatchingParameters p : bounds) {
        SCOPED_TRACE(testing::Message() << p.searchSpeed << " " << p.maxAngle << " "
                                        << p.maxAngleThumbs << " " << p.matchingMode);
        double score = 0;
        EXPECT_EQ(m->verify_record(p, record, record, score), RESULT_OK);
        // The record is verified against itself, so any accepted run must give a positive score.
        EXPECT_GT(score, 0.0);
        std::vector<candidates_string> found;
        EXPECT_EQ(m->identify_record(p, record, 1, 10, found), RESULT_OK);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, id);
    }
    Matcher::cancel(m);
}

TEST(Matcher, ThreadCountAboveTheProcessorsIsCapped)
{
    // Uncapped, these counts asked the accelerator library for billions of work slots.
    Matcher* m = Matcher::create();
    ASSERT_NE(m, nullptr);
    zftest::Bytes bytes = zftest::SyntheticFinger(3);
    TpTemplate record = {{bytes.data()}};
    std::string id = "1";
    ASSERT_EQ(m->insertRecord(id, record), RESULT_OK);
    MatchingParameters p = kGood;
    // Zero threads is accepted as well, and every count still finds the one enrolled record.
    for (unsigned threads : {0u, 1000u, 4000000000u}) {
        SCOPED_TRACE(threads);
        std::vector<candidates_string> found;
        EXPECT_EQ(m->identify_record(p, record, threads, 10, found), RESULT_OK);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, "1");
    }
    Matcher::cancel(m);
}

} // namespace
