// Developer tool: verifies every pair of the 80 impressions of each FVC set B (3,160 pairs:
// 280 mates, 2,880 impostors) through the public matcher, one finger per record at slot 0
// with rotation limits of 180 degrees, and prints per set (and pooled) the equal error rate
// and the decision threshold that holds the false match rate at 1 %, 0.1 % and 0.01 %, with
// the spread of the prints' quality and the quality of a 400 x 400 random-noise image.
// Usage: verify_eer [--angle=DEGREES] [SET...] (rotation limit 180 by default; the three
// shared sets by default; data from ZF_DATA or ../shared/data).

#include "interface/ZelvanFinger.h"
#include "tests/support/fvc_sets.h"
#include "tests/support/matching_params.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Similarities of one set's mated and impostor pairs, on the 0..10000 scale of the engine,
// and the quality of its prints.
struct Scores {
    std::vector<int> mates;
    std::vector<int> mateQuality; // the lower quality of each mated pair's two prints
    std::vector<int> impostors;
    std::vector<int> quality;
};

constexpr int QUALITY_BYTE = 14; // of the finger template's prefix

// Quality of a template made from 400 x 400 pixels of seeded noise; -1 when none is made.
int NoiseQuality()
{
    constexpr int SIDE = 400;
    std::vector<unsigned char> pixels(SIDE * SIDE);
    std::uint32_t state = 12345;
    for (unsigned char& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = static_cast<unsigned char>(state >> 24);
    }
    ZelvanFinger::TemplateCreator* c = ZelvanFinger::TemplateCreator::create();
    if (c == nullptr) {
        return -1;
    }
    ZelvanFinger::RawImage image = {2, SIDE, SIDE, pixels.data()};
    unsigned size = 0;
    unsigned char quality = 0;
    const int r = c->createTemplate(image, size, quality);
    ZelvanFinger::TemplateCreator::cancel(c);
    return r == 0 ? quality : -1;
}

// Scores of every protocol pair of `set`; false when a print of the set is missing.
bool ScoreSet(ZelvanFinger::Matcher& m, const std::string& set, int angle, Scores& out)
{
    std::vector<const zftest::Template*> prints;
    for (int f = 0; f < zftest::FVC_FINGERS; ++f) {
        for (int i = 1; i <= zftest::FVC_IMPRESSIONS; ++i) {
            prints.push_back(&zftest::FvcSetTemplate(set, zftest::FVC_FIRST_FINGER + f, i));
            if (prints.back()->empty()) {
                std::fprintf(stderr, "%s: no template for %d_%d\n", set.c_str(),
                             zftest::FVC_FIRST_FINGER + f, i);
                return false;
            }
            out.quality.push_back(prints.back()->data()[QUALITY_BYTE]);
        }
    }
    ZelvanFinger::MatchingParameters params = zftest::Matching(0, angle, 0);
    for (const zftest::FvcPair& p : zftest::FvcPairs()) {
        TpTemplate pa = {};
        TpTemplate pb = {};
        pa.finger[0] = const_cast<unsigned char*>(prints[p.probe]->data());
        pb.finger[0] = const_cast<unsigned char*>(prints[p.gallery]->data());
        double score = 0;
        const int r = m.verify_record(params, pa, pb, score);
        if (r != 0) {
            std::fprintf(stderr, "%s pair %d %d: code %d\n", set.c_str(), p.probe, p.gallery, r);
        }
        // Similarities are multiples of 1 / 10000.
        (p.genuine ? out.mates : out.impostors).push_back(static_cast<int>(score * 10000 + 0.5));
        if (p.genuine) {
            out.mateQuality.push_back(std::min(prints[p.probe]->data()[QUALITY_BYTE],
                                               prints[p.gallery]->data()[QUALITY_BYTE]));
        }
    }
    return true;
}

// Percent of `sorted` at or above t.
double AtOrAbove(const std::vector<int>& sorted, int t)
{
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), t);
    return 100.0 * static_cast<double>(sorted.end() - it) / static_cast<double>(sorted.size());
}

// The lowest threshold whose false match rate over the sorted impostor scores is at most
// `target` percent.
int Threshold(const std::vector<int>& sortedImpostors, double target)
{
    int t = 0;
    while (t <= 10000 && AtOrAbove(sortedImpostors, t) > target) {
        ++t;
    }
    return t;
}

