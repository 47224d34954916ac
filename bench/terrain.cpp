// Terrain: reading data/terrain.tif with TiffFile against libtiff, and a camera flying over
// the terrain at 6 units a second, whose landscape update and visible collection per 1/60 s
// step are reported as a share of the step, with the triangles drawn against the full grid.
#include <game/landscape.h>
#include <game/terrain.h>
#include <game/tifffile.h>

#include <base/camera.h>

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include "results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::string heightmap = PROJECT_DIR "/data/terrain.tif";

// Heightmaps of 4097 x 4097 samples that libtiff writes itself, with rows per strip given:
// the layouts other programs give a terrain.
constexpr int generatedSide = 4097;
const int stripLayouts[] = {1, 64};

std::string generatedPath(int rowsPerStrip) {
    return (std::filesystem::temp_directory_path() /
            ("bench_terrain_" + std::to_string(getpid()) + "_" + std::to_string(rowsPerStrip) + ".tif"))
        .string();
}

// The file of a layout, written on first use; 0 rows is the game's own heightmap.
const std::string& layoutPath(int rowsPerStrip) {
    static std::map<int, std::string> paths;
    auto it = paths.find(rowsPerStrip);
    if (it != paths.end()) return it->second;
    if (rowsPerStrip == 0) return paths.emplace(0, heightmap).first->second;
    const std::string path = generatedPath(rowsPerStrip);
    TIFF* tiff = TIFFOpen(path.c_str(), "wl");
    if (tiff) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, generatedSide);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, generatedSide);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        std::vector<uint16_t> rows(static_cast<size_t>(generatedSide) * rowsPerStrip);
        for (int y = 0, strip = 0; y < generatedSide; y += rowsPerStrip, ++strip) {
            const int n = std::min(rowsPerStrip, generatedSide - y);
            for (int i = 0; i < n * generatedSide; ++i)
                rows[static_cast<size_t>(i)] =
                    static_cast<uint16_t>((y * generatedSide + i) * 2654435761u >> 16);
            TIFFWriteEncodedStrip(tiff, static_cast<tstrip_t>(strip), rows.data(),
                                  static_cast<tmsize_t>(n) * generatedSide * 2);
        }
        TIFFClose(tiff);
    }
    return paths.emplace(rowsPerStrip, path).first->second;
}

void removeGenerated() {
    for (int rows : stripLayouts) std::filesystem::remove(generatedPath(rows));
}

// The argument is the layout's rows per strip, 0 for data/terrain.tif.
void BM_Tiff_TiffFile(benchmark::State& state) {
    const std::string& file = layoutPath(static_cast<int>(state.range(0)));
    std::vector<uint16_t> pixels;
    for (auto _ : state) {
        auto tiff = TiffFile::open(file.c_str(), TiffFile::READ);
        if (!tiff) {
            state.SkipWithError("open failed");
            break;
        }
        const int w = tiff->getWidth(), h = tiff->getHeight();
        pixels.resize(static_cast<size_t>(w) * h);
        if (tiff->readRect(0, 0, w, h, pixels.data()) != w * h) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(pixels.data());
    }
}

// The whole image strip by strip, libtiff's most direct read of an uncompressed file, without
// memory mapping ("m"), which is its faster mode here: unmapping on close costs more than the
// reads.
void BM_Tiff_Libtiff(benchmark::State& state) {
    const std::string& file = layoutPath(static_cast<int>(state.range(0)));
    TIFFSetWarningHandler(nullptr);
    std::vector<uint16_t> pixels;
    for (auto _ : state) {
        TIFF* tiff = TIFFOpen(file.c_str(), "rm");
        if (!tiff) {
            state.SkipWithError("open failed");
            break;
        }
        uint32_t w = 0, h = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
        pixels.resize(static_cast<size_t>(w) * h);
        const tmsize_t stripSize = TIFFStripSize(tiff);
        char* out = reinterpret_cast<char*>(pixels.data());
        tmsize_t at = 0;
        const tmsize_t total = static_cast<tmsize_t>(pixels.size() * 2);
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tiff) && at < total; ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(tiff, s, out + at, std::min(stripSize, total - at));
            if (got < 0) {
                state.SkipWithError("read failed");
                break;
            }
            at += got;
        }
        TIFFClose(tiff);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// The terrain's landscape, without its drawable, seen from a camera that flies a circle
// round the middle of the map at 6 units a second, 3 units above the ground.
struct Flight {
    std::unique_ptr<Terrain> terrain;
    std::unique_ptr<Landscape> landscape;
    base::Camera camera{60.0f, 1280.0f / 1024.0f, 0.5f, 1000.0f};
    float angle = 0;
    float radius = 80;
    vec3 centre;
    LandscapeStats stats;

