// GUI drawing costs, in one run:
// - filling a font through gui::SystemFont (fontconfig match, FreeType rendering, atlas
//   layout, texture upload) against bare fontconfig and FreeType calls rendering the same
//   glyphs into a buffer, for 95 and 224 characters at 24 and 40 pixels;
// - a frame of 200 skinned panels with captions: draw calls and vertices batched, beside one
//   draw per primitive, and the time of flush (with glFinish) in both cases.
// Needs an X display (scripts/bench provides Xvfb); prints the ratios at the end.

#include <gui/font.h>
#include <gui/renderer.h>
#include <gui/skin.h>

#include <base/framebuffer.h>
#include <base/game.h>
#include <base/opengl.h>

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "results.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives the inclusive end of a run of character codes that starts at 32: 95 characters end at 126,
// 224 at 255.
int lastCode(int count) {
    return 32 + count - 1;
}

// The entries are read through a const reference, so they keep the deleted texture names; the font
// must not be drawn after this.
void deleteTextures(gui::Font& font) {
    for (const gui::Font::SizeEntry& e : font.getSizes()) glDeleteTextures(1, &e.texture);
}

// The first argument is the character count, the second the pixel size. Font and loader are built
// inside the loop, so their construction and destruction count towards the time.
void BM_SystemFont(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
    for (auto _ : state) {
        gui::Font font;
        gui::SystemFont loader("helvetica");
        loader.addRange(32, lastCode(count));
        if (!loader.load(&font, size)) state.SkipWithError("font did not load");
        // Waits for the texture upload to complete, so that its cost falls into this iteration and
        // not a later one.
        glFinish();
        deleteTextures(font);
    }
}

// The same glyphs with nothing of ours: match, open, size, render each into a buffer.
void BM_BareFreeType(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0)), size = static_cast<int>(state.range(1));
    FT_Library library = nullptr;
    // The library is opened once outside the loop, so the figures leave out its start-up.
    FT_Init_FreeType(&library);
    // One byte per pixel in rows of 512, the stride the copy below relies on.
    std::vector<unsigned char> buffer(512 * 512);
    for (auto _ : state) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("helvetica"));
        FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
        // Both substitutions must precede the match: the first applies the configured aliases and
        // rules to the pattern, the second fills in properties still unset.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        // The string belongs to match, so match has to stay alive until the face has been opened.
        FcPatternGetString(match, FC_FILE, 0, &file);
        FT_Face face = nullptr;
        FT_New_Face(library, reinterpret_cast<const char*>(file), 0, &face);
        // A width of 0 means the same as the height.
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
        int x = 0, y = 0;
        for (int code = 32; code <= lastCode(count); ++code) {
            // Loading and rendering go into the face's single glyph slot, so the bitmap must be
            // copied before the next character is loaded.
            FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER);
            const FT_Bitmap& b = face->glyph->bitmap;
            // Advances are in 64ths of a pixel: 832 becomes 13.
            const int advance = static_cast<int>(face->glyph->advance.x >> 6);
            // A full row moves down by twice the size, and at 480 the position returns to the top,
            // overwriting older glyphs. At 24 pixels the rows start at 0, 48 and so on to 432; at
            // 40 pixels, at 0, 80 and so on to 400.
            if (x + advance > 512) {
                x = 0;
                y = (y + size * 2) % 480;
            }
            for (unsigned r = 0; r < b.rows && y + r < 512; ++r) {
                // The row break tests the advance, but a bitmap can be wider than its advance, so
                // the copy is cut at the right edge; otherwise it would run into the next row.
                const unsigned w = b.width < static_cast<unsigned>(512 - x) ? b.width : 512 - x;
                // The pitch is a signed step between rows and can differ from the width; the cast
                // keeps the product signed.
                memcpy(&buffer[(y + r) * 512 + x], b.buffer + static_cast<long>(r) * b.pitch, w);
            }
            x += advance;
        }
        benchmark::DoNotOptimize(buffer.data());
        FT_Done_Face(face);
        FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    FT_Done_FreeType(library);
}

// Gives four runs per benchmark, with names ending in /95/24 to /224/40. Both font benchmarks need
// the same list because main pairs them by that ending.
void fontArgs(benchmark::internal::Benchmark* b) {
    for (int count : {95, 224}) {
        for (int size : {24, 40}) b->Args({count, size});
    }
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SystemFont)->Apply(fontArgs);
BENCHMARK(BM_BareFreeType)->Apply(fontArgs);

// 200 panels

struct Scene {
    std::unique_ptr<base::FrameBuffer> target;
    std::unique_ptr<gui::Renderer> renderer;
    std::unique_ptr<gui::Skin> skin;
    gui::Font font;
    std::vector<std::string> captions;

