// One-finger identification protocol over the shared FVC sets, through the public matcher.

#include "tests/support/ident_sets.h"

#include "interface/ZelvanFinger.h"
#include "tests/support/fvc_sets.h"
#include "tests/support/matching_params.h"

#include <string>

namespace zftest {

const std::vector<std::string> kIdentSets = {"fvc2002_db1_b", "fvc2002_db3_b", "fvc2004_db2_b"};

namespace {

// Impression 1 of each finger builds the gallery, and every later impression up to FVC_IMPRESSIONS
// is probed against it, so a probe never meets its own gallery template.
constexpr int kGalleryImpression = 1;
// Length of the candidate list asked for; a mate ranked beyond it reads as identRank 0.
constexpr unsigned kCandidates = 10;

// The record only points at t's bytes in finger[0] and copies nothing, so t must stay alive while
// the record is used.
TpTemplate IsRecord(const Template& t)
{
    TpTemplate r{};
    r.finger[0] = const_cast<unsigned char*>(t.data());
    return r;
}

// Identifier of gallery record g (its index as decimal text).
std::string IsId(std::size_t g)
{
    return std::to_string(g);
}

} // namespace

std::vector<IdentProbe> RunIdentification(const std::vector<std::string>& sets, bool verify,
                                          int fingers)
{
    // Each entry holds a pointer into `sets`, which outlives the run, not a copy of the name.
    struct Entry {
        const std::string* set;
        int finger;
    };
    std::vector<Entry> gallery;
    for (const std::string& set : sets) {
        for (int f = FVC_FIRST_FINGER; f < FVC_FIRST_FINGER + fingers; ++f) {
            for (int i = 1; i <= FVC_IMPRESSIONS; ++i) {
                // Every impression of a finger is checked before the matcher is made, so absent
                // shared data yields an empty result, never a partial one.
                if (FvcSetTemplate(set, f, i).empty()) {
                    return {};
                }
            }
            // An entry's index g becomes its record id, so a candidate id maps back to gallery[g];
            // entry 12 has id "12".
            gallery.push_back({&set, f});
        }
    }
    // Nothing returns between here and cancel below, so the matcher made here is always released.
    ZelvanFinger::Matcher* m = ZelvanFinger::Matcher::create();
    if (m == nullptr) {
        return {};
    }
    for (std::size_t g = 0; g < gallery.size(); ++g) {
        std::string id = IsId(g);
        TpTemplate r =
            IsRecord(FvcSetTemplate(*gallery[g].set, gallery[g].finger, kGalleryImpression));
        m->insertRecord(id, r);
    }
    ZelvanFinger::MatchingParameters p = zftest::Matching(0, 180, 0);
    std::vector<IdentProbe> out;
    for (std::size_t mate = 0; mate < gallery.size(); ++mate) {
        for (int i = kGalleryImpression + 1; i <= FVC_IMPRESSIONS; ++i) {
            const Template& t = FvcSetTemplate(*gallery[mate].set, gallery[mate].finger, i);
            TpTemplate probe = IsRecord(t);
            IdentProbe r{*gallery[mate].set, gallery[mate].finger, i, 0, 0, false};
            std::vector<ZelvanFinger::candidates_string> c;
            m->identify_record(p, probe, 1, kCandidates, c);
            r.emptyList = c.empty();
            // The loop stops at the first hit: a mate found in c[2] gets rank 3, and a mate absent
            // from the list keeps 0.
            for (std::size_t k = 0; k < c.size() && r.identRank == 0; ++k) {
                r.identRank = c[k].id == IsId(mate) ? static_cast<int>(k) + 1 : 0;
            }
            if (verify) {
                std::vector<double> s(gallery.size(), 0.0);
                for (std::size_t g = 0; g < gallery.size(); ++g) {
                    TpTemplate rec = IsRecord(
                        FvcSetTemplate(*gallery[g].set, gallery[g].finger, kGalleryImpression));
                    m->verify_record(p, probe, rec, s[g]);
                }
                // For example, a mate scoring 50 against others scoring 60, 50 and 40 gets
                // verifyRank 3, because the tie counts against the mate.
                if (s[mate] > 0.0) {
                    r.verifyRank = 1;
                    for (std::size_t g = 0; g < gallery.size(); ++g) {
                        r.verifyRank += g != mate && s[g] >= s[mate] ? 1 : 0;
                    }
                }
            }
            out.push_back(r);
        }
    }
    ZelvanFinger::Matcher::cancel(m);
    return out;
}

IdentFigures SumIdentification(const std::vector<IdentProbe>& probes, const std::string& set)
{
    IdentFigures f;
    for (const IdentProbe& p : probes) {
        if (!set.empty() && p.set != set) {
            continue;
        }
        ++f.probes;
        f.rank1 += p.identRank == 1 ? 1 : 0;
        // rank5 includes the rank1 hits, since any rank from 1 to 5 counts.
        f.rank5 += p.identRank >= 1 && p.identRank <= 5 ? 1 : 0;
        f.verifyRank1 += p.verifyRank == 1 ? 1 : 0;
        f.emptyLists += p.emptyList ? 1 : 0;
    }
    return f;
}

} // namespace zftest
