/*
 * Loads fonts from installed faces, font files and bitmap sheets into real GL textures, then
 * checks their layout, their pixels and the text drawn with them. Most tests call loadFace(),
 * which runs a SystemFont loader over a Font, and then either read the atlas back with
 * readTexture() or draw through the fixture's renderer and read the target with at(). Later tests
 * cover what happens to textures once their font or renderer has ended, and the limits on glyph
 * counts and sizes. A glyph of width 0 stands for a code the font does not have.
 */
#include "gui_gl.h"
#include "support/capture.h"

#include <gui/font.h>
#include <gui/skin.h>

#include <base/image.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using gui::Font;

namespace {

struct TextureImage {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // Pixels run row by row with four bytes each and alpha last, so pixel (2, 1) of a 64-wide
    // texture has its alpha at (64 + 2) * 4 + 3 = 267. There is no bounds check: x and y must lie
    // inside the texture.
    int alpha(int x, int y) const { return rgba[(static_cast<size_t>(y) * width + x) * 4 + 3]; }
};

// Asks GL for the size instead of the font, so a test can compare the two. Leaves the texture
// bound to GL_TEXTURE_2D. Four bytes a pixel make each row a multiple of four, so the default pack
// alignment adds no padding.
TextureImage readTexture(unsigned texture) {
    TextureImage t;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.height);
    t.rgba.resize(static_cast<size_t>(t.width) * t.height * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.rgba.data());
    return t;
}

// The loader lives only for this call, while the result stays in the font. Calling it again on the
// same font with another size adds an entry beside the first.
bool loadFace(Font& font, const char* face, int size, int first = 32, int last = 126) {
    gui::SystemFont loader(face);
    loader.addRange(first, last);
    return loader.load(&font, size);
}

// Sum of alpha inside a glyph's cell.
long coverage(const TextureImage& t, const Font::Glyph& g) {
    long sum = 0;
    // The bounds are half open: the column at x + width and the row at y + height belong to
    // whatever lies next to the cell.
    for (int y = g.y; y < g.y + g.height; ++y) {
        for (int x = g.x; x < g.x + g.width; ++x) sum += t.alpha(x, y);
    }
    return sum;
}

} // namespace

using FontGL = GuiGL;

TEST_F(FontGL, HelveticaTextureSizes) {
    struct {
        int size, side;
    } cases[] = {{24, 256}, {40, 512}};
    for (auto c : cases) {
        Font font;
        ASSERT_TRUE(loadFace(font, "helvetica", c.size));
        EXPECT_NE(font.texture, 0u);
        EXPECT_EQ(font.textureWidth, c.side) << c.size;
        EXPECT_EQ(font.textureHeight, c.side) << c.size;
        const TextureImage t = readTexture(font.texture);
        EXPECT_EQ(t.width, c.side);
        // Line height is ascent + descent, a little above the pixel size.
        const int line = font.getLineHeight(c.size);
        // For size 24 this allows a line of 25 to 35 pixels, for 40 one of 41 to 59.
        EXPECT_GT(line, c.size);
        EXPECT_LT(line, c.size * 3 / 2);
        // Every glyph lies inside the texture, in rows of the line height.
        const Font::SizeEntry* e = font.getSizeEntry(c.size);
        for (unsigned code = 32; code <= 126; ++code) {
            const Font::Glyph& g = font.getGlyph(e, code);
            EXPECT_GT(g.width, 0) << code;
            EXPECT_EQ(g.height, line);
            // Rows start at multiples of the line height, with no gap between them.
            EXPECT_EQ(g.y % line, 0);
            EXPECT_LE(g.x + g.width, t.width);
            EXPECT_LE(g.y + g.height, t.height);
        }
        // White everywhere, coverage in alpha.
        EXPECT_EQ(t.rgba[0], 255);
        EXPECT_GT(coverage(t, font.getGlyph(e, 'M')), 0);
        // The space has a width, as the loop above requires, but no ink.
        EXPECT_EQ(coverage(t, font.getGlyph(e, ' ')), 0);
    }
}

