// Installed faces and outline font files, rendered with FreeType.

#include <gui/outlinefont.h>

#include <base/file.h>
#include <base/print.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace gui {

namespace {

// One FreeType instance for the process (the GUI runs on the main thread).
FT_Library freeType() {
    static FT_Library library = nullptr;
    if (!library && FT_Init_FreeType(&library) != 0) library = nullptr;
    return library;
}

// The atlas side stops growing here; glyphs that still do not fit are left out.
constexpr int MAX_SIDE = 4096;

// What FreeType rendered for one glyph of a face at one pixel size.
struct Rendered {
    bool loaded = false; // false when FreeType could not load it
    int advance = 0;
    int left = 0, top = 0;
    int bitmapWidth = 0, bitmapRows = 0;
    std::vector<unsigned char> coverage; // bitmapWidth x bitmapRows
};

struct Placed {
    unsigned code;
    int advance;
    int x = 0, y = 0;
    const Rendered* glyph = nullptr; // its coverage, when it has any
    int sameAs = -1;                 // a code the face lacks shows the first such code's cell
};

// Rows from (0, 0), moving down one line when the next advance would pass the side. False when
// a row passes the bottom or a glyph is wider than the side.
bool layOut(std::vector<Placed>& glyphs, int side, int lineHeight) {
    int x = 0, y = 0;
    bool fits = true;
    for (Placed& g : glyphs) {
        if (g.sameAs >= 0) continue;
        if (x + g.advance > side) {
            x = 0;
            y += lineHeight;
        }
        g.x = x;
        g.y = y;
        if (g.advance > side || y + lineHeight > side) fits = false;
        x += g.advance;
    }
    return fits;
}

bool isGeneric(const char* family) {
    static const char* const generic[] = {"sans-serif", "sans",    "serif",     "monospace", "mono",
                                          "cursive",    "fantasy", "system-ui", "emoji",     "math"};
    for (const char* g : generic)
        if (strcasecmp(family, g) == 0) return true;
    return false;
}

// Whether fontconfig matched a family only as a general fallback: a family's own substitutes
// are bound to the request, the fallbacks only weakly.
bool isFallback(FcPattern* substituted, const char* requested, const char* matched) {
    if (isGeneric(requested)) return false;
    FcValue value;
    FcValueBinding binding;
    for (int i = 0; FcPatternGetWithBinding(substituted, FC_FAMILY, i, &value, &binding) == FcResultMatch;
         ++i)
        if (binding != FcValueBindingWeak && value.type == FcTypeString &&
            strcasecmp(reinterpret_cast<const char*>(value.u.s), matched) == 0)
            return false;
    return true;
}

void copyName(char* out, size_t capacity, const char* in) {
    if (!in) in = "";
    strncpy(out, in, capacity - 1);
    out[capacity - 1] = 0;
}

// Glyphs rendered before, so that loading a font again (each reload of a GUI file, each window
// that loads its own) renders only what is new. Faces are keyed by their file and index,
// renderings by face, pixel size and glyph index; the whole cache is dropped at the start of a
// load once it holds more than its budget. Main thread only, like the FreeType instance.
class GlyphCache {
public:
    static constexpr size_t BUDGET = size_t(32) << 20; // coverage bytes
    static constexpr size_t MAX_CODES = 1u << 18;      // code to glyph index entries

