// Gallery search on real prints: every FVC2002 DB1 set B impression against the other 79 as
// one-finger records, the NIST rolled record found by its plain record among impostors, the
// rotation the comparison recovers for a copy turned by 20 degrees, and searches that list the
// same candidates whatever another matcher enrolled or searched before or at the same time.

#include "interface/ZelvanFinger.h"
#include "search/AccelLib.h"
#include "tests/support/data_path.h"
#include "tests/support/digest.h"
#include "tests/support/emulation.h"
#include "tests/support/fvc_sets.h"
#include "tests/support/perturbed_records.h"
#include "tests/support/print_templates.h"
#include "tests/support/real_records.h"
#include "tests/support/search_params.h"
#include "tests/support/synthetic_prints.h"
#include "tests/support/template_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ZelvanFinger;

namespace {

// Creates a matcher when constructed and releases it with Matcher::cancel when destroyed. Each
// test, or each loop pass that declares one, therefore starts from an empty gallery, and an ASSERT
// that returns early still releases the matcher.
struct MatcherOwner {
    Matcher* m = Matcher::create();
    ~MatcherOwner() { Matcher::cancel(m); }
};

// Fills only position 0 of an otherwise zeroed record. That slot points straight at t's bytes
// rather than a copy, so t must stay alive while the record is used. The const_cast is needed only
// because TpTemplate holds non-const pointers.
TpTemplate OneFinger(const zftest::Template& t)
{
    TpTemplate r{};
    r.finger[0] = const_cast<unsigned char*>(t.data());
    return r;
}

// Ten seeded synthetic fingers at positions 1..10.
zftest::RealRecord Synthetic(std::uint32_t seed)
{
    zftest::RealRecord r;
    // Finger k gets seed seed + k at position k + 1, so Synthetic(700) uses seeds 700 to 709 for
    // positions 1 to 10.
    for (int k = 0; k < 10; ++k) {
        r.fingers[static_cast<std::size_t>(k)] =
            zftest::SyntheticFinger(seed + static_cast<std::uint32_t>(k), k + 1);
    }
    return r;
}

std::string FvcId(int finger, int impression)
{
    // Finger 103, impression 4 gives "1034". Impressions here are single digits, so the first
    // three characters always give the finger number, which the hit test below relies on.
    return std::to_string(finger * 10 + impression);
}

} // namespace