TEST_F(FontGL, AFaceLoadedAgainGivesTheSameAtlas) {
    // Glyphs are rendered once per face and size and kept: a second load, after other sizes
    // and ranges, must lay out and fill its atlas exactly as the first did.
    Font first, other, again;
    ASSERT_TRUE(loadFace(first, "helvetica", 24));
    // The loads in between use a neighbouring size with an overlapping range, then the same size
    // with other codes. Kept glyphs that were told apart by size alone or by code alone would show
    // up as a different atlas in the last load.
    ASSERT_TRUE(loadFace(other, "helvetica", 23, 0x20, 0x17F));
    ASSERT_TRUE(loadFace(other, "helvetica", 24, 0x100, 0x17F));
    ASSERT_TRUE(loadFace(again, "helvetica", 24));
    const TextureImage a = readTexture(first.texture), b = readTexture(again.texture);
    EXPECT_EQ(a.width, b.width);
    // Equal bytes cover the rendering and the packing together; the loop below then checks that
    // the glyph table agrees as well.
    EXPECT_TRUE(a.rgba == b.rgba);
    for (unsigned code = 32; code <= 126; ++code) {
        const Font::Glyph& g = first.getGlyph(first.getSizeEntry(24), code);
        const Font::Glyph& h = again.getGlyph(again.getSizeEntry(24), code);
        EXPECT_EQ(g.x, h.x) << code;
        EXPECT_EQ(g.y, h.y) << code;
        EXPECT_EQ(g.width, h.width) << code;
    }
}

TEST_F(FontGL, GlyphCoverageStaysInItsCell) {
    Font font;
    ASSERT_TRUE(loadFace(font, "helvetica", 24, 'A', 'A'));
    EXPECT_EQ(font.textureWidth, 64); // one 24-pixel cell, doubled to hold its line of 34
    const Font::Glyph& a = font.getGlyph(font.getSizeEntry(24), 'A');
    // Stops here if the glyph is missing or tiny, since the sums below would then say little.
    ASSERT_GT(a.width, 10);
    const TextureImage t = readTexture(font.texture);
    long inside = 0, outside = 0;
    for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
            const bool in = x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height;
            (in ? inside : outside) += t.alpha(x, y);
        }
    }
    // The inside must hold as much alpha as forty fully opaque pixels, 10200 in all. The outside
    // sum has to be exactly 0, since even a faint spill would show beside a neighbouring glyph.
    EXPECT_GT(inside, 255 * 40);
    EXPECT_EQ(outside, 0);
}

TEST_F(FontGL, RowsNeverPassTheTextureBottom) {
    // A hundred wide glyphs of 24 pixels: 256 would take ten rows of about 27 pixels.
    Font font;
    gui::SystemFont loader("helvetica");
    // Each call adds one more glyph although the code repeats, which gives a hundred equal cells.
    // Ten rows of 27 pixels need 270, more than 256, so the side has to double.
    for (int i = 0; i < 100; ++i) loader.addRange('W', 'W');
    ASSERT_TRUE(loader.load(&font, 24));
    EXPECT_EQ(font.textureWidth, 512);
}