    // Starts a load of the face under key (empty: a face not to be cached) at size.
    void begin(const std::string& key, FT_Face face, int size) {
        if (m_bytes > BUDGET || m_codes.size() > MAX_CODES) clear();
        m_face = face;
        m_faceId = 0;
        if (!key.empty())
            m_faceId = m_faceIds.try_emplace(key, static_cast<unsigned>(m_faceIds.size()) + 1).first->second;
        m_size = size;
    }
    unsigned charIndex(unsigned code) {
        if (!m_faceId) return FT_Get_Char_Index(m_face, code);
        auto [it, added] = m_codes.try_emplace(CodeKey{m_faceId, code}, 0u);
        if (added) it->second = FT_Get_Char_Index(m_face, code);
        return it->second;
    }
    // The rendering of a glyph index; valid until the next begin().
    const Rendered& render(unsigned index) {
        if (!m_faceId) {
            m_scratch = renderNow(index);
            return m_scratch;
        }
        auto [it, added] = m_glyphs.try_emplace(GlyphKey{m_faceId, m_size, index});
        if (added) {
            it->second = renderNow(index);
            m_bytes += it->second.coverage.size() + sizeof(Rendered);
        }
        return it->second;
    }

private:
    // Faces by a number of their own (from 1), so that a lookup builds no string.
    struct CodeKey {
        unsigned face;
        unsigned code;
        bool operator==(const CodeKey&) const = default;
    };
    struct GlyphKey {
        unsigned face;
        int size;
        unsigned index;
        bool operator==(const GlyphKey&) const = default;
    };
    struct Hash {
        size_t operator()(const CodeKey& k) const {
            return (size_t(k.face) << 32 | k.code) * 0x9E3779B97F4A7C15ull >> 16;
        }
        size_t operator()(const GlyphKey& k) const {
            return ((size_t(k.face) * 65599 + static_cast<unsigned>(k.size)) << 32 | k.index) *
                       0x9E3779B97F4A7C15ull >>
                   16;
        }
    };

