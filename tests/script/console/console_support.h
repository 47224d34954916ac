#pragma once

// What the console tests share: a font of solid blocks whose sizes are known to the pixel,
// engine key presses by character, and the console's output lines.

#include <console/console.h>
#include <gui/font.h>

#include <base/input.h>

#include <string>
#include <utility>
#include <vector>

namespace consoletest {

// Every character from 32 to 127 a white block 8 pixels wide; lines 20 pixels high.
class BlockFont : public gui::FontLoader {
public:
    static constexpr int width = 8, lineHeight = 20;
    using FontLoader::load;

protected:
    bool load(int size) override {
        addRange(32, 127);
        addSize(size, lineHeight);
        addGlyphRanges();
        for (unsigned c = 32; c <= 127; ++c) setGlyph(c, gui::Font::Glyph{0, 0, width, lineHeight});
        const std::vector<unsigned char> white(width * lineHeight * 4, 255);
        uploadTexture(width, lineHeight, white.data());
        return true;
    }
};

// The scan code that gives an engine key code.
inline int scanOf(int code) {
    for (int scan = 0; scan < 256; ++scan) {
        if (base::Input::getKeyCode(scan) == code) return scan;
    }
    return 0;
}

// The key and Shift state that type a character, {0, false} for none.
inline std::pair<int, bool> keyFor(char c) {
    for (bool shift : {false, true}) {
        for (int code = 1; code < 128; ++code) {
            if (base::Input::getKeyChar(code, shift) == c) return {code, shift};
        }
    }
    return {0, false};
}

// The newest n output lines (all of them for n < 0), oldest first.
inline std::vector<std::string> lines(const Console::LineRing& ring, int n = -1) {
    const uint32_t count =
        n < 0 || static_cast<uint32_t>(n) > ring.getCount() ? ring.getCount() : static_cast<uint32_t>(n);
    std::vector<std::string> out;
    for (uint32_t i = count; i-- > 0;) out.emplace_back(ring.get(i).c_str());
    return out;
}

} // namespace consoletest