TEST_F(FontGL, EachSizeHasItsOwnTexture) {
    Font font;
    ASSERT_TRUE(loadFace(font, "helvetica", 12));
    const unsigned first = font.texture;
    ASSERT_TRUE(loadFace(font, "helvetica", 40));
    // The font's own texture fields stay with the first size loaded; later sizes are reached
    // through getSizeEntry().
    EXPECT_EQ(font.texture, first);
    EXPECT_EQ(font.textureWidth, 128);
    const Font::SizeEntry* big = font.getSizeEntry(40);
    ASSERT_NE(big, nullptr);
    EXPECT_NE(big->texture, first);
    EXPECT_EQ(big->textureWidth, 512);
    EXPECT_EQ(font.getSizeEntry(12)->texture, first);
    // Drawing at 40 samples the big texture: the glyph shows solid.
    frame([&](gui::Renderer& r) { r.drawText(Point(0, 0), &font, 40, 0xFFFFFFFFu, "I"); });
    const Font::Glyph& g = font.getGlyph(big, 'I');
    int lit = 0;
    // Samples the row through the middle of the letter, where its stem crosses. At least three
    // bright pixels are needed, which a thin or misplaced sample of the 12-pixel atlas would not
    // give.
    for (int x = 0; x < g.width; ++x) lit += at(x, g.height / 2)[0] > 200;
    EXPECT_GE(lit, 3);
}

TEST_F(FontGL, CodesAboveByteRangeAreCodePoints) {
    Font font;
    gui::SystemFont loader("helvetica");
    loader.addRange(0xAC, 0xAC);     // not sign
    loader.addRange(0x20AC, 0x20AC); // euro sign
    ASSERT_TRUE(loader.load(&font, 24));
    const Font::SizeEntry* e = font.getSizeEntry(24);
    const TextureImage t = readTexture(font.texture);
    // 0xAC is the low byte of 0x20AC. A lookup that cut codes to a byte would return the same
    // glyph for both, and the two sums would be equal.
    const long notSign = coverage(t, font.getGlyph(e, 0xAC)), euro = coverage(t, font.getGlyph(e, 0x20AC));
    EXPECT_GT(euro, 0);
    EXPECT_NE(euro, notSign);
    // The string is the UTF-8 form of U+20AC. Its size must be that of one glyph, not of three
    // characters, one for each byte.
    EXPECT_EQ(font.getTextSize("\xE2\x82\xAC", 24),
              Point(font.getGlyph(e, 0x20AC).width, font.getLineHeight(24)));
}

TEST_F(FontGL, TextShowsItsColourOnItsGlyphs) {
    Font font;
    ASSERT_TRUE(loadFace(font, "helvetica", 24));
    Point end;
    frame([&](gui::Renderer& r) { end = r.drawText(Point(4, 4), &font, 24, 0xFFFF0000u, "AB"); });
    const Font::SizeEntry* e = font.getSizeEntry(24);
    // The returned point is where the next glyph would go: x moves on by both widths, and y stays
    // because there is no line feed.
    EXPECT_EQ(end, Point(4 + font.getGlyph(e, 'A').width + font.getGlyph(e, 'B').width, 4));
    int redPixels = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const RGBA p = at(x, y);
            // Green and blue stay 0 even on the soft glyph edges, because red is blended over a
            // black background and coverage changes only its strength.
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[2], 0);
            // Only pixels more than half lit count as text, and each of them must lie inside the
            // box from the start point to the returned end.
            if (p[0] > 128) {
                ++redPixels;
                EXPECT_GE(x, 4);
                EXPECT_LT(x, end.x);
                EXPECT_GE(y, 4);
                EXPECT_LT(y, 4 + font.getLineHeight(24));
            }
        }
    }
    EXPECT_GT(redPixels, 40);
}

TEST_F(FontGL, TextOutsideTheClipAndLineBreaks) {
    Font font;
    ASSERT_TRUE(loadFace(font, "helvetica", 12));
    const int line = font.getLineHeight(12);
    const int w = font.getTextSize("ab", 12).x;
    frame([&](gui::Renderer& r) {
        r.pushClip(Rect(0, 0, 10, 10));
        // Text wholly outside the clip still moves the position by its full width, so the result
        // does not depend on what is visible.
        EXPECT_EQ(r.drawText(Point(30, 30), &font, 12, 0xFFFFFFFFu, "ab"), Point(30 + w, 30));
        EXPECT_EQ(r.getLastFrameStats().vertices, 0);
        // Only line breaks: down by all but one line, nothing drawn.
        EXPECT_EQ(r.drawText(Point(2, 2), &font, 12, 0xFFFFFFFFu, "\n\n"), Point(2, 2 + 2 * line));
        // Drawing stops at the first line feed below the clip.
        EXPECT_EQ(r.drawText(Point(0, 0), &font, 12, 0xFFFFFFFFu, "a\nb\nc\nd"), Point(0, line));
        r.popClip();
    });
    // One quad is four vertices. The text at (30, 30), the bare line breaks and the lines after
    // "a" add none.
    EXPECT_EQ(renderer->getLastFrameStats().vertices, 4); // the "a"
}

