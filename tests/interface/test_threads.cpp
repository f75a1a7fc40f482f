// Templates and comparisons made on several threads at once come out as made on one thread:
// the engine keeps its fill state and its per-mode tables per object, and the matcher's tables
// are constant or built once on first use. The threads mix modes and image kinds, so a table
// or a fill state shared between engines would show as a changed record. The public objects
// run the same way, each thread with its own, made while the others work; under
// ThreadSanitizer (ZF_TSAN) these tests also show any unguarded write of a process-wide table.

#include "extraction/processing.h"
#include "interface/ZelvanFinger.h"
#include "matching/MatchTypes.h"
#include "matching/Matcher100.h"
#include "tests/interface/matcher_answers.h"
#include "tests/extraction/engine/stage_fixture.h"
#include "tests/support/data_path.h"
#include "tests/support/flow_images.h"
#include "tests/support/matching_params.h"
#include "tests/support/real_records.h"
#include "tests/support/synthetic_prints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int THREADS = 4;

// One way to run the engine: image kind, rotation, x resolution and mode. Kind 'A' turned or
// with a resolution other than 500 ppi is resampled and fills the pixels outside the source.
struct RunCase {
    unsigned char kind;
    int angle;
    int xres;
    bool quick;
};

const RunCase kRuns[] = {
    {'F', 0, 500, false},
    {'A', 30, 400, false},
    {'F', 0, 500, true},
    {'A', 30, 400, true},
};

// The record of one run on the print (empty when a stage throws).
std::vector<unsigned char> Record(const RunCase& c, const std::vector<unsigned char>& px, int w,
                                  int h)
{
    auto e = std::make_unique<wizard73::Codex>();
    wizard73::SData s{};
    s.kind = c.kind;
    s.angle = static_cast<std::int16_t>(c.angle);
    s.width = static_cast<std::uint16_t>(w);
    s.height = static_cast<std::uint16_t>(h);
    s.xres = static_cast<std::uint16_t>(c.xres);
    s.yres = 500;
    s.links = 17;
    s.pixels = px.data();
    s.check = zftest::CheckValue(px.data(), w, h);
    if (e->Loader(s, wizard73::pyr[2], false) != 0) {
        return {};
    }
    e->m_quick = c.quick ? 1 : 0; // the loader clears the mode
    if (!zftest::RunThroughEpilog(*e)) {
        return {};
    }
    return zftest::WrittenRecord(*e);
}

