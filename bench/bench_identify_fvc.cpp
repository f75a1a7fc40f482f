// One-finger identification on the shared FVC sets through the public matcher, one core: for
// each set a gallery of impression 1 of its ten fingers probed with impressions 2..8, then one
// gallery of the three sets' thirty fingers. Counters give identification rank-1 and rank-5 and
// exhaustive verify_record rank-1 over the same gallery (the engine of tools/ident_rank); the
// time is that of every search and verification of a round.

#include "tests/support/ident_sets.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void IbCount(benchmark::State& state, const std::string& prefix, const zftest::IdentFigures& f)
{
    state.counters[prefix + "_rank1"] = f.rank1;
    state.counters[prefix + "_rank5"] = f.rank5;
    state.counters[prefix + "_verify1"] = f.verifyRank1;
}

void BM_IdentifyFvcSets(benchmark::State& state)
{
    // Templates are made once, outside the timed rounds.
    if (zftest::RunIdentification(zftest::kIdentSets, false).empty()) {
        state.SkipWithError("shared FVC images are absent");
        return;
    }
    std::vector<std::vector<zftest::IdentProbe>> own;
    std::vector<zftest::IdentProbe> all;
    for (auto _ : state) {
        own.clear();
        for (const std::string& set : zftest::kIdentSets) {
            own.push_back(zftest::RunIdentification({set}, true));
        }
        all = zftest::RunIdentification(zftest::kIdentSets, true);
    }
    for (std::size_t k = 0; k < zftest::kIdentSets.size(); ++k) {
        const std::string& set = zftest::kIdentSets[k];
        IbCount(state, set + "_own", zftest::SumIdentification(own[k], set));
        IbCount(state, set + "_three", zftest::SumIdentification(all, set));
    }
}
BENCHMARK(BM_IdentifyFvcSets)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