TEST_F(FontGL, SkinTextAlignmentAndOffset) {
    Font font;
    ASSERT_TRUE(loadFace(font, "helvetica", 12));
    gui::Skin skin(1);
    gui::SkinState s;
    // The offset applies in every alignment case; each expected corner below lies 2 pixels right
    // of and below the plainly aligned one.
    s.textOffset = Point(1, 1);
    skin.setState(0, s);
    skin.font = &font;
    skin.fontSize = 12;
    const Point size = font.getTextSize("Hi", 12);
    struct {
        int alignment;
        Point corner;
    } cases[] = {
        {5, {10 + 2, 10 + 2}},
        {2 | 8, {10 + 40 - size.x + 2, 10 + 30 - size.y + 2}},
        {3 | 12, {10 + 20 - size.x / 2 + 2, 10 + 15 - size.y / 2 + 2}},
    };
    // The low two bits of the alignment place the text horizontally and the next two vertically: 5
    // is 1 | 4, left and top; 2 | 8 is right and bottom; 3 | 12 centres both ways.
    for (auto c : cases) {
        skin.alignment = c.alignment;
        // Calls begin() and flush() directly instead of frame(), because the batch has to be
        // looked at before the flush. The first vertex is the top left corner of the first glyph.
        renderer->begin(Point(W, H), Point(W, H));
        renderer->drawSkinTextInRect(Rect(10, 10, 40, 30), "Hi", 0, &skin, 0);
        const gui::Renderer::Batch* b = renderer->getFrameBatch(0);
        ASSERT_NE(b, nullptr);
        ASSERT_FALSE(b->vertices.empty());
        EXPECT_EQ(b->vertices[0].x, static_cast<float>(c.corner.x)) << c.alignment;
        EXPECT_EQ(b->vertices[0].y, static_cast<float>(c.corner.y)) << c.alignment;
        renderer->flush();
    }
    // A transparent text colour draws nothing and returns the position.
    gui::SkinState hidden;
    hidden.textColour = 0x00FFFFFFu;
    skin.setState(0, hidden);
    renderer->begin(Point(W, H), Point(W, H));
    // Unlike text that is merely clipped, transparent text does not advance: the position comes
    // back as it was given.
    EXPECT_EQ(renderer->drawSkinText(Point(3, 4), "Hi", -1, &skin, 0), Point(3, 4));
    renderer->flush();
    EXPECT_EQ(renderer->getLastFrameStats().draws, 0);
}

