/*
 * Holds a font as a list of sizes, each with its own glyph tables and texture, and measures text
 * by scaling the metrics of the nearest size. The loader half fills such an entry: load sets the
 * target, addSize opens the entry, addGlyphRanges makes room for the codes asked for, and setGlyph
 * and uploadTexture fill it in. These steps depend on that order, since the later ones do nothing
 * without an entry. Textures of a destroyed font go to a shelf, from which a later upload of the
 * same dimensions may take them.
 */
#include "textureshelf_local.h"

#include <gui/font.h>
#include <gui/outlinefont.h>

#include <base/opengl.h>
#include <base/print.h>

#include <cstdint>
#include <cstdio>

namespace gui {

namespace {
// Returned for codes without a glyph, so that getGlyph can hand out a reference in every case.
const Font::Glyph emptyGlyph;

// Glyph codes stay within Unicode.
constexpr int MAX_CODE = 0x10FFFF;

// The ranges must ascend by first code, because the search stops at the first one that starts past
// the code. In a range 32 to 126, code 65 is slot 33, while code 200 gives 168, beyond its 95
// slots, and moves on to the next range.
const Font::Glyph* findGlyph(const std::vector<Font::GlyphRange>& ranges, unsigned code) {
    for (const Font::GlyphRange& r : ranges) {
        if (r.first > code) break;
        if (code - r.first < r.glyphs.size()) return &r.glyphs[code - r.first];
    }
    return nullptr;
}
} // namespace

// The result of the load is not kept: after a failure the font has no sizes and measures
// everything as 0.
Font::Font(const char* face, int size) {
    SystemFont loader(face);
    loader.addRange(32, 126);
    loader.load(this, size);
}

// On a tie the size added first wins: with 12 and 16 loaded, 14 gives 12. Null when there are no
// sizes or the nearest is 9999 or more away. The pointer is good until a size is added.
const Font::SizeEntry* Font::getSizeEntry(int size) const {
    const SizeEntry* best = nullptr;
    int bestDistance = 9999;
    for (const SizeEntry& e : m_sizes) {
        int d = size > e.size ? size - e.size : e.size - size;
        if (d < bestDistance) {
            bestDistance = d;
            best = &e;
        }
    }
    return best;
}

int Font::getNearestSize(int size) const {
    const SizeEntry* e = getSizeEntry(size);
    return e ? e->size : 0;
}

// Scales the entry's line height and truncates: size 24 from an entry of size 16 with line height
// 19 gives 28.
int Font::getLineHeight(int size) const {
    const SizeEntry* e = getSizeEntry(size);
    if (!e || e->size == 0) return 0;
    return static_cast<int>(static_cast<float>(size) * static_cast<float>(e->lineHeight) /
                            static_cast<float>(e->size));
}

const Font::Glyph& Font::getGlyph(const SizeEntry* entry, unsigned code) const {
    if (!entry) return emptyGlyph;
    const Glyph* g = findGlyph(entry->ranges, code);
    return g ? *g : emptyGlyph;
}

Point Font::getGlyphSize(unsigned code, int size) const {
    const SizeEntry* e = getSizeEntry(size);
    if (!e || e->size == 0) return Point(0, 0);
    const float scale = static_cast<float>(size) / static_cast<float>(e->size);
    const Glyph& g = getGlyph(e, code);
    return Point(static_cast<int>(static_cast<float>(g.width) * scale),
                 static_cast<int>(static_cast<float>(g.height) * scale));
}

// A length counts decoded codes, not bytes, and a negative one measures up to the terminator.
// Length 0 still gives one line's height, but null or empty text gives 0 x 0.
Point Font::getTextSize(const char* text, int size, int length) const {
    if (!text || !*text) return Point(0, 0);
    const SizeEntry* e = getSizeEntry(size);
    if (!e || e->size == 0) return Point(0, 0);
    const float scale = static_cast<float>(size) / static_cast<float>(e->size);
    const float lineHeight = static_cast<float>(e->lineHeight) * scale;
    int height = static_cast<int>(lineHeight);
    if (length == 0) return Point(0, height);
    int widest = 0, line = 0;
    const char* p = text;
    for (int count = 0; *p && (length < 0 || count < length); ++count) {
        unsigned code = decode(p);
        if (code == '\n') {
            if (line > widest) widest = line;
            line = 0;
            height = static_cast<int>(static_cast<float>(height) + lineHeight);
        } else {
            // The sum is truncated after each glyph, not once at the end: three advances of 10.5
            // add up to 30, not 31.
            line = static_cast<int>(static_cast<float>(line) +
                                    static_cast<float>(getGlyph(e, code).width) * scale);
        }
    }
    return Point(line > widest ? line : widest, height);
}

// Decodes one UTF-8 sequence and moves text past the bytes used: E2 82 AC gives 0x20AC. A byte
// that cannot lead a sequence is skipped and gives 0. The terminator also gives 0 but is not
// passed, so callers test the byte itself to find the end.
unsigned Font::decode(const char*& text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (c == 0) return 0;
    ++text;
    if (c < 0x80) return c;
    int extra;
    unsigned code;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        code = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 0; i < extra; ++i) {
        // A sequence cut short leaves text on the terminator, so the caller's loop still ends
        // there.
        if (*text == 0) return 0;
        code = code << 6 | (static_cast<unsigned char>(*text) & 0x3F);
        ++text;
    }
    return code;
}

