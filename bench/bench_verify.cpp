// Verification through the public matcher on one core: the NIST card's rolled ten-finger record
// against its plain one (positional mode), and one-finger records of FVC2002 DB1 set B (each
// impression 1 against impression 2 of the same finger, and against impression 1 of the next
// finger), as verifications per second.

#include "bench/verify_rate.h"
#include "interface/ZelvanFinger.h"
#include "tests/support/real_records.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_VerifyNistTenFingers(benchmark::State& state)
{
    static zftest::RealRecord r = zftest::Rolled();
    static zftest::RealRecord s = zftest::Plain();
    zfbench::RecordPairs pairs;
    if (r.count() == 10 && s.count() == 10) {
        pairs.push_back({r.record(), s.record()});
    }
    zfbench::VerifyRate(state, pairs);
}
BENCHMARK(BM_VerifyNistTenFingers)->Unit(benchmark::kMillisecond);

void BM_VerifyFvcOneFinger(benchmark::State& state)
{
    zfbench::RecordPairs pairs;
    for (int f = 101; f <= 110; ++f) {
        const int next = f == 110 ? 101 : f + 1;
        const zftest::Template& a = zftest::FvcTemplate(f, 1);
        const zftest::Template& b = zftest::FvcTemplate(f, 2);
        const zftest::Template& c = zftest::FvcTemplate(next, 1);
        if (a.empty() || b.empty() || c.empty()) {
            continue;
        }
        const TpTemplate pa = zfbench::OneFingerRecord(a);
        const TpTemplate pb = zfbench::OneFingerRecord(b);
        const TpTemplate pc = zfbench::OneFingerRecord(c);
        pairs.push_back({pa, pb});
        pairs.push_back({pa, pc});
    }
    zfbench::VerifyRate(state, pairs);
}
BENCHMARK(BM_VerifyFvcOneFinger)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