TEST_F(FontGL, BitmapSheets) {
    // Cells of 3 x 5 on a magenta frame; more cells than characters.
    const int cells = 5, w = 1 + cells * 4, h = 7;
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h, 0);
    // Cell i starts at x = 1 + 4 * i and is three columns wide. Columns 0, 4, 8 and so on up to
    // 20, and rows 0 and 6, keep the value 0 and form the separators.
    for (int i = 0; i < cells; ++i) {
        for (int y = 1; y < 6; ++y) {
            for (int x = 0; x < 3; ++x) grey[static_cast<size_t>(y) * w + 1 + i * 4 + x] = 200;
        }
    }
    // The process id keeps test runs that share a temporary directory from writing the same file.
    const std::string path = testing::TempDir() + "gui_sheet_" + std::to_string(getpid()) + ".png";
    ASSERT_EQ(base::Image(w, h, 1, grey.data()).savePNG(path.c_str()), 0);

    Font font;
    gui::BitmapFont loader(path.c_str(), "abc");
    ASSERT_TRUE(loader.load(&font, 10));
    const Font::SizeEntry* e = font.getSizeEntry(10);
    ASSERT_NE(e, nullptr);
    // The line height is the size asked for in load(), not the height of the cells, which is 5.
    EXPECT_EQ(e->lineHeight, 10);
    int glyphs = 0;
    // Codes without a glyph have width 0. Five cells but only three characters must give three
    // glyphs, so the spare cells are ignored.
    for (unsigned code = 32; code <= 126; ++code) glyphs += font.getGlyph(e, code).width > 0;
    EXPECT_EQ(glyphs, 3);
    // The third cell starts at 1 + 2 * 4 = 9.
    EXPECT_EQ(font.getGlyph(e, 'c').x, 9);
    EXPECT_EQ(font.getGlyph(e, 'c').height, 5);
    // The grey sheet was expanded to RGBA: separators take the cells' colour.
    const TextureImage t = readTexture(font.texture);
    ASSERT_EQ(t.width, w);
    EXPECT_EQ(t.rgba[0], 200);
    EXPECT_EQ(t.rgba[3], 255);
    // Drawn at twice the sheet's size.
    frame([&](gui::Renderer& r) { r.drawText(Point(0, 0), &font, 20, 0xFFFFFFFFu, "ab"); });
    // At size 20 a cell of 3 x 5 becomes 6 x 10, so "ab" covers x from 0 to 11 and y from 0 to 9.
    // Pixel (11, 9) is its last one, and (13, 9) lies past the end.
    EXPECT_EQ(at(1, 1)[0], 200);
    EXPECT_EQ(at(11, 9)[0], 200);
    EXPECT_EQ(at(13, 9)[0], 0);
    remove(path.c_str());
}