TEST(AccelReal, FvcImpressionsFindTheirMateFirst)
{
    if (zftest::SharedData("fingerprints/fvc2002_db1_b/101_1.pgm").empty()) {
        GTEST_SKIP() << "shared FVC2002 DB1 set B images are absent";
    }
    // The candidate lists depend on the whole gallery: natively the smaller gallery of the
    // emulated run is searched too, so that its digests have a partner.
    for (const int fingers : zftest::InputSizes(10, 2)) {
        // Labels any failure with the gallery size of this pass.
        SCOPED_TRACE(fingers);
        // A fresh matcher for each size, so each gallery is searched without records left from the
        // other size.
        MatcherOwner owner;
        // Enrols fingers × 8 one-finger records, ids "1011" to "1018" for the first finger, in
        // finger then impression order.
        for (int f = 101; f < 101 + fingers; ++f) {
            for (int i = 1; i <= 8; ++i) {
                std::string id = FvcId(f, i);
                TpTemplate r = OneFinger(zftest::FvcTemplate(f, i));
                ASSERT_EQ(owner.m->insertRecord(id, r), 0) << id;
            }
        }
        MatchingParameters p = zftest::Matching(0, 180, 0);
        int hits = 0;
        std::string misses;
        for (int f = 101; f < 101 + fingers; ++f) {
            for (int i = 1; i <= 8; ++i) {
                TpTemplate probe = OneFinger(zftest::FvcTemplate(f, i));
                std::vector<candidates_string> c;
                ASSERT_EQ(owner.m->identify_record(p, probe, 1, 4, c), 0);
                ASSERT_FALSE(c.empty());
                // A record searched with its own template ranks first (ties keep enrolment order).
                bool self = false;
                std::size_t other = c.size();
                for (std::size_t k = 0; k < c.size(); ++k) {
                    if (c[k].id == FvcId(f, i)) {
                        self = c[k].score == c[0].score;
                    } else if (other == c.size()) {
                        other = k;
                    }
                }
                EXPECT_TRUE(self) << FvcId(f, i);
                // One "id:score " text per probe. The digest name carries the gallery record
                // count, so native and emulated runs of the same size are compared under the same
                // name.
                std::string list;
                for (const candidates_string& k : c) {
                    list += k.id + ":" + std::to_string(k.score) + " ";
                }
                zftest::RecordDigest("candidates_of_" + std::to_string(fingers * 8) + "_" +
                                         FvcId(f, i),
                                     list.data(), list.size());
                // A hit means the best candidate other than the probe itself is another impression
                // of the same finger. For example, probe "1034" is a hit when that candidate is
                // "1031", and a miss when it is "1051" or when no other candidate exists.
                const bool hit = other < c.size() && c[other].id.substr(0, 3) == std::to_string(f);
                hits += hit ? 1 : 0;
                if (!hit) {
                    misses += " " + FvcId(f, i);
                }
            }
        }
        std::printf("rank-1: %d of %d; misses:%s\n", hits, fingers * 8, misses.c_str());
        RecordProperty("rank1", hits);
        // Integer arithmetic: 10 fingers need 80 × 76 / 80 = 76 hits of 80, and 2 fingers need 16
        // × 76 / 80 = 15 of 16.
        EXPECT_GE(hits, fingers * 8 * 76 / 80) << "misses:" << misses;
    }
}

TEST(AccelReal, RolledRecordFoundByPlainRecord)
{
    zftest::RealRecord rolled = zftest::Rolled();
    zftest::RealRecord plain = zftest::Plain();
    // Both records are needed: the rolled one is enrolled and the plain one is the probe.
    if (rolled.count() == 0 || plain.count() == 0) {
        GTEST_SKIP() << "NIST card prints are absent";
    }
    // The mode goes to the third argument of Matching, so the same search runs under both values.
    for (int mode : {0, 3}) {
        SCOPED_TRACE(mode);
        MatcherOwner owner;
        // Two impostor records of real prints natively; under emulation, one of seeded
        // synthetic fingers.
        const bool full = zftest::InputSize(2, 1) == 2;
        zftest::RealRecord fvc = full ? zftest::FvcOthers() : Synthetic(700);
        // Under emulation this record is empty, and the loop below skips it, so id "2" is never
        // enrolled.
        zftest::RealRecord minex = full ? zftest::MinexOthers() : zftest::RealRecord{};
        const struct {
            const char* id;
            zftest::RealRecord* r;
        } enrol[] = {{"1", &fvc}, {"2", &minex}, {"3", &rolled}};
        for (const auto& e : enrol) {
            if (e.r->count() == 0) {
                continue;
            }
            std::string id = e.id;
            TpTemplate t = e.r->record();
            ASSERT_EQ(owner.m->insertRecord(id, t), 0) << id;
        }
        MatchingParameters p = zftest::Matching(0, 180, mode);
        TpTemplate probe = plain.record();
        std::vector<candidates_string> c;
        ASSERT_EQ(owner.m->identify_record(p, probe, 1, 3, c), 0);
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c[0].id, "3");
        if (c.size() > 1) {
            // The mate must be strictly ahead, not merely tied.
            EXPECT_GT(c[0].score, c[1].score);
        }
    }
}

