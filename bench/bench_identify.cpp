// Identification through the public matcher on one core: the first search of a process (time
// and memory it adds, in a fresh child process per iteration), and 5,400 ten-finger records
// made from real templates (FVC2002 DB1 set B, the NIST card, MINEX) by strong seeded changes,
// searched with probes made from gallery records by light changes: the time of one ten-finger
// search, the insertion time per record, how many of 20 probes rank their source first, and
// the coarse and final share of a search.

#include "interface/ZelvanFinger.h"
#include "search/AccelLib.h"
#include "tests/support/perturbed_records.h"
#include "tests/support/real_records.h"
#include "tests/support/search_params.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

constexpr int kRecords = 5400;

using Clock = std::chrono::steady_clock;

struct Gallery {
    std::vector<zftest::Template> sources;
    std::vector<std::vector<zftest::Template>> records; // ten per record
    ZelvanFinger::Matcher* m = nullptr;
    double insertMs = 0;
    int rank1 = 0;

    static TpTemplate Tp(std::vector<zftest::Template>& f)
    {
        TpTemplate t{};
        for (int k = 0; k < accelMatch::MAX_FINGERS; ++k) {
            t.finger[k] = f[static_cast<std::size_t>(k)].empty()
                              ? nullptr
                              : f[static_cast<std::size_t>(k)].data();
        }
        return t;
    }

    Gallery()
    {
        for (int f = 101; f <= 110; ++f) {
            for (int i = 1; i <= 8; ++i) {
                sources.push_back(zftest::FvcTemplate(f, i));
            }
        }
        for (const zftest::RealRecord* r :
             {&zftest::Rolled(), &zftest::Plain(), &zftest::MinexOthers()}) {
            for (const zftest::Template& t : r->fingers) {
                if (!t.empty()) {
                    sources.push_back(t);
                }
            }
        }
        sources.erase(std::remove_if(sources.begin(), sources.end(),
                                     [](const zftest::Template& t) { return t.empty(); }),
                      sources.end());
        if (sources.empty()) {
            return;
        }
        m = ZelvanFinger::Matcher::create();
        records.resize(kRecords);
        double ms = 0;
        for (int r = 0; r < kRecords; ++r) {
            for (int k = 0; k < accelMatch::MAX_FINGERS; ++k) {
                const std::uint32_t seed =
                    static_cast<std::uint32_t>(r * accelMatch::MAX_FINGERS + k);
                records[static_cast<std::size_t>(r)].push_back(
                    zftest::Perturbed(sources[seed % sources.size()], seed, zftest::kNewIdentity));
            }
            TpTemplate t = Tp(records[static_cast<std::size_t>(r)]);
            std::string id = std::to_string(r);
            const auto t0 = Clock::now();
            m->insertRecord(id, t);
            ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
        insertMs = ms / kRecords;
        std::string extra = std::to_string(kRecords);
        TpTemplate t = Tp(records[0]);
        if (m->insertRecord(extra, t) != 23) {
            insertMs = -1; // capacity broken
        }
        ZelvanFinger::MatchingParameters p = zftest::Matching(0, 180, 0);
        for (int i = 0; i < 20; ++i) {
            std::vector<zftest::Template> probe;
            const int source = i * 269 % kRecords;
            for (int k = 0; k < accelMatch::MAX_FINGERS; ++k) {
                probe.push_back(zftest::Perturbed(
                    records[static_cast<std::size_t>(source)][static_cast<std::size_t>(k)],
                    static_cast<std::uint32_t>(1000000 + i * accelMatch::MAX_FINGERS + k),
                    zftest::kNewImpression));
            }
            TpTemplate pt = Tp(probe);
            std::vector<ZelvanFinger::candidates_string> c;
            m->identify_record(p, pt, 1, 10, c);
            rank1 += !c.empty() && c[0].id == std::to_string(source) ? 1 : 0;
        }
    }
    ~Gallery() { ZelvanFinger::Matcher::cancel(m); }
};

// Resident memory of the process in MiB (Linux), 0 when unknown.
double ResidentMiB()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    double kb = 0;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof(line), f) != nullptr) {
        if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1) {
            break;
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return kb / 1024.0;
}

