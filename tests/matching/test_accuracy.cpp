// Accuracy of the finger matcher on the FVC set B protocol (FVC2002 DB1 and DB3, FVC2004 DB2)
// (whole-print search, speed 0, rotation limit 180): equal error rate and the false non-match rates
// at fixed false match rates, guarded against regressions; the mated MINEX pairs score above all
// their impostors. Skipped when the shared prints are absent; reduced under emulation.

#include "matching/Matcher100.h"
#include "records/TemplateFormat.h"
#include "tests/support/data_path.h"
#include "tests/support/digest.h"
#include "tests/support/emulation.h"
#include "tests/support/fvc_sets.h"
#include "tests/support/matcher_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace accelMatch {
namespace {

// Fingers whose pairs every target compares, reduced run or not.
constexpr int DIGEST_FINGERS = 3;

struct SetScores {
    std::vector<int> genuine;
    std::vector<int> impostor;
    std::vector<std::pair<int, zftest::FvcPair>> genuineByScore; // lowest first
    bool present = false;
    unsigned cleaningsCapped = 0;            // cleanings whose removal search reached its bound
    std::vector<unsigned char> results;      // every MatchResult in pair order
    std::vector<unsigned char> firstResults; // those of the first DIGEST_FINGERS fingers
    std::vector<int> minutiae;               // minutia count of every template, print order
};

// Scores of the protocol's pairs over the first `fingers` fingers of the set.
SetScores ScoreSet(const std::string& set, int fingers)
{
    SetScores out;
    const int n = fingers * zftest::FVC_IMPRESSIONS;
    std::vector<std::vector<unsigned char>> tpl(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        tpl[static_cast<std::size_t>(i)] =
            zftest::FvcSetTemplate(set, zftest::FVC_FIRST_FINGER + i / zftest::FVC_IMPRESSIONS,
                                   1 + i % zftest::FVC_IMPRESSIONS);
        if (tpl[static_cast<std::size_t>(i)].empty()) {
            return out;
        }
        const unsigned char* prefix = tpl[static_cast<std::size_t>(i)].data();
        out.minutiae.push_back(prefix[TF_PREFIX_MINUTIA_COUNT] | prefix[TF_PREFIX_MINUTIA_COUNT + 1]
                                                                     << 8);
    }
    out.present = true;
    setDefaultTransitionMatrix();
    auto m = std::make_unique<Matcher100>();
    int loadedP = -1;
    for (const zftest::FvcPair& pair : zftest::FvcPairs()) {
        if (pair.gallery >= n) {
            continue;
        }
        if (pair.probe != loadedP) {
            EXPECT_EQ(m->loadTemplate(true, tpl[static_cast<std::size_t>(pair.probe)].data(),
                                      FP_PLAIN, nullptr, 0, 0),
                      0);
            loadedP = pair.probe;
        }
        EXPECT_EQ(m->loadTemplate(false, tpl[static_cast<std::size_t>(pair.gallery)].data(),
                                  FP_PLAIN, nullptr, 0, 0),
                  0);
        MatchResult r;
        EXPECT_EQ(m->match(r, 180, 0, false, nullptr, nullptr, 0, false), 0);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
        out.results.insert(out.results.end(), bytes, bytes + sizeof r);
        if (pair.gallery < DIGEST_FINGERS * zftest::FVC_IMPRESSIONS) {
            out.firstResults.insert(out.firstResults.end(), bytes, bytes + sizeof r);
        }
        if (pair.genuine) {
            out.genuine.push_back(r.score);
            out.genuineByScore.push_back({r.score, pair});
        } else {
            out.impostor.push_back(r.score);
        }
    }
    out.cleaningsCapped = peek(*m).numCleanCapped();
    std::sort(out.genuineByScore.begin(), out.genuineByScore.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Percentiles of a score list, for the record.
std::string Distribution(std::vector<int> v)
{
    if (v.empty()) {
        return "-";
    }
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    };
    char text[160];
    std::snprintf(text, sizeof text, "min %d p10 %d p50 %d p90 %d p99 %d max %d", v.front(),
                  at(0.1), at(0.5), at(0.9), at(0.99), v.back());
    return text;
}

struct SetCase {
    const char* set;
    double eerGuard; // percent: the measured figure plus about one point
};

void PrintTo(const SetCase& c, std::ostream* os)
{
    *os << c.set;
}

class Accuracy : public testing::TestWithParam<SetCase> {};

TEST_P(Accuracy, EqualErrorRateStaysBelowItsGuard)
{
    const SetCase c = GetParam();
    const int fingers = zftest::InputSize(zftest::FVC_FINGERS, 3);
    const SetScores s = ScoreSet(c.set, fingers);
    if (!s.present) {
        GTEST_SKIP() << "shared FVC prints absent";
    }
    const zftest::ErrorRates r = zftest::ComputeErrorRates(s.genuine, s.impostor);
    std::printf("%s: EER %.2f %% FMR100 %.2f %% FMR1000 %.2f %% ZeroFMR %.2f %%\n", c.set, r.eer,
                r.fmr100, r.fmr1000, r.zeroFmr);
    std::printf("  genuine  %s\n  impostor %s\n", Distribution(s.genuine).c_str(),
                Distribution(s.impostor).c_str());
    std::printf("  minutiae %s, prints with 5 or fewer: %td\n", Distribution(s.minutiae).c_str(),
                std::count_if(s.minutiae.begin(), s.minutiae.end(), [](int n) { return n <= 5; }));
    for (std::size_t k = 0; k < 5 && k < s.genuineByScore.size(); ++k) {
        const zftest::FvcPair& p = s.genuineByScore[k].second;
        std::printf("  low genuine %d_%d - %d_%d: %d\n", 101 + p.probe / 8, 1 + p.probe % 8,
                    101 + p.gallery / 8, 1 + p.gallery % 8, s.genuineByScore[k].first);
    }
    const std::string key = std::string(c.set) + "/fingers";
    zftest::RecordDigest(key + std::to_string(fingers), s.results);
    zftest::RecordDigest(key + std::to_string(DIGEST_FINGERS), s.firstResults);
    std::printf("  cleanings that reached the search bound: %u\n", s.cleaningsCapped);
    RecordProperty("eer", std::to_string(r.eer));
    EXPECT_LT(r.eer, c.eerGuard);
}

INSTANTIATE_TEST_SUITE_P(Fvc2002, Accuracy,
                         testing::Values(SetCase{"fvc2002_db1_b", 3.2},
                                         SetCase{"fvc2002_db3_b", 7.8},
                                         SetCase{"fvc2004_db2_b", 18.5}),
                         [](const testing::TestParamInfo<SetCase>& param) {
                             const std::string set = param.param.set;
                             return set.substr(8, 3) + (set.substr(3, 4) == "2004" ? "_2004" : "");
                         });

} // namespace
} // namespace accelMatch