// One line per set: the EER, then for each target FMR the lowest threshold whose measured
// FMR does not exceed it, with the FMR and FNMR measured there. A target below one impostor
// pair of the set cannot be told from zero: the threshold then admits no impostor at all.
void Report(const std::string& name, Scores s)
{
    std::sort(s.mates.begin(), s.mates.end());
    std::sort(s.impostors.begin(), s.impostors.end());
    const zftest::ErrorRates e = zftest::ComputeErrorRates(s.mates, s.impostors);
    std::printf("%-14s %5zu/%-5zu EER %5.2f %%", name.c_str(), s.mates.size(), s.impostors.size(),
                e.eer);
    const double onePair = 100.0 / static_cast<double>(s.impostors.size());
    for (double target : {1.0, 0.1, 0.01}) {
        const int t = Threshold(s.impostors, target);
        std::printf(" | FMR<=%g%%: %.4f (FMR %.3f FNMR %5.2f%s)", target, t / 10000.0,
                    AtOrAbove(s.impostors, t), 100.0 - AtOrAbove(s.mates, t),
                    target < onePair ? ", below one pair" : "");
    }
    std::sort(s.quality.begin(), s.quality.end());
    const std::size_t n = s.quality.size();
    std::printf("\n%-14s quality of %zu prints: min %d, 5th percentile %d, median %d, max %d\n", "",
                n, s.quality[0], s.quality[n / 20], s.quality[n / 2], s.quality[n - 1]);
}

// False non-match rate at threshold t of the mated pairs whose prints both reach quality q,
// and of those with a print below q, for a few q: where asking for another capture pays.
void QualityReport(const Scores& s, int t)
{
    for (int q : {10, 20, 30, 40, 50}) {
        int n[2] = {0, 0};
        int missed[2] = {0, 0};
        for (std::size_t k = 0; k < s.mates.size(); ++k) {
            const int low = s.mateQuality[k] < q ? 1 : 0;
            ++n[low];
            missed[low] += s.mates[k] < t ? 1 : 0;
        }
        std::printf("mated pairs at %.4f, quality %2d: both prints at or above %4d pairs, FNMR "
                    "%5.2f %%; a print below %4d pairs, FNMR %6.2f %%\n",
                    t / 10000.0, q, n[0], n[0] ? 100.0 * missed[0] / n[0] : 0.0, n[1],
                    n[1] ? 100.0 * missed[1] / n[1] : 0.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string anglePrefix = "--angle=";
    int angle = 180;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, anglePrefix.size(), anglePrefix) == 0) {
            angle = std::atoi(arg.c_str() + anglePrefix.size());
        } else {
            sets.push_back(arg);
        }
    }
    if (sets.empty()) {
        sets = {"fvc2002_db1_b", "fvc2002_db3_b", "fvc2004_db2_b"};
    }
    ZelvanFinger::Matcher* m = ZelvanFinger::Matcher::create();
    if (m == nullptr) {
        return 1;
    }
    std::printf("rotation limit %d degrees; set, mates/impostors, then the threshold (similarity, "
                "accepted when >=) per target false match rate\n",
                angle);
    Scores pooled;
    int status = 0;
    for (const std::string& set : sets) {
        Scores s;
        if (!ScoreSet(*m, set, angle, s)) {
            status = 1;
            continue;
        }
        pooled.mates.insert(pooled.mates.end(), s.mates.begin(), s.mates.end());
        pooled.impostors.insert(pooled.impostors.end(), s.impostors.begin(), s.impostors.end());
        pooled.mateQuality.insert(pooled.mateQuality.end(), s.mateQuality.begin(),
                                  s.mateQuality.end());
        pooled.quality.insert(pooled.quality.end(), s.quality.begin(), s.quality.end());
        Report(set, s);
    }
    if (!pooled.impostors.empty()) {
        if (sets.size() > 1) {
            Report("pooled", pooled);
        }
        std::vector<int> impostors = pooled.impostors;
        std::sort(impostors.begin(), impostors.end());
        QualityReport(pooled, Threshold(impostors, 0.1));
    }
    ZelvanFinger::Matcher::cancel(m);
    std::printf("400 x 400 random noise: quality %d\n", NoiseQuality());
    return status;
}
