// Installed faces and outline font files, rendered with FreeType.

#include <gui/outlinefont.h>

#include <base/file.h>
#include <base/print.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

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

struct Placed {
    unsigned code;
    int advance;
    int x = 0, y = 0;
    int left = 0, top = 0;
    int bitmapWidth = 0, bitmapRows = 0;
    std::vector<unsigned char> coverage; // bitmapWidth x bitmapRows
    int sameAs = -1;                     // a code the face lacks shows the first such code's cell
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

} // namespace

bool OutlineFontLoader::renderFace(FT_FaceRec_* face, int size) {
    if (m_ranges.empty() || size <= 0) return false;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) {
        base::print("Font fail\n");
        return false;
    }
    // Ascent and descent as a GDI text metric has them: the font's Windows metrics where it
    // has them (room for accents), else the size's own.
    int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    int descent = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && FT_IS_SCALABLE(face) && face->units_per_EM > 0 &&
        os2->usWinAscent + os2->usWinDescent > 0) {
        const long em = face->units_per_EM;
        ascent = static_cast<int>((static_cast<long>(os2->usWinAscent) * size + em - 1) / em);
        descent = static_cast<int>((static_cast<long>(os2->usWinDescent) * size + em - 1) / em);
    }
    const int lineHeight = ascent + descent;

    const int count = getCharacterCount();
    const long cell =
        static_cast<long>(size) * static_cast<long>(std::ceil(std::sqrt(static_cast<double>(count))));
    int side = 1;
    while (side < cell && side < MAX_SIDE) side *= 2;

    addSize(size, lineHeight);
    addGlyphRanges();

    std::vector<Placed> glyphs;
    glyphs.reserve(static_cast<size_t>(count));
    // Once the cells so far fill the largest atlas, the rest cannot fit: they are not
    // rendered at all.
    const int64_t room = lineHeight > 0 && lineHeight <= MAX_SIDE ? int64_t(MAX_SIDE) * MAX_SIDE : 0;
    int64_t used = 0;
    int missing = -1; // the first code the face has no glyph for
    for (const Range& r : m_ranges) {
        for (int code = r.first; code <= r.last; ++code) {
            Placed p;
            p.code = static_cast<unsigned>(code);
            p.advance = 0;
            if (FT_Get_Char_Index(face, p.code) == 0) {
                // Every missing code draws the face's one missing-glyph shape: it is rendered once.
                if (missing >= 0) {
                    p.sameAs = missing;
                    glyphs.push_back(std::move(p));
                    continue;
                }
                missing = static_cast<int>(glyphs.size());
            }
            if (used < room && FT_Load_Char(face, p.code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) == 0) {
                FT_GlyphSlot slot = face->glyph;
                p.advance = static_cast<int>((slot->advance.x + 32) >> 6);
                p.left = slot->bitmap_left;
                p.top = slot->bitmap_top;
                const FT_Bitmap& b = slot->bitmap;
                if (b.pixel_mode == FT_PIXEL_MODE_GRAY || b.pixel_mode == FT_PIXEL_MODE_MONO) {
                    p.bitmapWidth = static_cast<int>(b.width);
                    p.bitmapRows = static_cast<int>(b.rows);
                    p.coverage.resize(static_cast<size_t>(p.bitmapWidth) * p.bitmapRows);
                    for (int row = 0; row < p.bitmapRows; ++row) {
                        const unsigned char* src = b.buffer + static_cast<long>(row) * b.pitch;
                        unsigned char* dst = &p.coverage[static_cast<size_t>(row) * p.bitmapWidth];
                        for (int col = 0; col < p.bitmapWidth; ++col) {
                            dst[col] = b.pixel_mode == FT_PIXEL_MODE_GRAY
                                           ? src[col]
                                           : ((src[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0);
                        }
                    }
                }
            }
            if (p.advance < 0) p.advance = 0;
            if (p.advance > MAX_SIDE) {
                p.advance = 0;
                p.coverage.clear();
            }
            used += int64_t(p.advance) * lineHeight;
            glyphs.push_back(std::move(p));
        }
    }

    while (!layOut(glyphs, side, lineHeight) && side < MAX_SIDE) side *= 2;

    // White, no coverage; the buffer is kept between loads (main thread only), which spares
    // the page faults of a fresh megabyte-sized allocation each time.
    static std::vector<uint32_t> buffer;
    buffer.assign(static_cast<size_t>(side) * side, 0x00FFFFFFu);
    unsigned char* pixels = reinterpret_cast<unsigned char*>(buffer.data());
    for (const Placed& p : glyphs) {
        const Placed& g = p.sameAs >= 0 ? glyphs[static_cast<size_t>(p.sameAs)] : p;
        if (g.advance == 0 || g.advance > side || g.y + lineHeight > side) continue;
        if (&g != &p) {
            setGlyph(p.code, Font::Glyph{g.x, g.y, g.advance, lineHeight});
            continue;
        }
        // Coverage clipped to the glyph's cell, baseline at the cell's top + ascent.
        for (int row = 0; row < g.bitmapRows; ++row) {
            const int py = g.y + ascent - g.top + row;
            if (py < g.y || py >= g.y + lineHeight) continue;
            for (int col = 0; col < g.bitmapWidth; ++col) {
                const int px = g.x + g.left + col;
                if (px < g.x || px >= g.x + g.advance) continue;
                pixels[(static_cast<size_t>(py) * side + px) * 4 + 3] =
                    g.coverage[static_cast<size_t>(row) * g.bitmapWidth + col];
            }
        }
        setGlyph(g.code, Font::Glyph{g.x, g.y, g.advance, lineHeight});
    }
    uploadTexture(side, side, pixels);
    return true;
}

SystemFont::SystemFont(const char* face) {
    copyName(m_face, sizeof(m_face), face);
}

bool SystemFont::findFace(const char* family, std::string& file, int& index) {
    // fontconfig keeps its configuration until FcFini.
    static const bool finishAtExit = std::atexit(FcFini) == 0;
    (void)finishAtExit;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family ? family : ""));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (!match) {
        FcPatternDestroy(pattern);
        return false;
    }
    FcChar8* path = nullptr;
    bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (found) {
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
        FcChar8* matched = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched &&
            isFallback(pattern, family ? family : "", reinterpret_cast<const char*>(matched)))
            base::print("Warning: Font family '%s' is not installed; using '%s'\n", family ? family : "",
                        reinterpret_cast<const char*>(matched));
    }
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return found;
}

bool SystemFont::load(int size) {
    if (m_ranges.empty()) return false;
    std::string file;
    int index = 0;
    FT_Library library = freeType();
    FT_Face face = nullptr;
    if (!library || !findFace(m_face, file, index) || FT_New_Face(library, file.c_str(), index, &face) != 0) {
        base::print("Font fail\n");
        return false;
    }
    bool result = renderFace(face, size);
    FT_Done_Face(face);
    return result;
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
    bool result = renderFace(face, size);
    FT_Done_Face(face);
    return result;
}

} // namespace gui