TEST(AccelReal, TurnedPrintRecoversTheRotation)
{
    const zftest::Template& base = zftest::FvcTemplate(103, 1);
    if (base.empty()) {
        GTEST_SKIP() << "shared FVC2002 DB1 set B images are absent";
    }
    // The turned copy becomes the gallery side and the untouched base becomes the probe, so the
    // rotation read below is gallery minus probe.
    const zftest::Template turned = zftest::TurnedCopy(base, 20, 0, 0);
    ASSERT_FALSE(turned.empty());
    void* handle = nullptr;
    unsigned threads = 1;
    // threads is passed by reference and the library may change it; asking for one gives the
    // single slot used below.
    ASSERT_EQ(accelMatch::initAccelLib(&handle, threads), 0);
    // Sized for a ten-finger record; calcAccel reports the bytes actually written in size, and
    // only those go to the digest.
    std::vector<unsigned char> accel(accelMatch::getMaximumAccelSize(10));
    TpTemplate g = OneFinger(turned);
    unsigned size = 0;
    ASSERT_EQ(accelMatch::calcAccel(handle, g, accel.data(), size, nullptr), 0);
    zftest::RecordDigest("accel_103_1_turned_20", accel.data(), size);
    TpTemplate probe = OneFinger(base);
    ASSERT_EQ(accelMatch::loadAccelTP(handle, probe, nullptr), 0);
    // The handle is the library's AccelData. The test compares through slot 0 directly so it can
    // read the rotation that compAccel leaves in that slot's spare state.
    accelMatch::AccelData* data = static_cast<accelMatch::AccelData*>(handle);
    accelMatch::TpAccel view;
    // The view splits the buffer into per-finger blocks; view.finger[0] is the turned finger.
    ASSERT_TRUE(view.readFromBuffer(accel.data()));
    accelMatch::AccelSearchParam sp = zftest::IdentificationParam();
    std::uint32_t row[accelMatch::SPEED_COLUMNS];
    accelMatch::getSpeedParams(0, row, 73, 1);
    accelMatch::ThreadData& t = data->slots[0];
    // Cleared first so the rotation read afterwards comes from this comparison only.
    t.spare.clear();
    int score = 0;
    ASSERT_EQ(accelMatch::compAccel(data, sp, row, 0, view.finger[0], score, &t.galleryNests,
                                    t.pool, 0, &t.spare),
              0);
    EXPECT_GT(score, 0);
    // Gallery minus probe direction: 20 degrees are 5 units.
    const int rotation = accelMatch::AcFold(t.spare.rotation);
    std::printf("score %d rotation %d units\n", score, rotation);
    // At 5 units for 20 degrees, a unit is 4 degrees; rotations of 4 to 6 units pass.
    EXPECT_LE(std::abs(rotation - 5), 1);
    accelMatch::closeAccelLib(&handle);
}

