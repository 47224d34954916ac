#pragma once

// A font whose every glyph from 0 to 255 is 10 pixels wide and 16 high, without a texture, so
// measuring comes out in round numbers.

#include <gui/font.h>

#include <memory>

class FixedFontLoader : public gui::FontLoader {
public:
    using FontLoader::load;

protected:
    bool load(int size) override {
        addSize(size, 16);
        addGlyphRanges();
        for (unsigned c = 0; c < 256; ++c) setGlyph(c, gui::Font::Glyph{0, 0, 10, 16});
        return true;
    }
};

inline std::unique_ptr<gui::Font> fixedFont() {
    auto font = std::make_unique<gui::Font>();
    FixedFontLoader loader;
    loader.addRange(0, 255);
    loader.load(font.get(), 16);
    return font;
}