    void clear() {
        m_codes.clear();
        m_glyphs.clear();
        m_bytes = 0;
    }
    Rendered renderNow(unsigned index) const {
        Rendered r;
        if (FT_Load_Glyph(m_face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return r;
        r.loaded = true;
        FT_GlyphSlot slot = m_face->glyph;
        r.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        r.left = slot->bitmap_left;
        r.top = slot->bitmap_top;
        const FT_Bitmap& b = slot->bitmap;
        if (b.pixel_mode == FT_PIXEL_MODE_GRAY || b.pixel_mode == FT_PIXEL_MODE_MONO) {
            r.bitmapWidth = static_cast<int>(b.width);
            r.bitmapRows = static_cast<int>(b.rows);
            r.coverage.resize(static_cast<size_t>(r.bitmapWidth) * r.bitmapRows);
            for (int row = 0; row < r.bitmapRows; ++row) {
                const unsigned char* src = b.buffer + static_cast<long>(row) * b.pitch;
                unsigned char* dst = &r.coverage[static_cast<size_t>(row) * r.bitmapWidth];
                for (int col = 0; col < r.bitmapWidth; ++col) {
                    dst[col] = b.pixel_mode == FT_PIXEL_MODE_GRAY
                                   ? src[col]
                                   : ((src[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0);
                }
            }
        }
        return r;
    }

    std::unordered_map<CodeKey, unsigned, Hash> m_codes;
    std::unordered_map<GlyphKey, Rendered, Hash> m_glyphs;
    size_t m_bytes = 0;
    Rendered m_scratch;
    std::unordered_map<std::string, unsigned> m_faceIds; // the installed faces opened, each once
    FT_Face m_face = nullptr;
    unsigned m_faceId = 0; // 0: not cached
    int m_size = 0;
};

GlyphCache& glyphCache() {
    static GlyphCache cache;
    return cache;
}

// Ascent and descent as a GDI text metric has them: the font's Windows metrics where it has
// them (room for accents), else the size's own.
struct LineMetrics {
    int ascent, descent;
};

LineMetrics lineMetrics(FT_Face face, int size) {
    LineMetrics m{static_cast<int>((face->size->metrics.ascender + 63) >> 6),
                  static_cast<int>((-face->size->metrics.descender + 63) >> 6)};
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && FT_IS_SCALABLE(face) && face->units_per_EM > 0 &&
        os2->usWinAscent + os2->usWinDescent > 0) {
        const long em = face->units_per_EM;
        m.ascent = static_cast<int>((static_cast<long>(os2->usWinAscent) * size + em - 1) / em);
        m.descent = static_cast<int>((static_cast<long>(os2->usWinDescent) * size + em - 1) / em);
    }
    return m;
}

// The first side tried: a power of two that holds a square of size-wide cells for count glyphs.
int firstSide(int size, int count) {
    const long cell =
        static_cast<long>(size) * static_cast<long>(std::ceil(std::sqrt(static_cast<double>(count))));
    int side = 1;
    while (side < cell && side < MAX_SIDE) side *= 2;
    return side;
}

// The glyphs of a load in code order, each with its advance and rendering.
class GlyphList {
public:
    GlyphList(GlyphCache& cache, int count, int lineHeight)
        : m_cache(cache), m_lineHeight(lineHeight),
          // Once the cells so far fill the largest atlas, the rest cannot fit: they are not
          // rendered at all.
          m_room(lineHeight > 0 && lineHeight <= MAX_SIDE ? int64_t(MAX_SIDE) * MAX_SIDE : 0) {
        glyphs.reserve(static_cast<size_t>(count));
    }

    void add(unsigned code) {
        Placed p;
        p.code = code;
        p.advance = 0;
        const unsigned index = m_cache.charIndex(p.code);
        if (index == 0) {
            // Every missing code draws the face's one missing-glyph shape: it is rendered once.
            if (m_missing >= 0) {
                p.sameAs = m_missing;
                glyphs.push_back(p);
                return;
            }
            m_missing = static_cast<int>(glyphs.size());
        }
        if (m_used < m_room) {
            const Rendered& g = m_cache.render(index);
            if (g.loaded) {
                p.advance = g.advance;
                if (!g.coverage.empty()) p.glyph = &g;
            }
        }
        if (p.advance < 0) p.advance = 0;
        if (p.advance > MAX_SIDE) {
            p.advance = 0;
            p.glyph = nullptr;
        }
        m_used += int64_t(p.advance) * m_lineHeight;
        glyphs.push_back(p);
    }

    std::vector<Placed> glyphs;

private:
    GlyphCache& m_cache;
    int m_lineHeight;
    int64_t m_room;
    int64_t m_used = 0;
    int m_missing = -1; // the first code the face has no glyph for
};

// A side x side atlas, white without coverage. The buffer is kept between loads (main thread
// only), which spares the page faults of a fresh megabyte-sized allocation each time. One row
// is filled and then copied in doubling spans, so the work per texel is a copy's.
unsigned char* clearAtlas(int side) {
    static std::vector<uint32_t> buffer;
    const size_t texels = static_cast<size_t>(side) * static_cast<size_t>(side);
    if (buffer.size() < texels) buffer.resize(texels);
    std::fill_n(buffer.data(), side, 0x00FFFFFFu);
    for (size_t filled = static_cast<size_t>(side); filled < texels;) {
        const size_t span = std::min(filled, texels - filled);
        memcpy(buffer.data() + filled, buffer.data(), span * sizeof(uint32_t));
        filled += span;
    }
    return reinterpret_cast<unsigned char*>(buffer.data());
}

// The glyph's coverage into the alpha of its cell, clipped to the cell, baseline at the
// cell's top + ascent: the rows and columns of the bitmap that land inside the cell.
void drawCoverage(unsigned char* pixels, int side, const Placed& g, int ascent, int lineHeight) {
    const Rendered* c = g.glyph;
    if (!c) return;
    const int top = ascent - c->top; // the bitmap's first row, from the cell's top
    const int rowBegin = std::max(0, -top);
    const int rowEnd = std::min(c->bitmapRows, lineHeight - top);
    const int colBegin = std::max(0, -c->left);
    const int colEnd = std::min(c->bitmapWidth, g.advance - c->left);
    for (int row = rowBegin; row < rowEnd && colBegin < colEnd; ++row) {
        const size_t py = static_cast<size_t>(g.y + top + row);
        unsigned char* out = pixels + (py * side + static_cast<size_t>(g.x + c->left + colBegin)) * 4 + 3;
        const unsigned char* in = &c->coverage[static_cast<size_t>(row) * c->bitmapWidth + colBegin];
        const unsigned char* end = in + (colEnd - colBegin);
        for (; in != end; ++in, out += 4) *out = *in;
    }
}

} // namespace

bool OutlineFontLoader::renderFace(FT_FaceRec_* face, int size, const std::string& key) {
    if (m_ranges.empty() || size <= 0) return false;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) {
        base::print("Font fail\n");
        return false;
    }
    const LineMetrics metrics = lineMetrics(face, size);
    const int lineHeight = metrics.ascent + metrics.descent;
    const int count = getCharacterCount();
    int side = firstSide(size, count);

    addSize(size, lineHeight);
    addGlyphRanges();

    GlyphCache& cache = glyphCache();
    cache.begin(key, face, size);
    GlyphList list(cache, count, lineHeight);
    for (const Range& r : m_ranges)
        for (int code = r.first; code <= r.last; ++code) list.add(static_cast<unsigned>(code));
    std::vector<Placed>& glyphs = list.glyphs;

    while (!layOut(glyphs, side, lineHeight) && side < MAX_SIDE) side *= 2;

    unsigned char* pixels = clearAtlas(side);
    for (const Placed& p : glyphs) {
        const Placed& g = p.sameAs >= 0 ? glyphs[static_cast<size_t>(p.sameAs)] : p;
        if (g.advance == 0 || g.advance > side || g.y + lineHeight > side) continue;
        if (&g == &p) drawCoverage(pixels, side, g, metrics.ascent, lineHeight);
        setGlyph(p.code, Font::Glyph{g.x, g.y, g.advance, lineHeight});
    }
    uploadTexture(side, side, pixels);
    return true;
}

SystemFont::SystemFont(const char* face) {
    copyName(m_face, sizeof(m_face), face);
}

namespace {

// What fontconfig matched for a family name.
struct Match {
    bool found = false;
    std::string file;
    int index = 0;
    std::string fallback; // the family used instead, when the asked one is not installed
};

Match matchFamily(const char* family) {
    Match m;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return m;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (!match) {
        FcPatternDestroy(pattern);
        return m;
    }
    FcChar8* path = nullptr;
    m.found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (m.found) {
        m.file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &m.index) != FcResultMatch) m.index = 0;
        FcChar8* matched = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched &&
            isFallback(pattern, family, reinterpret_cast<const char*>(matched)))
            m.fallback = reinterpret_cast<const char*>(matched);
    }
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return m;
}

