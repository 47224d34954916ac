// Image loading: base::Image::loadPNG against the same PNG read with bare libpng calls, and
// base::DDSImage::load against reading the same file's bytes. Prints both times and ratios.
#include <base/ddsimage.h>
#include <base/image.h>
#include <base/texture.h>

#include <benchmark/benchmark.h>
#include <png.h>

#include "results.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes a PNG and a DDS file to /tmp, then times the base loaders on them against plain libpng
// decoding and a plain file read. The two paths are shared state: makeFiles fills them, the
// benchmarks open them, and main deletes the files at the end. So makeFiles has to run before the
// benchmarks, and the removal after them. The process id in the names keeps simultaneous runs from
// overwriting each other's files.
std::string pngPath, ddsPath;

// A 2048x2048 RGBA picture with smooth gradients and some noise, so that it compresses like a
// real texture rather than to nothing.
void makeFiles() {
    const int size = 2048;
    std::vector<unsigned char> pixels(size_t(size) * size * 4);
    unsigned state = 1;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            state = state * 1103515245u + 12345u;
            unsigned char* p = &pixels[(size_t(y) * size + x) * 4];
            // The top four bits of the generator add noise of 0 to 15, and the cast wraps sums
            // above 255: at x = 2047 with noise 9, 255 + 9 = 264 is stored as 8.
            p[0] = static_cast<unsigned char>(x / 8 + (state >> 28));
            p[1] = static_cast<unsigned char>(y / 8);
            // Both coordinates stay below 2048, so the XOR is at most 2047 and the shift brings it
            // down to 0 to 255.
            p[2] = static_cast<unsigned char>((x ^ y) >> 3);
            p[3] = 255;
        }
    }
    pngPath = "/tmp/bench_image_" + std::to_string(getpid()) + ".png";
    ddsPath = "/tmp/bench_image_" + std::to_string(getpid()) + ".dds";
    if (base::Image(size, size, 4, pixels.data()).savePNG(pngPath.c_str()) != 0) {
        fprintf(stderr, "cannot write %s\n", pngPath.c_str());
        exit(1);
    }
    // A BC1 image with its full mip chain, made by saving one loaded from memory.
    std::vector<unsigned char> file(128, 0);
    memcpy(file.data(), "DDS ", 4);
    // Offsets count from the end of the magic, hence the 4 added to them.
    auto put = [&](size_t at, uint32_t v) { memcpy(&file[4 + at], &v, 4); };
    // In order: header size, height, width, mip count, and the pixel format flag saying that a
    // four-character code names the format.
    put(0, 124), put(8, size), put(12, size), put(24, 12), put(76, 4);
    memcpy(&file[4 + 80], "DXT1", 4);
    // Twelve levels run from 2048 >> 0 = 2048 down to 2048 >> 11 = 1, matching the mip count in
    // the header; a thirteenth would have size 0. The levels are appended largest first, as DDS
    // stores them.
    for (int level = 0; level < 12; ++level) {
        const int s = size >> level;
        file.resize(file.size() + base::Texture::getDataSize(base::Texture::BC1, s, s, 1), 0x5A);
    }
    const base::DDSImage dds = base::DDSImage::load(file.data(), file.size());
    if (!dds.save(ddsPath.c_str())) {
        fprintf(stderr, "cannot write %s\n", ddsPath.c_str());
        exit(1);
    }
}

void BM_PNG_Image(benchmark::State& state) {
    for (auto _ : state) {
        base::Image image = base::Image::loadPNG(pngPath.c_str());
        if (!image.getData()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.getData());
    }
}

void BM_PNG_BareLibpng(benchmark::State& state) {
    for (auto _ : state) {
        FILE* f = fopen(pngPath.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports errors by jumping back here, so this must be set before the reading calls
        // below.
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_init_io(png, f);
        png_read_info(png, info);
        // Palette and transparency entries are expanded to full channels. png_read_update_info
        // must follow these requests, because only then does png_get_rowbytes give the converted
        // row size that the buffer is built from.
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
        png_read_update_info(png, info);
        const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        unsigned char* pixels = new unsigned char[rowBytes * h];
        std::vector<png_bytep> rows(h);
        // The rows point into one contiguous block, so libpng decodes straight into the final
        // layout without a copy per row.
        for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels + y * rowBytes;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        benchmark::DoNotOptimize(pixels);
        benchmark::DoNotOptimize(w);
        delete[] pixels;
    }
}

void BM_DDS_Load(benchmark::State& state) {
    // The loader prints one line per file.
    fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state) {
        base::DDSImage image = base::DDSImage::load(ddsPath.c_str());
        if (image.getFormat() == base::Texture::NONE) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.getData(0));
    }
    // The loader's buffered lines must be flushed while descriptor 1 still points to /dev/null, or
    // they would appear in the results after the restore.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
}

void BM_DDS_ReadBytes(benchmark::State& state) {
    for (auto _ : state) {
        FILE* f = fopen(ddsPath.c_str(), "rb");
        fseek(f, 0, SEEK_END);
        // The position at the end of the file gives its size. The vector zeroes its bytes before
        // fread fills them, so that cost is part of the baseline, as are opening and closing.
        std::vector<unsigned char> bytes(static_cast<size_t>(ftell(f)));
        rewind(f);
        benchmark::DoNotOptimize(fread(bytes.data(), 1, bytes.size(), f));
        fclose(f);
        benchmark::DoNotOptimize(bytes.data());
    }
}

// compare labels its figures as ms, so this unit and that label have to change together.
BENCHMARK(BM_PNG_Image)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PNG_BareLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DDS_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DDS_ReadBytes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    makeFiles();
    benchmark::Initialize(&argc, argv);
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    auto compare = [&](const char* what, const char* ours, const char* theirs) {
        const bench::Result *x = results.find(ours), *y = results.find(theirs);
        // A benchmark left out by a command-line filter has no result, and its comparison is then
        // skipped.
        if (!x || !y) return;
        const double a = x->last().realTime, b = y->last().realTime;
        // A ratio above 1 means the base loader is slower: 60 ms against 50 ms prints 1.200.
        printf("%s: %.2f ms against %.2f ms, ratio %.3f\n", what, a, b, a / b);
    };
    compare("PNG, base::Image against bare libpng", "BM_PNG_Image", "BM_PNG_BareLibpng");
    compare("DDS, base::DDSImage against reading the bytes", "BM_DDS_Load", "BM_DDS_ReadBytes");
    remove(pngPath.c_str());
    remove(ddsPath.c_str());
    benchmark::Shutdown();
    return 0;
}