TEST_F(FontGL, FontFiles) {
    std::string file;
    int index = -1;
    ASSERT_TRUE(gui::SystemFont::findFace("helvetica", file, index));
    Font font;
    gui::FreeTypeFont loader(file.c_str());
    loader.addRange(32, 126);
    ASSERT_TRUE(loader.load(&font, 24));
    EXPECT_EQ(font.textureWidth, 256);
    Font installed;
    ASSERT_TRUE(loadFace(installed, "helvetica", 24));
    // Loading the face by path and by name must measure alike, since both end in the same file.
    EXPECT_EQ(font.getTextSize("Hello", 24), installed.getTextSize("Hello", 24));

    Font missing;
    gui::FreeTypeFont none("no/such/font.ttf");
    none.addRange(32, 126);
    test::captureOutput();
    EXPECT_FALSE(none.load(&missing, 24));
    EXPECT_EQ(test::capturedOutput(), "Error: Failed to load font 'no/such/font.ttf'\n");
    // A failed load leaves the font as it was, with no texture and no size entry, so the same
    // object can serve for the second failure below.
    EXPECT_EQ(missing.texture, 0u);
    EXPECT_TRUE(missing.getSizes().empty());

    // A file that is not a font.
    const std::string junk = testing::TempDir() + "gui_junk_" + std::to_string(getpid()) + ".ttf";
    FILE* f = fopen(junk.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // This file exists and can be opened, so the failure comes from its contents and not from the
    // path.
    fputs("not a font", f);
    fclose(f);
    gui::FreeTypeFont bad(junk.c_str());
    bad.addRange(32, 126);
    test::captureOutput();
    EXPECT_FALSE(bad.load(&missing, 24));
    EXPECT_EQ(test::capturedOutput().rfind("Error: ", 0), 0u);
    remove(junk.c_str());
}

TEST_F(FontGL, NoRangesNoFont) {
    Font font;
    gui::SystemFont loader("helvetica");
    // With no range added there is nothing to render, so load() returns false and makes no
    // texture.
    EXPECT_FALSE(loader.load(&font, 24));
    EXPECT_EQ(font.texture, 0u);
    // The convenience constructor loads 32 to 126.
    Font direct("helvetica", 16);
    EXPECT_NE(direct.texture, 0u);
    EXPECT_GT(direct.getTextSize("x", 16).x, 0);
}

TEST_F(FontGL, RawTextureNamesAbove65535AreRejected) {
    Font font;
    ASSERT_TRUE(loadFace(font, "helvetica", 12));
    font.texture = 70000; // a name the image encoding cannot carry
    // The name is held in two places, the font and its size entry, and both are changed so that
    // the draw meets it whichever one it reads.
    const_cast<Font::SizeEntry*>(font.getSizeEntry(12))->texture = 70000;
    renderer->begin(Point(W, H), Point(W, H));
    // The death test runs the draw in a child process. The frame begun in this process is still
    // open afterwards, so it is flushed below.
    EXPECT_DEATH(renderer->drawText(Point(0, 0), &font, 12, 0xFFFFFFFFu, "a"), "texture name");
    renderer->flush();
}

TEST_F(FontGL, EndedFontsAndRenderersHandTheirTexturesOnWithinABound) {
    // An ended font's pages go to the next font of the same page size, refilled whole.
    unsigned sizes[2] = {0, 0};
    TextureImage before[2];
    {
        Font font;
        ASSERT_TRUE(loadFace(font, "helvetica", 12));
        ASSERT_TRUE(loadFace(font, "helvetica", 20));
        for (int i = 0; i < 2; ++i) {
            sizes[i] = font.getSizes()[i].texture;
            before[i] = readTexture(sizes[i]);
        }
        // Pages are matched by size, so the rest of the test means something only if the two sizes
        // use different ones.
        ASSERT_NE(before[0].width, before[1].width);
    }
    {
        Font other; // another range at 20: the same page size, other glyphs
        ASSERT_TRUE(loadFace(other, "helvetica", 20, 0x100, 0x17F));
        EXPECT_EQ(other.texture, sizes[1]);
    }
    {
        Font again;
        // Loads the sizes in the opposite order. If pages were handed on by order instead of by
        // page size, the two names would be swapped.
        ASSERT_TRUE(loadFace(again, "helvetica", 20));
        ASSERT_TRUE(loadFace(again, "helvetica", 12));
        EXPECT_EQ(again.getSizes()[0].texture, sizes[1]);
        EXPECT_EQ(again.getSizes()[1].texture, sizes[0]);
        // The font before this one had put other glyphs into this page, so equal bytes show that
        // nothing of them is left.
        EXPECT_TRUE(readTexture(sizes[1]).rgba == before[1].rgba);
        EXPECT_TRUE(readTexture(sizes[0]).rgba == before[0].rgba);
    }

    // A renderer's atlas page goes to the next renderer, cleared to what a new page holds.
    const unsigned char red[4] = {255, 0, 0, 255};
    renderer->addImage("red", 1, 1, base::Texture::RGBA8, red);
    const unsigned page = renderer->getAtlasPage(0)->texture;
    // The old renderer must end before the new one is made, or its page would still be in use and
    // could not be handed on.
    renderer.reset();
    renderer = std::make_unique<gui::Renderer>();
    EXPECT_EQ(renderer->getAtlasPage(0)->texture, page);
    const TextureImage cleared = readTexture(page);
    // Starts at byte 4, past the single pixel of "blank" at (0, 0). The red pixel added above
    // would show up right after it.
    for (size_t i = 4; i < cleared.rgba.size(); ++i) ASSERT_EQ(cleared.rgba[i], 0) << i;
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cleared.rgba[static_cast<size_t>(c)], 255); // "blank"

    // What stays is bounded: 32 pages, and two of the largest.
    std::vector<unsigned> names;
    {
        std::vector<std::unique_ptr<Font>> many;
        // The forty fonts are alive together, so none can take over another's page. They all end
        // when the block closes, and only then does the bound of 32 apply.
        for (int i = 0; i < 40; ++i) {
            many.push_back(std::make_unique<Font>());
            ASSERT_TRUE(loadFace(*many.back(), "helvetica", 12));
            names.push_back(many.back()->texture);
        }
    }
    int kept = 0;
    // glIsTexture() is false for a deleted name, so this counts the pages that outlived their
    // fonts.
    for (unsigned name : names) kept += glIsTexture(name) ? 1 : 0;
    EXPECT_EQ(kept, 32);
    names.clear();
    {
        std::vector<std::unique_ptr<Font>> large;
        for (int i = 0; i < 3; ++i) {
            large.push_back(std::make_unique<Font>());
            ASSERT_TRUE(loadFace(*large.back(), "helvetica", 600, 'A', 'A' + 30));
            ASSERT_EQ(large.back()->textureWidth, 4096);
            names.push_back(large.back()->texture);
        }
    }
    // Three of the largest pages came back and two may stay; the one that goes is the first
    // font's.
    EXPECT_FALSE(glIsTexture(names[0]));
    EXPECT_TRUE(glIsTexture(names[1]));
    EXPECT_TRUE(glIsTexture(names[2]));
}

