// Matchers used from an application's own OpenMP team: each team thread has its own matcher,
// whatever its thread number (the team is larger than the matcher's work slots), and the
// engine leaves the caller's OpenMP settings as it found them.

#include "tests/interface/matcher_answers.h"
#include "tests/support/synthetic_prints.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <string>
#include <vector>

namespace {

constexpr int TEAM = 10;

TEST(OpenMpTeam, MatchersOnTeamThreadsAnswerAsOnOneThread)
{
    std::vector<zftest::Bytes> fingers;
    for (std::uint32_t seed = 11; seed <= 14; ++seed) {
        fingers.push_back(zftest::SyntheticFinger(seed));
    }
    // The first enrolment and search of the process, on this thread: the settings stay.
    const int maxThreads = omp_get_max_threads();
    const int dynamic = omp_get_dynamic();
    const std::vector<std::string> expected = zftest::MatcherAnswers(fingers, 2);
    ASSERT_EQ(expected.front(), "insert 1: 0");
    EXPECT_EQ(omp_get_max_threads(), maxThreads);
    EXPECT_EQ(omp_get_dynamic(), dynamic);

    // Two work slots per matcher, so every team thread from number 2 on lies beyond them.
    std::vector<std::vector<std::string>> answers(TEAM);
    int teamSize = 0;
    omp_set_dynamic(0);
#pragma omp parallel num_threads(TEAM)
    {
        answers[static_cast<std::size_t>(omp_get_thread_num())] =
            zftest::MatcherAnswers(fingers, 2);
#pragma omp master
        teamSize = omp_get_num_threads();
    }
    omp_set_dynamic(dynamic);
    ASSERT_EQ(teamSize, TEAM);
    for (int t = 0; t < TEAM; ++t) {
        EXPECT_EQ(answers[static_cast<std::size_t>(t)], expected) << "team thread " << t;
    }
    EXPECT_EQ(omp_get_max_threads(), maxThreads);
}

} // namespace