    Scene() {
        target = std::make_unique<base::FrameBuffer>(1280, 1024, base::Texture::RGBA8, base::Texture::NONE);
        renderer = std::make_unique<gui::Renderer>();
        skin = renderer->createDefaultSkin(0xFF808080u, 0xFF303030u);
        gui::SystemFont loader("helvetica");
        loader.addRange(32, 126);
        loader.load(&font, 24);
        // The skin keeps a pointer to a member of this object, so a Scene must not be copied or
        // moved.
        skin->font = &font;
        skin->fontSize = 16;
        skin->alignment = 15; // centred
        // The frame loops index this list with the panel number, so their count of 200 must not
        // exceed it.
        for (int i = 0; i < 200; ++i) captions.push_back("Panel " + std::to_string(i));
    }
    // Ten columns 128 apart and twenty rows 51 apart. Panel 23 starts at (388, 106); the last,
    // 199, at (1156, 973), ends at (1276, 1018), still inside the 1280 by 1024 target.
    Rect panel(int i) const { return Rect((i % 10) * 128 + 4, (i / 10) * 51 + 4, 120, 45); }
    void drawPanel(int i) {
        renderer->drawSkin(skin.get(), panel(i), 0xFFFFFFFFu, i % 4, captions[i].c_str());
    }
};

// Built on first use, which must come after main has created the window, since the constructor
// makes GL objects. It is never deleted, so no destructor runs at exit, when the context may be
// gone.
Scene& scene() {
    static Scene* s = new Scene();
    return *s;
}

// The whole frame batched; manual time is flush and glFinish.
void BM_PanelFrame(benchmark::State& state) {
    Scene& s = scene();
    s.target->bind();
    for (auto _ : state) {
        s.renderer->begin(Point(1280, 1024), Point(1280, 1024));
        for (int i = 0; i < 200; ++i) s.drawPanel(i);
        // The clock starts after the 200 panels have been submitted, so the cost of drawSkin
        // itself stays out of the figure.
        const auto start = std::chrono::steady_clock::now();
        s.renderer->flush();
        glFinish();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["draws"] = s.renderer->getLastFrameStats().draws;
    state.counters["vertices"] = s.renderer->getLastFrameStats().vertices;
}
BENCHMARK(BM_PanelFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Every skin and every caption a frame of its own: one draw per primitive.
void BM_PanelFrameUnbatched(benchmark::State& state) {
    Scene& s = scene();
    s.target->bind();
    int draws = 0, vertices = 0;
    for (auto _ : state) {
        // Reset for every iteration, so the counters describe one pass over the panels, not the
        // sum of all iterations.
        draws = vertices = 0;
        double seconds = 0;
        for (int i = 0; i < 200; ++i) {
            // Part 0 draws the skin without text, part 1 the caption in the same rectangle, which
            // makes 400 begin and flush pairs per iteration.
            for (int part = 0; part < 2; ++part) {
                s.renderer->begin(Point(1280, 1024), Point(1280, 1024));
                if (part == 0) {
                    s.renderer->drawSkin(s.skin.get(), s.panel(i), 0xFFFFFFFFu, i % 4);
                } else {
                    s.renderer->drawSkinTextInRect(s.panel(i), s.captions[i].c_str(), 0, s.skin.get(), i % 4);
                }
                const auto start = std::chrono::steady_clock::now();
                s.renderer->flush();
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // The statistics cover just the latest frame, so they are added up after every
                // flush.
                draws += s.renderer->getLastFrameStats().draws;
                vertices += s.renderer->getLastFrameStats().vertices;
            }
        }
        // One glFinish for all 400 flushes, as the batched frame has one for its single flush;
        // waiting after each would add 399 more waits to this side.
        const auto start = std::chrono::steady_clock::now();
        glFinish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["draws"] = draws;
    state.counters["vertices"] = vertices;
}
BENCHMARK(BM_PanelFrameUnbatched)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The window comes before any benchmark runs, because they all except the bare FreeType one
    // make GL calls.
    std::unique_ptr<base::Game> game(base::Game::create(1280, 1024, 32, false, 60, 0));
    if (!game || !base::Game::getWindow()) {
        printf("Error: no window for the GUI benchmark\n");
        return 1;
    }
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);

    printf("\nRatios:\n");
    for (int count : {95, 224}) {
        for (int size : {24, 40}) {
            char args[32];
            // Rebuilds the argument ending that the library appends to a benchmark's name, such as
            // /95/24.
            snprintf(args, sizeof args, "/%d/%d", count, size);
            const bench::Result* ours = results.find(std::string("BM_SystemFont") + args);
            const bench::Result* bare = results.find(std::string("BM_BareFreeType") + args);
            // A result is missing when a filter on the command line left that benchmark out; the
            // time check avoids dividing by zero.
            if (!ours || !bare || bare->last().realTime <= 0) continue;
            printf("  SystemFont / bare fontconfig + FreeType, %3d characters at %d px: %.2f\n", count, size,
                   ours->last().realTime / bare->last().realTime);
        }
    }
    const bench::Result* batched = results.find("BM_PanelFrame");
    const bench::Result* single = results.find("BM_PanelFrameUnbatched");
    if (batched && single) {
        const bench::Figures &b = batched->last(), &u = single->last();
        printf("  200 panels: %g draws and %g vertices batched, %g draws and %g vertices one per primitive\n",
               b.counter("draws"), b.counter("vertices"), u.counter("draws"), u.counter("vertices"));
        if (b.realTime > 0)
            printf("  200 panels: flush time one per primitive / batched: %.2f (batched flush %.1f us)\n",
                   u.realTime / b.realTime, b.realTime);
    }
    benchmark::Shutdown();
    return 0;
}