TEST_F(FontGL, GlyphCountsAndSizesAreBounded) {
    // Ranges of every code point, 2,000 times over, counted in 64 bits and cut at the cap.
    gui::SystemFont many("helvetica");
    test::captureOutput();
    // Each range holds 1,114,112 codes, so 2000 of them make 2,228,224,000, more than a 32-bit int
    // can hold. The message is expected once, although the calls go on long after the cap is
    // reached.
    for (int i = 0; i < 2000; ++i) many.addRange(0, 0x10FFFF);
    EXPECT_EQ(test::capturedOutput(), "Error: Font asks for more than 65536 glyphs; the rest are left out\n");
    EXPECT_EQ(many.getCharacterCount(), gui::FontLoader::MAX_GLYPHS);
    // No size is rendered above what the largest atlas holds, nor at 0 or below.
    for (int size : {0, -5, gui::FontLoader::MAX_SIZE + 1, 20000}) {
        Font font;
        EXPECT_FALSE(loadFace(font, "helvetica", size)) << size;
        EXPECT_TRUE(font.getSizes().empty()) << size;
    }
    // Large glyphs stop once the atlas is full; those that fit keep their cells.
    Font large;
    ASSERT_TRUE(loadFace(large, "helvetica", 600));
    EXPECT_EQ(large.textureWidth, 4096);
    const Font::Glyph& a = large.getGlyph(large.getSizeEntry(600), 'A');
    EXPECT_GT(a.width, 0);
    EXPECT_LE(a.x + a.width, 4096);
    // '~' is the last code of the range, so it is among those left out when the atlas is full. The
    // load still returns true, and the missing glyph shows only by its width of 0.
    EXPECT_EQ(large.getGlyph(large.getSizeEntry(600), '~').width, 0);
}

TEST_F(FontGL, AFamilyOnlySubstitutedPrintsAWarning) {
    std::string file;
    int index = -1;
    struct Case {
        const char* family;
        bool warns;
    };
    for (const Case& c : {Case{"helvetica", false}, Case{"sans", false}, Case{"DejaVu Sans", false},
                          Case{"nosuchfamilyatall", true}}) {
        test::captureOutput();
        // A face is found even for the unknown family, by substitution; the cases differ only in
        // the warning.
        EXPECT_TRUE(gui::SystemFont::findFace(c.family, file, index)) << c.family;
        const std::string out = test::capturedOutput();
        // True only if the output starts with the warning for this very family. The substitute's
        // name is left open, as it depends on the fonts installed.
        EXPECT_EQ(out.rfind(std::string("Warning: Font family '") + c.family + "' is not installed; using '",
                            0) == 0,
                  c.warns)
            << c.family << ": " << out;
    }
}
