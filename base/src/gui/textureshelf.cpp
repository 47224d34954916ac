#include "textureshelf_local.h"

#include <base/opengl.h>

#include <cstddef>
#include <vector>

namespace gui::shelf {

namespace {

// Room for two of the largest font pages (4096 x 4096: a font reloaded is made before the one
// it replaces ends) and some small ones.
constexpr size_t BUDGET = size_t(144) << 20; // bytes of RGBA8 texels
constexpr size_t MAX_KEPT = 32;

struct Kept {
    Kind kind;
    unsigned name;
    int width, height;
    size_t bytes;
};

struct Shelf {
    std::vector<Kept> kept; // oldest first
    size_t bytes = 0;
    unsigned generation = 0;

    // Names of an earlier context are forgotten: that context took its objects with it.
    void follow() {
        const unsigned now = base::getGLContextGeneration();
        if (generation == now) return;
        kept.clear();
        bytes = 0;
        generation = now;
    }
};

Shelf& shelf() {
    static Shelf s;
    return s;
}

} // namespace

unsigned take(Kind kind, int width, int height) {
    Shelf& s = shelf();
    s.follow();
    for (size_t i = s.kept.size(); i-- > 0;) {
        const Kept& k = s.kept[i];
        if (k.kind != kind || k.width != width || k.height != height) continue;
        const unsigned name = k.name;
        s.bytes -= k.bytes;
        s.kept.erase(s.kept.begin() + static_cast<std::ptrdiff_t>(i));
        glBindTexture(GL_TEXTURE_2D, name);
        return name;
    }
    return 0;
}

void give(Kind kind, unsigned name, int width, int height, unsigned generation) {
    if (!name || generation != base::getGLContextGeneration()) return;
    Shelf& s = shelf();
    s.follow();
    const size_t bytes = width > 0 && height > 0 ? size_t(width) * size_t(height) * 4 : 0;
    s.kept.push_back({kind, name, width, height, bytes});
    s.bytes += bytes;
    size_t drop = 0;
    while (drop < s.kept.size() && (s.kept.size() - drop > MAX_KEPT || s.bytes > BUDGET)) {
        glDeleteTextures(1, &s.kept[drop].name);
        s.bytes -= s.kept[drop].bytes;
        ++drop;
    }
    s.kept.erase(s.kept.begin(), s.kept.begin() + static_cast<std::ptrdiff_t>(drop));
}

} // namespace gui::shelf
