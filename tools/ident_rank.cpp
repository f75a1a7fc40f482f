// Developer tool: one-finger identification over the shared FVC sets through the public
// matcher. For each set, a gallery of impression 1 of its ten fingers probed with impressions
// 2..8 (70 probes), then one gallery of impression 1 of all three sets (30 records, 210
// probes): identification rank-1 and rank-5 beside exhaustive verify_record rank-1 over the
// same gallery. Usage: ident_rank [-v] (-v lists every probe whose mate is not first).

#include "tests/support/ident_sets.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void IrPrint(const char* gallery, const std::string& set, const zftest::IdentFigures& f)
{
    std::printf("%-14s %-14s %6d %7d %7d %9d %6d\n", gallery, set.c_str(), f.probes, f.rank1,
                f.rank5, f.verifyRank1, f.emptyLists);
}

void IrMisses(const std::vector<zftest::IdentProbe>& probes)
{
    for (const zftest::IdentProbe& p : probes) {
        if (p.identRank != 1) {
            std::printf("  miss %s %d_%d: identification rank %d, verification rank %d%s\n",
                        p.set.c_str(), p.finger, p.impression, p.identRank, p.verifyRank,
                        p.emptyList ? " (empty list)" : "");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    std::printf("%-14s %-14s %6s %7s %7s %9s %6s\n", "gallery", "probes", "count", "rank1", "rank5",
                "verify1", "empty");
    for (const std::string& set : zftest::kIdentSets) {
        const std::vector<zftest::IdentProbe> probes = zftest::RunIdentification({set}, true);
        if (probes.empty()) {
            std::printf("%s: shared data absent\n", set.c_str());
            return 1;
        }
        IrPrint("own set", set, zftest::SumIdentification(probes, set));
        if (verbose) {
            IrMisses(probes);
        }
    }
    const std::vector<zftest::IdentProbe> all = zftest::RunIdentification(zftest::kIdentSets, true);
    for (const std::string& set : zftest::kIdentSets) {
        IrPrint("three sets", set, zftest::SumIdentification(all, set));
    }
    IrPrint("three sets", "all", zftest::SumIdentification(all, ""));
    if (verbose) {
        IrMisses(all);
    }
    return 0;
}
