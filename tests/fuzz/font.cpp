// Cuts glyph cells out of any bytes taken as a bitmap font sheet, and measures any bytes as
// UTF-8 text. Input: width (1-64), channels (1-4), length of the character string plus one
// (0: none), the string, then the pixels row by row.
#include <gui/font.h>

#include <base/image.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Glyphs of 1 to 16 pixels for every code below 0x3000, and a few sizes.
class Filler : public gui::FontLoader {
public:
    using FontLoader::load;

protected:
    bool load(int size) override {
        addSize(size, size + 3);
        addGlyphRanges();
        for (unsigned c = 0; c < 0x3000; ++c)
            setGlyph(c, gui::Font::Glyph{0, 0, static_cast<int>(c % 16) + 1, size + 3});
        return true;
    }
};

const gui::Font& font() {
    static gui::Font* f = [] {
        auto* font = new gui::Font();
        Filler filler;
        filler.addRange(0, 0x2FFF);
        filler.load(font, 12);
        filler.load(font, 30);
        return font;
    }();
    return *f;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The whole input as text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (int length : {-1, 0, 3}) {
        for (int pixels : {12, 20, 31}) {
            const Point extent = font().getTextSize(text.c_str(), pixels, length);
            if (extent.x < 0 || extent.y < 0) __builtin_trap();
        }
    }
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (*p) {
        gui::Font::decode(p);
        if (p > end) __builtin_trap();
    }

    // The input as a sheet.
    if (size < 3) return 0;
    const int width = data[0] % 64 + 1, channels = data[1] % 4 + 1;
    size_t at = 3;
    std::string characters;
    const bool hasCharacters = data[2] != 0;
    if (hasCharacters) {
        const size_t n = data[2] - 1u;
        if (size < at + n) return 0;
        characters.assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
    }
    const size_t row = static_cast<size_t>(width) * channels;
    const int height = static_cast<int>((size - at) / row);
    if (height < 1) return 0;
    const base::Image sheet(width, height, channels, data + at);
    int cells = 0;
    const std::vector<unsigned char> rgba = gui::BitmapFont::cutSheet(
        sheet, hasCharacters ? characters.c_str() : nullptr, [&](unsigned, const gui::Font::Glyph& g) {
            if (g.x < 0 || g.y < 0 || g.width < 1 || g.height < 1 || g.x + g.width > width ||
                g.y + g.height > height)
                __builtin_trap();
            ++cells;
        });
    if (rgba.size() != static_cast<size_t>(width) * height * 4) __builtin_trap();
    return 0;
}
