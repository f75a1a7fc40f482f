// Template creation per FVC2002 DB1 image (388 x 374) on one core: the public creator over all
// 80 images in turn (mean per image), the per-image distribution (each image's best of a few
// runs; median, 90th percentile and maximum as counters), and the same run split into the
// engine's stages (mean milliseconds per image of each stage as counters) to show where the
// time goes.

#include "extraction/engine/Codex.h"
#include "extraction/processing.h"
#include "interface/ZelvanFinger.h"
#include "records/TemplateFormat.h"

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Image {
    int w = 0;
    int h = 0;
    std::vector<unsigned char> px;
};

// The FVC images as grey pixels (binary PGM with a plain three-number header).
const std::vector<Image>& Images()
{
    static std::vector<Image> images = [] {
        std::vector<Image> out;
        const char* env = std::getenv("ZF_DATA");
        const std::string dir =
            (env != nullptr && *env != 0 ? std::string(env)
                                         : std::string(ZF_SOURCE_DIR) + "/../shared/data") +
            "/fingerprints/fvc2002_db1_b";
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n.size() > 4 && n.compare(n.size() - 4, 4, ".pgm") == 0) {
                    names.push_back(dir + "/" + n);
                }
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            std::ifstream f(n, std::ios::binary);
            std::string magic;
            Image img;
            int maxval = 0;
            f >> magic >> img.w >> img.h >> maxval;
            f.get();
            img.px.resize(static_cast<std::size_t>(img.w) * img.h);
            f.read(reinterpret_cast<char*>(img.px.data()), static_cast<long>(img.px.size()));
            if (magic == "P5" && maxval == 255 && f) {
                out.push_back(std::move(img));
            }
        }
        return out;
    }();
    return images;
}

// One template from a copy of the image (the creator may work on the pixels it is given);
// false when creation fails.
bool Create(ZelvanFinger::TemplateCreator* creator, const Image& image)
{
    Image img = image;
    ZelvanFinger::RawImage raw{2, img.w, img.h, img.px.data()};
    unsigned size = 0;
    unsigned char quality = 0;
    const int code = creator->createTemplate(raw, size, quality);
    benchmark::DoNotOptimize(size);
    return code == 0;
}

void BM_CreateTemplate(benchmark::State& state)
{
    const std::vector<Image>& images = Images();
    if (images.empty()) {
        state.SkipWithError("FVC images not found (set ZF_DATA)");
        return;
    }
    ZelvanFinger::TemplateCreator* creator = ZelvanFinger::TemplateCreator::create();
    std::size_t k = 0;
    for (auto _ : state) {
        if (!Create(creator, images[k++ % images.size()])) {
            state.SkipWithError("creation failed");
            break;
        }
    }
    ZelvanFinger::TemplateCreator::cancel(creator);
}
BENCHMARK(BM_CreateTemplate)->Unit(benchmark::kMillisecond);