TEST(AccelReal, PerturbedCopiesAreNewIdentitiesOrNewImpressions)
{
    if (zftest::FvcTemplate(101, 1).empty()) {
        GTEST_SKIP() << "shared FVC2002 DB1 set B images are absent";
    }
    void* handle = nullptr;
    unsigned threads = 1;
    ASSERT_EQ(accelMatch::initAccelLib(&handle, threads), 0);
    accelMatch::AccelSearchParam sp = zftest::IdentificationParam();
    // The gallery accelerator is built before the probe is loaded, because building an accelerator
    // reuses the probe's buffers and forgets a loaded probe. The lambda returns the score of
    // finger position 0.
    auto score = [&](const zftest::Template& p, const zftest::Template& g) {
        std::vector<unsigned char> accel(accelMatch::getMaximumAccelSize(10));
        TpTemplate gt = OneFinger(g);
        unsigned size = 0;
        EXPECT_EQ(accelMatch::calcAccel(handle, gt, accel.data(), size, nullptr), 0);
        TpTemplate pt = OneFinger(p);
        EXPECT_EQ(accelMatch::loadAccelTP(handle, pt, nullptr), 0);
        accelMatch::MatchResultTT r;
        EXPECT_EQ(accelMatch::compareAccelTP(handle, sp, accel.data(), 0, r), 0);
        return r.fingerScore[0];
    };
    // Natively last is 110: impostor pairs run from 101–102 to 109–110, and 101 to 110 are
    // perturbed.
    const int last = 100 + zftest::InputSize(10, 3);
    int impostorMax = 0;
    for (int f = 101; f < last; ++f) {
        // The impostor bar is the highest score between impression 1 of neighbouring fingers.
        impostorMax =
            std::max(impostorMax, score(zftest::FvcTemplate(f, 1), zftest::FvcTemplate(f + 1, 1)));
    }
    for (int f = 101; f <= last; ++f) {
        SCOPED_TRACE(f);
        const zftest::Template& src = zftest::FvcTemplate(f, 1);
        // Both copies use the same seed and differ only in kind, so any score gap comes from the
        // kind of change.
        const zftest::Template strong =
            zftest::Perturbed(src, static_cast<std::uint32_t>(f), zftest::kNewIdentity);
        const zftest::Template light =
            zftest::Perturbed(src, static_cast<std::uint32_t>(f), zftest::kNewImpression);
        const int s = score(strong, src);
        const int l = score(light, src);
        zftest::RecordDigest("new_identity_" + std::to_string(f), strong);
        zftest::RecordDigest("new_impression_" + std::to_string(f), light);
        const int scores[2] = {s, l};
        zftest::RecordDigest("scores_" + std::to_string(f), scores, sizeof(scores));
        std::printf("finger %d: new identity %d, new impression %d (impostor max %d)\n", f, s, l,
                    impostorMax);
        // A new identity may score no higher than that bar, and a new impression must score above
        // it.
        EXPECT_LE(s, impostorMax);
        EXPECT_GT(l, impostorMax);
    }
    accelMatch::closeAccelLib(&handle);
}

TEST(AccelReal, LightlyChangedProbesFindTheirSourceRecord)
{
    if (zftest::FvcTemplate(101, 1).empty()) {
        GTEST_SKIP() << "shared FVC2002 DB1 set B images are absent";
    }
    // Ten-finger records of new identities made from the ten impression-1 prints.
    const int records = zftest::InputSize(300, 40);
    // Records is 300 natively, giving ten sources. The emulated 40 is not above 40, so only three
    // sources are used.
    const int sources = records > 40 ? 10 : 3;
    // Sized once and never resized, so the templates keep their addresses while the enrolled
    // records point at them.
    std::vector<std::array<zftest::Template, 10>> gallery(static_cast<std::size_t>(records));
    MatcherOwner owner;
    for (int r = 0; r < records; ++r) {
        TpTemplate t{};
        for (int k = 0; k < 10; ++k) {
            const auto seed = static_cast<std::uint32_t>(r * 10 + k);
            zftest::Template& f = gallery[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)];
            // For record 3, finger 9 with ten sources, (3 + 9) % 10 = 2 selects finger 103. Seed r
            // × 10 + k is different for every gallery finger.
            f = zftest::Perturbed(zftest::FvcTemplate(101 + (r + k) % sources, 1), seed,
                                  zftest::kNewIdentity);
            t.finger[k] = f.data();
        }
        std::string id = std::to_string(r);
        ASSERT_EQ(owner.m->insertRecord(id, t), 0) << r;
    }
    MatchingParameters p = zftest::Matching(0, 180, 0);
    for (int i = 0; i < 20; ++i) {
        // For 300 records, i = 9 gives 333 % 300 = 33. For 40 records, i = 2 gives 74 % 40 = 34.
        const int source = i * 37 % records;
        SCOPED_TRACE(source);
        std::array<zftest::Template, 10> probe;
        TpTemplate t{};
        for (int k = 0; k < 10; ++k) {
            // Probe seeds start at 90000, above every gallery seed (at most 2999), so probes are
            // new impressions of the source's own perturbed fingers.
            probe[static_cast<std::size_t>(k)] = zftest::Perturbed(
                gallery[static_cast<std::size_t>(source)][static_cast<std::size_t>(k)],
                static_cast<std::uint32_t>(90000 + i * 10 + k), zftest::kNewImpression);
            t.finger[k] = probe[static_cast<std::size_t>(k)].data();
        }
        std::vector<candidates_string> c;
        ASSERT_EQ(owner.m->identify_record(p, t, 1, 3, c), 0);
        ASSERT_FALSE(c.empty());
        EXPECT_EQ(c[0].id, std::to_string(source));
        if (c.size() > 1) {
            EXPECT_GT(c[0].score, c[1].score);
        }
    }
}

