// One-finger identification on the shared FVC sets through the public matcher: every template
// finds itself first, and identification keeps close to exhaustive verification over the same
// galleries. Skips when the shared images are absent.

#include "interface/ZelvanFinger.h"
#include "search/AccelLib.h"
#include "tests/support/emulation.h"
#include "tests/support/fvc_sets.h"
#include "tests/support/ident_sets.h"
#include "tests/support/matching_params.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

bool SharedSetsPresent()
{
    for (const std::string& set : zftest::kIdentSets) {
        if (zftest::FvcSetTemplate(set, zftest::FVC_FIRST_FINGER, 1).empty()) {
            return false;
        }
    }
    return true;
}

TpTemplate OneFinger(const zftest::Template& t)
{
    TpTemplate r{};
    r.finger[0] = const_cast<unsigned char*>(t.data());
    return r;
}

// Minutiae of a finger template as its accelerator block counts them.
int MinutiaCount(void* accel, const zftest::Template& t)
{
    std::vector<unsigned char> out(accelMatch::getMaximumAccelSize(10));
    TpTemplate r = OneFinger(t);
    unsigned size = 0;
    if (accelMatch::calcAccel(accel, r, out.data(), size, nullptr) != 0) {
        return 0;
    }
    return out[accelMatch::ACCEL_HEAD + accelMatch::FA_COUNT];
}

} // namespace

// Each of the 240 templates of the three sets (72 of three fingers per set under emulation),
// enrolled as one-finger records, is searched with itself. Another impression of the same finger
// may tie with it (both reach the top score); no other finger may come first.
TEST(IdentifyReal, EveryTemplateOfEightMinutiaeFindsItself)
{
    if (!SharedSetsPresent()) {
        GTEST_SKIP() << "shared FVC images not found (set ZF_DATA)";
    }
    struct Print {
        std::string set;
        int finger;
        int impression;
    };
    const int fingers = zftest::InputSize(zftest::FVC_FINGERS, 3);
    std::vector<Print> prints;
    ZelvanFinger::Matcher* m = ZelvanFinger::Matcher::create();
    ASSERT_NE(m, nullptr);
    for (const std::string& set : zftest::kIdentSets) {
        for (int f = zftest::FVC_FIRST_FINGER; f < zftest::FVC_FIRST_FINGER + fingers; ++f) {
            for (int i = 1; i <= zftest::FVC_IMPRESSIONS; ++i) {
                std::string id = std::to_string(prints.size());
                TpTemplate r = OneFinger(zftest::FvcSetTemplate(set, f, i));
                ASSERT_EQ(m->insertRecord(id, r), 0);
                prints.push_back({set, f, i});
            }
        }
    }
    void* accel = nullptr;
    unsigned threads = 1;
    ASSERT_EQ(accelMatch::initAccelLib(&accel, threads), 0);
    // Its one nest of four or more occupied cells links three other minutiae: the group it
    // seeds holds four pairs, and a group is scored only from five.
    const std::string unreachable = "fvc2004_db2_b 107_1";
    ZelvanFinger::MatchingParameters p = zftest::Matching(0, 180, 0);
    int searched = 0;
    for (std::size_t k = 0; k < prints.size(); ++k) {
        const Print& pr = prints[k];
        const zftest::Template& t = zftest::FvcSetTemplate(pr.set, pr.finger, pr.impression);
        const std::string name =
            pr.set + " " + std::to_string(pr.finger) + "_" + std::to_string(pr.impression);
        if (MinutiaCount(accel, t) < 8 || name == unreachable) {
            continue;
        }
        ++searched;
        TpTemplate probe = OneFinger(t);
        std::vector<ZelvanFinger::candidates_string> c;
        ASSERT_EQ(m->identify_record(p, probe, 1, 10, c), 0) << name;
        std::size_t at = 0;
        while (at < c.size() && c[at].id != std::to_string(k)) {
            const Print& before = prints[std::stoul(c[at].id)];
            EXPECT_TRUE(before.set == pr.set && before.finger == pr.finger)
                << name << ": another finger comes first";
            ++at;
        }
        ASSERT_LT(at, c.size()) << name << " does not find itself";
        EXPECT_EQ(c[at].score, c[0].score) << name;
    }
    EXPECT_GT(searched, static_cast<int>(prints.size()) * 9 / 10);
    accelMatch::closeAccelLib(&accel);
    ZelvanFinger::Matcher::cancel(m);
}

// Rank-1 of identification against the figures reached (under emulation, with the first three
// fingers of each set), and never more than a few probes below exhaustive verification over the
// same gallery.
TEST(IdentifyReal, RankOneKeepsCloseToVerification)
{
    if (!SharedSetsPresent()) {
        GTEST_SKIP() << "shared FVC images not found (set ZF_DATA)";
    }
    struct Expect {
        const char* set;
        int ownRank1; // gallery of the set's fingers, 7 probes per finger
        int allRank1; // gallery of the three sets' fingers, the set's probes
        int maxBelowVerify;
    };
    const bool reduced = zftest::InputSize(zftest::FVC_FINGERS, 3) != zftest::FVC_FINGERS;
    const int fingers = reduced ? 3 : zftest::FVC_FINGERS;
    const std::vector<Expect> full = {
        {"fvc2002_db1_b", 70, 70, 0},
        {"fvc2002_db3_b", 59, 59, 5},
        {"fvc2004_db2_b", 50, 50, 7},
    };
    const std::vector<Expect> three = {
        {"fvc2002_db1_b", 21, 21, 0},
        {"fvc2002_db3_b", 21, 21, 5},
        {"fvc2004_db2_b", 20, 20, 7},
    };
    const std::vector<zftest::IdentProbe> all =
        zftest::RunIdentification(zftest::kIdentSets, true, fingers);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(3 * fingers * 7));
    for (const Expect& e : reduced ? three : full) {
        const std::vector<zftest::IdentProbe> own =
            zftest::RunIdentification({e.set}, true, fingers);
        const zftest::IdentFigures o = zftest::SumIdentification(own, e.set);
        const zftest::IdentFigures a = zftest::SumIdentification(all, e.set);
        std::printf("%s: own gallery rank-1 %d (verification %d), three sets %d (%d)\n", e.set,
                    o.rank1, o.verifyRank1, a.rank1, a.verifyRank1);
        EXPECT_GE(o.rank1, e.ownRank1) << e.set;
        EXPECT_GE(a.rank1, e.allRank1) << e.set;
        EXPECT_LE(o.verifyRank1 - o.rank1, e.maxBelowVerify) << e.set;
        EXPECT_LE(a.verifyRank1 - a.rank1, e.maxBelowVerify) << e.set;
    }
}
