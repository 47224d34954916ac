#pragma once

// The font loaders that render outline faces through FreeType: installed faces found by
// fontconfig, and outline font files.

#include <gui/font.h>

#include <string>

struct FT_FaceRec_;

namespace gui {

// Renders a FreeType face into the atlas: pixel size = size, line height = ascent + descent,
// a square power-of-two texture, rows by integer advance, white with coverage in alpha.
class OutlineFontLoader : public FontLoader {
protected:
    // Key names the face for the process-wide cache of rendered glyphs (its file and index);
    // empty for a face not to be cached.
    bool renderFace(FT_FaceRec_* face, int size, const std::string& key);
};

// An installed typeface, found by name through fontconfig.
class SystemFont : public OutlineFontLoader {
public:
    explicit SystemFont(const char* face);
    using FontLoader::load;

    // The font file and face index fontconfig picks for a family name; false when none.
    static bool findFace(const char* family, std::string& file, int& index);

protected:
    bool load(int size) override;

private:
    char m_face[33] = {};
};

// An outline font file (TrueType, OpenType, Type 1) read through FreeType.
class FreeTypeFont : public OutlineFontLoader {
public:
    explicit FreeTypeFont(const char* path);
    using FontLoader::load;

protected:
    bool load(int size) override;

private:
    char m_path[129] = {};
};

} // namespace gui