// The first identification of a process, threads 1, over a gallery of state.range(0)
// one-finger records (impression 1 of FVC2002 DB1 set B fingers 101..110, then its other
// impressions 3..8, over and over), probe impression 2 of finger 101.
// Each iteration forks a child that has never opened the matcher's library (this benchmark
// runs first and the parent never searches): the child enrols, then times the first search
// and reads the resident memory it added. Reported: the search time (manual time), the MiB
// it added, and the MiB of the enrolled gallery with its library.
void BM_FirstIdentify(benchmark::State& state)
{
    std::vector<const zftest::Template*> gallery;
    for (int i : {1, 3, 4, 5, 6, 7, 8}) {
        for (int f = 101; f <= 110; ++f) {
            gallery.push_back(&zftest::FvcTemplate(f, i));
        }
    }
    const zftest::Template& probe = zftest::FvcTemplate(101, 2);
    if (probe.empty() || std::any_of(gallery.begin(), gallery.end(),
                                     [](const zftest::Template* t) { return t->empty(); })) {
        state.SkipWithError("no real templates");
        return;
    }
    struct Figures {
        double ms;
        double addedMiB;
        double galleryMiB;
        int found;
    };
    Figures sum{};
    for (auto _ : state) {
        int fd[2];
        if (pipe(fd) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fd[0]);
            Figures f{};
            const double start = ResidentMiB();
            ZelvanFinger::Matcher* m = ZelvanFinger::Matcher::create();
            for (std::int64_t k = 0; k < state.range(0); ++k) {
                TpTemplate t{};
                const std::size_t source = static_cast<std::size_t>(k) % gallery.size();
                t.finger[0] = const_cast<unsigned char*>(gallery[source]->data());
                std::string id = std::to_string(k);
                m->insertRecord(id, t);
            }
            const double before = ResidentMiB();
            TpTemplate pt{};
            pt.finger[0] = const_cast<unsigned char*>(probe.data());
            ZelvanFinger::MatchingParameters p = zftest::Matching(0, 180, 0);
            std::vector<ZelvanFinger::candidates_string> c;
            const auto t0 = Clock::now();
            m->identify_record(p, pt, 1, 10, c);
            f.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            f.addedMiB = ResidentMiB() - before;
            f.galleryMiB = before - start;
            // A record of finger 101 (any impression) first.
            f.found = !c.empty() && std::stoul(c[0].id) % gallery.size() % 10 == 0 ? 1 : 0;
            const ssize_t written = write(fd[1], &f, sizeof(f));
            _exit(written == static_cast<ssize_t>(sizeof(f)) ? 0 : 1);
        }
        close(fd[1]);
        Figures f{};
        const bool ok = child > 0 && read(fd[0], &f, sizeof(f)) == static_cast<ssize_t>(sizeof(f));
        close(fd[0]);
        if (child > 0) {
            waitpid(child, nullptr, 0);
        }
        if (!ok) {
            state.SkipWithError("the child did not report");
            return;
        }
        state.SetIterationTime(f.ms / 1000.0);
        sum.addedMiB += f.addedMiB;
        sum.galleryMiB += f.galleryMiB;
        sum.found += f.found;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["added_MiB"] = sum.addedMiB / n;
    state.counters["gallery_MiB"] = sum.galleryMiB / n;
    state.counters["found_first"] = sum.found / n;
}
BENCHMARK(BM_FirstIdentify)
    ->Arg(10)
    ->Arg(kRecords)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

Gallery& TheGallery()
{
    static Gallery g;
    return g;
}

// Times the search of the probe (cut from record 7) in the gallery, speed 0, rotation limits
// 180, one thread, ten candidates, and reports whether record 7 came first.
void SearchAsTheBenchmark(benchmark::State& state, Gallery& g, std::vector<zftest::Template>& probe)
{
    TpTemplate pt = Gallery::Tp(probe);
    ZelvanFinger::MatchingParameters p = zftest::Matching(0, 180, 0);
    std::vector<ZelvanFinger::candidates_string> c;
    for (auto _ : state) {
        g.m->identify_record(p, pt, 1, 10, c);
    }
    state.counters["first_is_source"] = !c.empty() && c[0].id == "7" ? 1 : 0;
}