// Each iteration creates the template of every image once and keeps, per image, its best time
// over the iterations; the counters are the median, 90th percentile and maximum of those
// per-image times in milliseconds.
void BM_CreateTemplatePerImage(benchmark::State& state)
{
    const std::vector<Image>& images = Images();
    if (images.empty()) {
        state.SkipWithError("FVC images not found (set ZF_DATA)");
        return;
    }
    ZelvanFinger::TemplateCreator* creator = ZelvanFinger::TemplateCreator::create();
    std::vector<double> best(images.size(), 1e300);
    for (auto _ : state) {
        for (std::size_t i = 0; i < images.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const bool made = Create(creator, images[i]);
            const auto t1 = std::chrono::steady_clock::now();
            if (!made) {
                state.SkipWithError("creation failed");
                ZelvanFinger::TemplateCreator::cancel(creator);
                return;
            }
            best[i] = std::min(best[i], std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    ZelvanFinger::TemplateCreator::cancel(creator);
    std::sort(best.begin(), best.end());
    const std::size_t n = best.size();
    state.counters["median_ms"] = n % 2 != 0 ? best[n / 2] : (best[n / 2 - 1] + best[n / 2]) / 2;
    state.counters["p90_ms"] = best[std::min(n - 1, n * 9 / 10)];
    state.counters["max_ms"] = best[n - 1];
}
BENCHMARK(BM_CreateTemplatePerImage)->Unit(benchmark::kMillisecond)->Iterations(5);

// The engine run of the driver, one stage at a time; each counter is the mean milliseconds per
// image of one stage (its predecessors have run, so each call does its own work only).
void BM_StageTimes(benchmark::State& state)
{
    const std::vector<Image>& images = Images();
    if (images.empty()) {
        state.SkipWithError("FVC images not found (set ZF_DATA)");
        return;
    }
    using wizard73::Codex;
    struct Step {
        const char* name;
        void (*run)(Codex&);
    };
    static const Step steps[] = {
        {"02_lightf", [](Codex& e) { e.Lightf(-1); }},
        {"03_stream", [](Codex& e) { e.Stream(-1); }},
        {"04_cohere", [](Codex& e) { e.Cohere(-1); }},
        {"05_pickup", [](Codex& e) { e.Pickup(-1); }},
        {"06_ifocus", [](Codex& e) { e.Ifocus(1); }},
        {"07_respon", [](Codex& e) { e.Respon(1); }},
        {"08_xfocus", [](Codex& e) { e.Xfocus(1); }},
        {"10_attrac", [](Codex& e) { e.Attrac(1); }},
        {"11_swells", [](Codex& e) { e.Swells(1); }},
        {"12_flower", [](Codex& e) { e.Flower(1); }},
        {"13_curvat", [](Codex& e) { e.Curvat(1); }},
        {"14_furiew", [](Codex& e) { e.Furiew(1); }},
        {"15_harmon", [](Codex& e) { e.Harmon(1); }},
        {"16_expert", [](Codex& e) { e.Expert(1); }},
        {"17_laying", [](Codex& e) { e.Laying(1); }},
        {"18_filter", [](Codex& e) { e.Filter(-1); }},
        {"19_skelet", [](Codex& e) { e.Skelet(-1); }},
        {"20_minuti", [](Codex& e) { e.Minuti(-1); }},
        {"21_linker", [](Codex& e) { e.Linker(-1); }},
        {"22_epilog", [](Codex& e) { e.Epilog(-1); }},
    };
    constexpr std::size_t N = sizeof steps / sizeof steps[0];
    double total[N + 1] = {};
    auto engine = std::make_unique<Codex>();
    std::size_t k = 0;
    std::size_t runs = 0;
    for (auto _ : state) {
        const Image& img = images[k++ % images.size()];
        wizard73::SData s{};
        s.kind = TF_DEFAULT_KIND;
        s.width = static_cast<std::uint16_t>(img.w);
        s.height = static_cast<std::uint16_t>(img.h);
        s.xres = TF_DEFAULT_PPI;
        s.yres = TF_DEFAULT_PPI;
        s.links = TF_DEFAULT_LINKNO;
        s.pixels = img.px.data();
        s.check = IpCheckValue(img.px.data(), img.px.size());
        auto t0 = std::chrono::steady_clock::now();
        engine->Reset();
        if (engine->Loader(s, wizard73::pyr[2], false) != 0) {
            state.SkipWithError("load failed");
            break;
        }
        auto t1 = std::chrono::steady_clock::now();
        total[0] += std::chrono::duration<double, std::milli>(t1 - t0).count();
        for (std::size_t i = 0; i < N; ++i) {
            t0 = std::chrono::steady_clock::now();
            steps[i].run(*engine);
            t1 = std::chrono::steady_clock::now();
            total[i + 1] += std::chrono::duration<double, std::milli>(t1 - t0).count();
        }
        ++runs;
    }
    if (runs > 0) {
        state.counters["00_loader_ms"] = total[0] / static_cast<double>(runs);
        for (std::size_t i = 0; i < N; ++i) {
            state.counters[std::string(steps[i].name) + "_ms"] =
                total[i + 1] / static_cast<double>(runs);
        }
    }
}
BENCHMARK(BM_StageTimes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