// Loaders

bool FontLoader::load(Font* target, int size) {
    m_font = target;
    // Clears the entry of an earlier load, so nothing can write into it before addSize opens a new
    // one.
    m_entry = nullptr;
    if (!target || size <= 0 || size > MAX_SIZE) return false;
    return load(size);
}

// Clamps the range to valid codes and drops it when nothing is left. Ranges are kept in call
// order, which findGlyph needs to be ascending.
void FontLoader::addRange(int first, int last) {
    if (first < 0) first = 0;
    if (last > MAX_CODE) last = MAX_CODE;
    if (last < first) return;
    const int64_t have = getCharacterCount();
    if (have + (static_cast<int64_t>(last) - first + 1) > MAX_GLYPHS) {
        if (!m_tooMany)
            base::print("Error: Font asks for more than %d glyphs; the rest are left out\n", MAX_GLYPHS);
        m_tooMany = true;
        if (have >= MAX_GLYPHS) return;
        // Keeps the start of the range that still fits: with 10 places left, 100 to 200 becomes
        // 100 to 109.
        last = first + static_cast<int>(MAX_GLYPHS - have) - 1;
    }
    m_ranges.push_back({first, last});
}

// A code covered by two ranges counts twice.
int FontLoader::getCharacterCount() const {
    int64_t n = 0;
    for (const Range& r : m_ranges) n += static_cast<int64_t>(r.last) - r.first + 1;
    return static_cast<int>(n);
}

void FontLoader::addSize(int size, int lineHeight) {
    Font::SizeEntry e;
    e.size = size;
    e.lineHeight = lineHeight;
    m_font->m_sizes.push_back(std::move(e));
    // Points into the vector, so it has to be taken again after each push_back, which may move the
    // entries.
    m_entry = &m_font->m_sizes.back();
}

void FontLoader::addGlyphRanges() {
    if (!m_entry) return;
    for (const Range& r : m_ranges) {
        Font::GlyphRange g;
        g.first = static_cast<unsigned>(r.first);
        g.glyphs.resize(static_cast<size_t>(r.last - r.first + 1));
        m_entry->ranges.push_back(std::move(g));
    }
}

bool FontLoader::setGlyph(unsigned code, const Font::Glyph& glyph) {
    if (!m_entry) return false;
    // The const lookup is shared with Font; casting the result back is valid because the entry
    // itself is not const.
    const Font::Glyph* g = findGlyph(m_entry->ranges, code);
    if (!g) return false;
    *const_cast<Font::Glyph*>(g) = glyph;
    return true;
}

Font::~Font() {
    for (const SizeEntry& e : m_sizes)
        shelf::give(shelf::Kind::Font, e.texture, e.textureWidth, e.textureHeight, e.generation);
}

void FontLoader::uploadTexture(int width, int height, const void* rgbaPixels) {
    if (!m_entry) return;
    // A page an ended font gave back is refilled whole; its parameters are these already.
    GLuint name = shelf::take(shelf::Kind::Font, width, height);
    if (name) {
        // Nothing is bound in this branch, so it relies on take leaving the page bound.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgbaPixels);
    } else {
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Only level 0 is filled, so sampling is limited to it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgbaPixels);
    }
    m_entry->texture = name;
    m_entry->textureWidth = width;
    m_entry->textureHeight = height;
    m_entry->generation = base::getGLContextGeneration();
    // The font's own texture fields keep the first page uploaded; further sizes are reached
    // through their entries.
    if (m_font->texture == 0) {
        m_font->texture = name;
        m_font->textureWidth = width;
        m_font->textureHeight = height;
    }
}

} // namespace gui
