#pragma once

// Rasterised glyphs of one typeface at one or more pixel sizes, with the GUI's text
// measuring, and the base of the loaders that fill them. The loaders themselves (installed
// faces, outline font files, bitmap sheets) are in outlinefont.h and bitmapfont.h, included
// below.

#include <base/vec.h>

#include <vector>

namespace gui {

class Font {
public:
    struct Glyph {
        int x = 0, y = 0; // top-left corner in the texture
        int width = 0;    // also the advance; 0 means no glyph
        int height = 0;
    };
    struct GlyphRange {
        unsigned first = 0;
        std::vector<Glyph> glyphs; // codes first, first + 1, ...
    };
    struct SizeEntry {
        int size = 0;
        int lineHeight = 0;
        std::vector<GlyphRange> ranges;
        // The texture holding this size's glyphs (0 until uploaded), its size and the GL
        // context generation it was made in.
        unsigned texture = 0;
        int textureWidth = 0, textureHeight = 0;
        unsigned generation = 0;
    };

    Font() = default;
    // The installed face at one size, characters 32 to 126.
    Font(const char* face, int size);
    // Gives the textures of its sizes back for later fonts (see textureshelf_local.h).
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The entry nearest to size (ties to the earlier one, never 9999 or more away), or null.
    const SizeEntry* getSizeEntry(int size) const;
    int getNearestSize(int size) const; // 0 without entries
    int getLineHeight(int size) const;
    // The glyph of code, or a shared empty glyph.
    const Glyph& getGlyph(const SizeEntry* entry, unsigned code) const;
    Point getGlyphSize(unsigned code, int size) const;
    // Extent of up to length characters of text (all of it when length < 0); line feeds start
    // new lines.
    Point getTextSize(const char* text, int size, int length = -1) const;

    // Decodes one UTF-8 character at text and moves past it. A stray byte gives 0 and moves one
    // byte; a sequence cut by the terminator gives 0 and stops at the terminator.
    static unsigned decode(const char*& text);

    const std::vector<SizeEntry>& getSizes() const { return m_sizes; }

    // The texture of the first load that uploaded one, and its size.
    unsigned texture = 0;
    int textureWidth = 0, textureHeight = 0;

private:
    friend class FontLoader;
    std::vector<SizeEntry> m_sizes;
};

// Fills one font at one size; made for one load and then discarded.
class FontLoader {
public:
    virtual ~FontLoader() = default;

    // Glyphs one load may hold, whatever its ranges ask; and the largest size in pixels, above
    // which no glyph fits the 4096 atlas.
    static constexpr int MAX_GLYPHS = 65536;
    static constexpr int MAX_SIZE = 4096;

    bool load(Font* target, int size);
    // Ranges past MAX_GLYPHS in all are cut, with an error line.
    void addRange(int first, int last);
    int getCharacterCount() const;

protected:
    virtual bool load(int size) = 0;

    // Appends an entry without ranges to the target and makes it current.
    void addSize(int size, int lineHeight);
    // One empty glyph range in the current entry for each of the loader's ranges.
    void addGlyphRanges();
    bool setGlyph(unsigned code, const Font::Glyph& glyph);
    // Uploads the current entry's texture; the font takes it as its own when it has none yet.
    void uploadTexture(int width, int height, const void* rgbaPixels);

    struct Range {
        int first, last;
    };
    std::vector<Range> m_ranges;
    bool m_tooMany = false;
    Font::SizeEntry* m_entry = nullptr; // into m_font's entries
    Font* m_font = nullptr;
};

} // namespace gui

// The loaders, for users of this header that name them.
#include <gui/bitmapfont.h>
#include <gui/outlinefont.h>
