#pragma once

// The font loader that cuts glyphs from a bitmap sheet.

#include <gui/font.h>

#include <functional>
#include <string>
#include <vector>

namespace base {
class Image;
}

namespace gui {

// Glyphs cut from an image whose cells are framed by the colour of its top-left pixel.
class BitmapFont : public FontLoader {
public:
    explicit BitmapFont(const char* path, const char* characters = nullptr);
    using FontLoader::load;

    // Scans sheet for glyph cells and reports each with its code (the next character of
    // characters, or 32 + the cells found so far without them). Returns the sheet as RGBA with
    // the separator colour replaced by the first cell's background.
    static std::vector<unsigned char>
    cutSheet(const base::Image& sheet, const char* characters,
             const std::function<void(unsigned code, const Font::Glyph&)>& found);

protected:
    bool load(int size) override;

private:
    char m_path[129] = {};
    std::string m_characters;
    bool m_hasCharacters = false;
};

} // namespace gui