// Installed faces opened before, by file and index, kept open for the process.
FT_Face openInstalledFace(FT_Library library, const std::string& key, const std::string& file, int index) {
    static std::unordered_map<std::string, FT_Face> faces;
    if (auto it = faces.find(key); it != faces.end()) return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.c_str(), index, &face) != 0) return nullptr;
    faces.emplace(key, face);
    return face;
}

} // namespace

bool SystemFont::findFace(const char* family, std::string& file, int& index) {
    // fontconfig keeps its configuration until FcFini.
    static const bool finishAtExit = std::atexit(FcFini) == 0;
    (void)finishAtExit;
    if (!family) family = "";
    // Matching is the slow part of a font load; the answers are kept (a bounded number of names).
    static std::unordered_map<std::string, Match> matches;
    constexpr size_t MAX_NAMES = 1024;
    auto it = matches.find(family);
    if (it == matches.end()) {
        if (matches.size() >= MAX_NAMES) matches.clear();
        it = matches.emplace(family, matchFamily(family)).first;
    }
    const Match& m = it->second;
    if (!m.found) return false;
    file = m.file;
    index = m.index;
    if (!m.fallback.empty())
        base::print("Warning: Font family '%s' is not installed; using '%s'\n", family, m.fallback.c_str());
    return true;
}

bool SystemFont::load(int size) {
    if (m_ranges.empty()) return false;
    std::string file;
    int index = 0;
    FT_Library library = freeType();
    FT_Face face = nullptr;
    std::string key;
    if (library && findFace(m_face, file, index)) {
        key = file + "#" + std::to_string(index);
        face = openInstalledFace(library, key, file, index);
    }
    if (!face) {
        base::print("Font fail\n");
        return false;
    }
    return renderFace(face, size, key);
}

FreeTypeFont::FreeTypeFont(const char* path) {
    copyName(m_path, sizeof(m_path), path);
}

bool FreeTypeFont::load(int size) {
    if (m_ranges.empty()) return false;
    base::File file;
    FT_Library library = freeType();
    FT_Face face = nullptr;
    if (!library || !file.open(m_path, base::File::DATA) || !file.getData() ||
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(file.getData()),
                           static_cast<FT_Long>(file.getSize()), 0, &face) != 0) {
        base::print("Error: Failed to load font '%s'\n", m_path);
        return false;
    }
    // A file in a data folder may change between loads: its glyphs are not cached.
    bool result = renderFace(face, size, std::string());
    FT_Done_Face(face);
    return result;
}

} // namespace gui