    Flight() {
        terrain = std::make_unique<Terrain>(heightmap.c_str(), 300.0f);
        const float size = static_cast<float>(terrain->getWidth());
        centre = vec3(size / 2, 0, size / 2);
        landscape = std::make_unique<Landscape>(size, vec3(0, 0, 0));
        landscape->setLimits(0, 6, 1048576);
        HeightFunction height;
        height.bind(terrain.get(), &Terrain::heightCallback);
        landscape->setHeightFunction(height);
        landscape->setErrorThreshold(4.0f);
    }

    void frame() {
        angle += 6.0f / 60.0f / radius;
        const vec3 eye = centre + vec3(std::cos(angle), 0, std::sin(angle)) * radius;
        const vec3 ahead = centre + vec3(std::cos(angle + 0.2f), 0, std::sin(angle + 0.2f)) * radius;
        camera.lookAt(vec3(eye.x, terrain->getHeight(eye) + 3, eye.z),
                      vec3(ahead.x, terrain->getHeight(ahead), ahead.z), vec3(0, 1, 0));
        camera.updateFrustum();
        landscape->update(camera);
        landscape->collectVisible(camera);
    }
};

void BM_Landscape_Flight(benchmark::State& state) {
    static Flight flight;
    static bool warm = false;
    if (!warm) {
        // The first frames split from the root at ten patches a frame.
        for (int i = 0; i < 300; ++i) flight.frame();
        warm = true;
    }
    double triangles = 0, patches = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        flight.frame();
        flight.landscape->getStats(flight.stats);
        triangles += flight.stats.triangles;
        patches += flight.stats.visible;
        ++frames;
    }
    const double grid = 2.0 * (flight.terrain->getWidth() - 1) * (flight.terrain->getDepth() - 1);
    state.counters["triangles"] = frames ? triangles / static_cast<double>(frames) : 0;
    state.counters["visible"] = frames ? patches / static_cast<double>(frames) : 0;
    state.counters["grid"] = grid;
}

BENCHMARK(BM_Tiff_TiffFile)->Arg(0)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tiff_Libtiff)->Arg(0)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Landscape_Flight)->Unit(benchmark::kMicrosecond);

std::pair<double, double> range(const std::vector<double>& v) {
    if (v.empty()) return {0, 0};
    return {*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    for (const int rows : {0, 1, 64}) {
        std::string arg = "/";
        arg += std::to_string(rows);
        const bench::Result *ours = results.find("BM_Tiff_TiffFile" + arg),
                            *peer = results.find("BM_Tiff_Libtiff" + arg);
        if (!ours || !peer) continue;
        // Repetition i of one against repetition i of the other; CPU time as well, as the
        // wall clock of a shared machine counts the other programs' turns.
        std::vector<double> ratios, cpuRatios;
        for (size_t i = 0; i < std::min(ours->runs.size(), peer->runs.size()); ++i) {
            ratios.push_back(peer->runs[i].realTime / ours->runs[i].realTime);
            cpuRatios.push_back(peer->runs[i].cpuTime / ours->runs[i].cpuTime);
        }
        const auto [lo, hi] = range(ratios);
        const auto [cpuLo, cpuHi] = range(cpuRatios);
        const std::string what = rows == 0 ? "terrain.tif"
                                           : std::to_string(generatedSide) + "^2, " + std::to_string(rows) +
                                                 "-row strips (libtiff's file)";
        printf("Reading %s: TiffFile %.1f us, libtiff %.1f us; libtiff / TiffFile %.2f to %.2f over %zu runs "
               "(goal >= 1.0: %s), CPU time %.2f to %.2f\n",
               what.c_str(), ours->typical().realTime, peer->typical().realTime, lo, hi, ratios.size(),
               lo >= 1.0 ? "met" : "not met", cpuLo, cpuHi);
    }
    if (const bench::Result* flight = results.find("BM_Landscape_Flight")) {
        std::vector<double> shares;
        for (const bench::Figures& f : flight->runs) shares.push_back(f.realTime / (1e6 / 60.0) * 100.0);
        const auto [lo, hi] = range(shares);
        const bench::Figures& f = flight->typical();
        printf("Landscape flight: %.1f us a frame, %.2f%% to %.2f%% of a 1/60 s step over %zu runs (goal < "
               "5%%: %s); "
               "%.0f triangles drawn against %.0f of the full grid, ratio %.4f\n",
               f.realTime, lo, hi, shares.size(), hi < 5.0 ? "met" : "not met", f.counter("triangles"),
               f.counter("grid"), f.counter("triangles") / f.counter("grid"));
    }
    removeGenerated();
    benchmark::Shutdown();
    return 0;
}