TEST(Threads, EnginesOnSeveralThreadsWriteTheSingleThreadRecords)
{
    std::vector<unsigned char> px;
    int w = 0;
    int h = 0;
    if (!zftest::ReadPgm(zftest::SharedData("fingerprints/fvc2002_db1_b/101_1.pgm"), px, w, h)) {
        GTEST_SKIP() << "FVC2002 DB1 set B not found";
    }
    constexpr std::size_t RUNS = sizeof kRuns / sizeof kRuns[0];
    std::vector<std::vector<unsigned char>> expected;
    for (const RunCase& c : kRuns) {
        expected.push_back(Record(c, px, w, h));
        ASSERT_FALSE(expected.back().empty());
    }
    ASSERT_NE(expected[0], expected[2]); // the modes differ, so a mixed-up table shows

    // Each thread runs every case, starting at a different one, so that all modes and kinds
    // overlap.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t k = 0; k < RUNS; ++k) {
                const std::size_t i = (k + static_cast<std::size_t>(t)) % RUNS;
                if (Record(kRuns[i], px, w, h) != expected[i]) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Every pair of the prints (copied: the matcher takes writable bytes), scored by a matcher made
// for the purpose; -1 for a failed step.
std::vector<int> Scores(std::vector<zftest::Template> prints)
{
    auto m = std::make_unique<accelMatch::Matcher100>();
    std::vector<int> scores;
    for (std::size_t a = 0; a < prints.size(); ++a) {
        for (std::size_t b = a + 1; b < prints.size(); ++b) {
            accelMatch::MatchResult r = {};
            const bool ok =
                m->loadTemplate(true, prints[a].data(), accelMatch::FP_PLAIN, nullptr, 0, 0) == 0 &&
                m->loadTemplate(false, prints[b].data(), accelMatch::FP_PLAIN, nullptr, 0, 0) ==
                    0 &&
                m->match(r, 180, 0, false, nullptr, nullptr, 0, false) == 0;
            scores.push_back(ok ? r.score : -1);
        }
    }
    return scores;
}

TEST(Threads, MatchersMadeWhileOthersMatchScoreAsOnOneThread)
{
    std::vector<zftest::Template> prints = zftest::FvcTemplates({101, 102}, 2);
    if (prints.empty()) {
        GTEST_SKIP() << "FVC2002 DB1 set B not found";
    }
    // The transition matrix is written by every comparer initialisation.
    accelMatch::setDefaultTransitionMatrix();

    // The threads start together: the first lookups of the direction and link tables race,
    // and every round writes the transition matrix as a comparer initialisation does and
    // makes a new matcher while the other threads match.
    std::atomic<int> wrong{0};
    std::vector<std::vector<int>> first(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            first[static_cast<std::size_t>(t)] = Scores(prints);
            for (int round = 0; round < 3; ++round) {
                accelMatch::setDefaultTransitionMatrix();
                if (Scores(prints) != first[static_cast<std::size_t>(t)]) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    const std::vector<int> expected = Scores(prints);
    for (const std::vector<int>& s : first) {
        EXPECT_EQ(s, expected);
    }
    EXPECT_GT(expected[0], expected[1]); // 101_1 with its mate scores above an impostor
}

} // namespace

namespace {

// Public objects on several threads at once: each thread its own objects, made and initialised
// while the others work.

// The template of a print by a creator made for the call; empty on failure.
zftest::Template CreateFrom(std::vector<unsigned char>& pixels, int w, int h)
{
    ZelvanFinger::TemplateCreator* c = ZelvanFinger::TemplateCreator::create();
    if (c == nullptr) {
        return {};
    }
    ZelvanFinger::RawImage image = {1, w, h, pixels.data()};
    unsigned size = 0;
    unsigned char quality = 0;
    zftest::Template t;
    if (c->createTemplate(image, size, quality) == 0 && size != 0) {
        t.resize(size);
        c->getTemplate(t.data());
    }
    ZelvanFinger::TemplateCreator::cancel(c);
    return t;
}

// Runs body(t) on `count` threads started together and waits for them.
template <class Body> void OnThreads(int count, Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back(body, t);
    }
    for (std::thread& t : threads) {
        t.join();
    }
}

// A nearly uniform image is varied from a seeded draw of the C library's process-wide
// pseudo-random sequence: two variations at once must not interleave their draws.
TEST(Threads, VariationsOnTwoThreadsDrawTheOneThreadSequence)
{
    const std::vector<unsigned char> uniform(200 * 200, 200);
    std::vector<unsigned char> expected = uniform;
    XaosImage(expected.data(), 200, 200);
    ASSERT_NE(expected, uniform);
    std::atomic<int> wrong{0};
    OnThreads(2, [&](int) {
        for (int round = 0; round < 20; ++round) {
            std::vector<unsigned char> px = uniform;
            XaosImage(px.data(), 200, 200);
            wrong += px != expected ? 1 : 0;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Threads, CreatorsOnTwoThreadsMakeTheOneThreadTemplates)
{
    // Small prints (300 x 300), so that the test stays short under ThreadSanitizer.
    struct Print {
        std::vector<unsigned char> pixels;
        int w = 0;
        int h = 0;
        zftest::Template expected;
    };
    std::vector<Print> prints(2);
    for (std::size_t i = 0; i < prints.size(); ++i) {
        Print& p = prints[i];
        const std::string name = "fingerprints/fvc2002_db3_b/10" + std::to_string(i + 1) + "_1.pgm";
        if (!zftest::ReadPgm(zftest::SharedData(name), p.pixels, p.w, p.h)) {
            GTEST_SKIP() << "FVC2002 DB3 set B not found";
        }
        p.expected = CreateFrom(p.pixels, p.w, p.h);
        ASSERT_FALSE(p.expected.empty());
    }
    // A new creator for every print: one thread's creator initialises (and installs the
    // thinning table) while the other thread's extracts.
    std::atomic<int> wrong{0};
    OnThreads(2, [&](int t) {
        for (std::size_t k = 0; k < prints.size(); ++k) {
            Print& p = prints[(k + static_cast<std::size_t>(t)) % prints.size()];
            if (CreateFrom(p.pixels, p.w, p.h) != p.expected) {
                ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

// Verification scores of every finger against every finger by matcher m (-1: refused).
std::vector<double> VerifyAll(ZelvanFinger::Matcher* m, std::vector<zftest::Bytes>& fingers)
{
    ZelvanFinger::MatchingParameters p = zftest::Matching(0, 180, 0);
    std::vector<double> scores;
    for (zftest::Bytes& a : fingers) {
        for (zftest::Bytes& b : fingers) {
            TpTemplate ra{};
            TpTemplate rb{};
            ra.finger[0] = a.data();
            rb.finger[0] = b.data();
            double score = -1;
            scores.push_back(m->verify_record(p, ra, rb, score) == 0 ? score : -1);
        }
    }
    return scores;
}

TEST(Threads, MatchersInitialiseWhileOthersVerifyAndIdentify)
{
    std::vector<zftest::Bytes> fingers;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        fingers.push_back(zftest::SyntheticFinger(seed));
    }
    const std::vector<std::string> expected = zftest::MatcherAnswers(fingers, 2);
    ASSERT_EQ(expected.front(), "insert 1: 0");
    // The verifier compares real prints where there are (their comparisons read the
    // transition table at every step), else the synthetic fingers.
    std::vector<zftest::Bytes> prints = zftest::FvcTemplates({101, 102}, 2);
    if (prints.empty()) {
        prints = fingers;
    }
    ZelvanFinger::Matcher* verifier = ZelvanFinger::Matcher::create();
    ASSERT_NE(verifier, nullptr);
    const std::vector<double> scores = VerifyAll(verifier, prints);
    ASSERT_GT(scores[0], 0.9); // a print against itself

    // Thread 0 verifies with its initialised matcher until the others are done; each of them
    // makes a matcher that enrols, identifies and verifies, so that its comparers initialise
    // (and write the process-wide transition table) while thread 0 and the other compare. (Each
    // new matcher zeroes some 120 MB of comparers: few threads keep the test short under
    // ThreadSanitizer.)
    std::atomic<int> wrong{0};
    std::atomic<int> running{2};
    std::vector<std::vector<std::string>> answers(3);
    OnThreads(3, [&](int t) {
        if (t == 0) {
            do {
                wrong += VerifyAll(verifier, prints) != scores ? 1 : 0;
            } while (running.load() != 0);
        } else {
            answers[static_cast<std::size_t>(t)] = zftest::MatcherAnswers(fingers, 2);
            --running;
        }
    });
    ZelvanFinger::Matcher::cancel(verifier);
    EXPECT_EQ(wrong.load(), 0);
    for (std::size_t t = 1; t < answers.size(); ++t) {
        EXPECT_EQ(answers[t], expected) << "thread " << t;
    }
}

} // namespace