void BM_IdentifyTenFingers(benchmark::State& state)
{
    Gallery& g = TheGallery();
    if (g.m == nullptr) {
        state.SkipWithError("no real templates");
        return;
    }
    std::vector<zftest::Template> probe;
    for (int k = 0; k < accelMatch::MAX_FINGERS; ++k) {
        probe.push_back(zftest::Perturbed(g.records[7][static_cast<std::size_t>(k)],
                                          static_cast<std::uint32_t>(5000000 + k),
                                          zftest::kNewImpression));
    }
    SearchAsTheBenchmark(state, g, probe);
    state.counters["insert_ms"] = g.insertMs;
    state.counters["rank1_of_20"] = g.rank1;
    state.counters["rss_MiB"] = ResidentMiB();
}
BENCHMARK(BM_IdentifyTenFingers)->Unit(benchmark::kMillisecond);

// One finger of a record (position 2, light changes) searched in the same gallery: the speed
// rows of one finger decide the cost of every finger comparison.
void BM_IdentifyOneFinger(benchmark::State& state)
{
    Gallery& g = TheGallery();
    if (g.m == nullptr) {
        state.SkipWithError("no real templates");
        return;
    }
    std::vector<zftest::Template> probe(accelMatch::MAX_FINGERS);
    probe[1] = zftest::Perturbed(g.records[7][1], 5000001u, zftest::kNewImpression);
    SearchAsTheBenchmark(state, g, probe);
}
BENCHMARK(BM_IdentifyOneFinger)->Unit(benchmark::kMillisecond);

// The coarse stage alone over the same gallery, through the library.
void BM_CoarseStageTenFingers(benchmark::State& state)
{
    Gallery& g = TheGallery();
    if (g.m == nullptr) {
        state.SkipWithError("no real templates");
        return;
    }
    void* handle = nullptr;
    unsigned threads = 1;
    accelMatch::initAccelLib(&handle, threads);
    std::list<accelMatch::GalleryItem> items;
    std::vector<std::vector<unsigned char>> accels(kRecords);
    for (int r = 0; r < kRecords; ++r) {
        accelMatch::GalleryItem item{};
        TpTemplate t = Gallery::Tp(g.records[static_cast<std::size_t>(r)]);
        std::vector<unsigned char>& a = accels[static_cast<std::size_t>(r)];
        a.resize(accelMatch::getMaximumAccelSize(accelMatch::MAX_FINGERS));
        unsigned size = 0;
        accelMatch::calcAccel(handle, t, a.data(), size, nullptr);
        item.accel = a.data();
        std::memcpy(item.tpl, t.finger, sizeof(item.tpl));
        item.id = static_cast<std::uint64_t>(r);
        items.push_back(item);
    }
    accelMatch::uploadDb(handle, items);
    double accelBytes = 0;
    double tplBytes = 0;
    for (int r = 0; r < kRecords; ++r) {
        accelBytes += accelMatch::AcGet32(accels[static_cast<std::size_t>(r)].data() +
                                          accelMatch::ACCEL_HEAD_TOTAL);
        for (const zftest::Template& t : g.records[static_cast<std::size_t>(r)]) {
            tplBytes += static_cast<double>(t.size());
        }
    }
    state.counters["accel_MiB"] = accelBytes / 1048576.0;
    state.counters["templates_MiB"] = tplBytes / 1048576.0;
    TpTemplate pt = Gallery::Tp(g.records[7]);
    accelMatch::AccelSearchParam sp = zftest::IdentificationParam();
    accelMatch::RL list[10];
    for (auto _ : state) {
        accelMatch::accelIdentifyTP(handle, sp, pt, list, 10, nullptr);
    }
    accelMatch::closeAccelLib(&handle);
}
BENCHMARK(BM_CoarseStageTenFingers)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