namespace {

// Candidate lists of probes (impressions 3..5 of each finger) against one-finger records of
// impressions 1 and 2 of the fingers of a shared set, ten candidates each, as one text per
// probe. The templates are made before any search, so that searches on two threads only read.
struct SearchRun {
    // Declared first, so the matcher exists before the constructor enrols into it.
    MatcherOwner owner;
    // Holds addresses of the templates FvcSetTemplate returns, not copies.
    std::vector<const zftest::Template*> probes;

    explicit SearchRun(const char* set)
    {
        const int fingers = zftest::InputSize(10, 3);
        // Impressions 1 and 2 of each finger are enrolled (ids such as "1011", "1012");
        // impressions 3 to 5 are kept as probes.
        for (int f = 101; f < 101 + fingers; ++f) {
            for (int i = 1; i <= 5; ++i) {
                const zftest::Template& t = zftest::FvcSetTemplate(set, f, i);
                if (i > 2) {
                    probes.push_back(&t);
                    continue;
                }
                std::string id = FvcId(f, i);
                TpTemplate r = OneFinger(t);
                EXPECT_EQ(owner.m->insertRecord(id, r), 0) << id;
            }
        }
    }

    // One text per probe, in probe order.
    std::vector<std::string> Lists()
    {
        std::vector<std::string> lists;
        MatchingParameters p = zftest::Matching(0, 180, 0);
        for (const zftest::Template* t : probes) {
            TpTemplate probe = OneFinger(*t);
            std::vector<candidates_string> c;
            // A failed search starts its text with "failed", so it never equals the text of a
            // successful search.
            std::string list = owner.m->identify_record(p, probe, 1, 10, c) == 0 ? "" : "failed";
            for (const candidates_string& k : c) {
                list += k.id + ":" + std::to_string(k.score) + " ";
            }
            lists.push_back(list);
        }
        return lists;
    }
};

} // namespace

// A search depends on the probe and the gallery alone: not on what was enrolled before in this
// or another matcher, nor on a search that another matcher runs on another thread.
TEST(AccelReal, SearchesRepeatWhateverRanBefore)
{
    const char* set = "fvc2002_db3_b";
    if (zftest::FvcSetTemplate(set, 101, 1).empty()) {
        GTEST_SKIP() << "shared FVC2002 DB3 set B images are absent";
    }
    // a's first lists are the baseline that every later search must reproduce.
    SearchRun a(set);
    const std::vector<std::string> first = a.Lists();
    // Another matcher enrols the same records (and builds their accelerators) between two
    // searches; both then list alike.
    SearchRun b(set);
    // Run after b has enrolled the same records, so a's lists must not depend on work done by
    // another matcher in between.
    EXPECT_EQ(a.Lists(), first);
    EXPECT_EQ(b.Lists(), first);

    // Both matchers search at the same time, each on its own thread, several times over.
    std::atomic<int> differ{0};
    // Each thread runs three full rounds and counts every round whose lists differ from the
    // baseline.
    auto search = [&](SearchRun& run) {
        for (int k = 0; k < 3; ++k) {
            differ += run.Lists() != first ? 1 : 0;
        }
    };
    // std::thread copies its arguments; std::ref makes each thread use a and b themselves.
    std::thread ta(search, std::ref(a));
    std::thread tb(search, std::ref(b));
    ta.join();
    tb.join();
    // Zero means every concurrent round matched the baseline.
    EXPECT_EQ(differ.load(), 0);
}
