/*
 * Turns a PNG sheet of glyph cells into one size of a Font. The load opens a size entry and its
 * glyph tables, has the sheet cut into cells that are reported one by one through a callback into
 * setGlyph, and then uploads the recoloured sheet as the texture. The entry and tables must exist
 * before the cutting starts, because setGlyph drops codes that have no slot.
 */
#include <gui/bitmapfont.h>

#include <base/image.h>
#include <base/print.h>

#include <cstdio>
#include <cstring>

namespace gui {

BitmapFont::BitmapFont(const char* path, const char* characters) {
    strncpy(m_path, path ? path : "", sizeof(m_path) - 1);
    if (characters) {
        m_characters = characters;
        m_hasCharacters = true;
    }
}

// The top left pixel sets the separator colour. A cell starts at a pixel whose left and upper
// neighbours are separators or lie outside the image, and its extent is measured along its first
// row and first column only. Cells are reported in scan order of their top left corners; without
// characters the third one gets code 34.
std::vector<unsigned char>
BitmapFont::cutSheet(const base::Image& sheet, const char* characters,
                     const std::function<void(unsigned code, const Font::Glyph&)>& found) {
    const int w = sheet.getWidth(), h = sheet.getHeight(), bpp = sheet.getChannels();
    const unsigned char* data = sheet.getData();
    if (!data || w <= 0 || h <= 0 || bpp < 1 || bpp > 4) return {};
    auto pixel = [&](int x, int y) { return data + (static_cast<size_t>(y) * w + x) * bpp; };
    const unsigned char* separator = data;
    auto isSeparator = [&](int x, int y) { return memcmp(pixel(x, y), separator, bpp) == 0; };

    unsigned char background[4] = {};
    memcpy(background, separator, bpp);
    int count = 0;
    const char* next = characters;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (isSeparator(x, y)) continue;
            if (x > 0 && !isSeparator(x - 1, y)) continue;
            if (y > 0 && !isSeparator(x, y - 1)) continue;
            unsigned code;
            if (characters) {
                // Cells beyond the last character get no glyph, though they still reach the
                // texture.
                if (!*next) goto done;
                code = Font::decode(next);
            } else {
                code = 32 + static_cast<unsigned>(count);
            }
            Font::Glyph g;
            g.x = x;
            g.y = y;
            while (x + g.width < w && !isSeparator(x + g.width, y)) ++g.width;
            while (y + g.height < h && !isSeparator(x, y + g.height)) ++g.height;
            // Separators are painted in this colour below, so that linear filtering at a cell's
            // edge blends in background instead of the separator.
            if (count == 0) memcpy(background, pixel(x, y), bpp);
            ++count;
            found(code, g);
            x += g.width; // and the loop steps over the separator column
        }
    }
done:
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = isSeparator(x, y) ? background : pixel(x, y);
            unsigned char* out = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            switch (bpp) {
            case 1: out[0] = out[1] = out[2] = p[0], out[3] = 255; break;
            case 2: out[0] = out[1] = out[2] = p[0], out[3] = p[1]; break;
            case 3: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 255; break;
            default: memcpy(out, p, 4); break;
            }
        }
    }
    return rgba;
}

bool BitmapFont::load(int size) {
    base::Image image = base::Image::loadPNG(m_path);
    if (!image.getData()) {
        base::print("Failed to load bitmap font '%s'\n", m_path);
        return false;
    }
    // The line height is the asked size, whatever the height of the cells.
    addSize(size, size);
    addRange(32, 126);
    addGlyphRanges();
    std::vector<unsigned char> rgba =
        cutSheet(image, m_hasCharacters ? m_characters.c_str() : nullptr,
                 [this](unsigned code, const Font::Glyph& g) { setGlyph(code, g); });
    uploadTexture(image.getWidth(), image.getHeight(), rgba.data());
    return true;
}

} // namespace gui
