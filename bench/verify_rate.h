// Verifications per second through the public matcher on one core, over a list of record pairs
// taken in turn: shared by the verification and the comparison benchmarks.
#pragma once

#include "interface/ZelvanFinger.h"
#include "tests/support/matching_params.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace zfbench {

using RecordPairs = std::vector<std::pair<TpTemplate, TpTemplate>>;

// verify_record on each pair in turn (positional mode, rotation limits 180), reported as the
// counter "verify_per_s".
inline void VerifyRate(benchmark::State& state, RecordPairs& pairs)
{
    ZelvanFinger::Matcher* m = ZelvanFinger::Matcher::create();
    if (m == nullptr || pairs.empty()) {
        state.SkipWithError("no matcher or no records");
        ZelvanFinger::Matcher::cancel(m);
        return;
    }
    ZelvanFinger::MatchingParameters params = zftest::Matching(0, 180, 0);
    std::size_t k = 0;
    double sum = 0;
    for (auto _ : state) {
        double score = 0;
        m->verify_record(params, pairs[k].first, pairs[k].second, score);
        sum += score;
        k = (k + 1) % pairs.size();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["verify_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ZelvanFinger::Matcher::cancel(m);
}

// A one-finger record: the template at the first finger slot, every other slot empty.
inline TpTemplate OneFingerRecord(const std::vector<unsigned char>& t)
{
    TpTemplate r = {};
    r.finger[0] = const_cast<unsigned char*>(t.data()); // the interface takes non-const records
    return r;
}

} // namespace zfbench
