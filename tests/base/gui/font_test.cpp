/*
 * Checks font measuring, UTF-8 decoding and the cutting of bitmap sheets into glyphs, using fonts
 * and sheets built in memory. HandLoader supplies the glyph widths, and fill() adds one size per
 * call to a font, which the size and text tests then query. The sheet tests draw a picture as rows
 * of characters, turn it into an image with sheetFrom() and collect the reported cells through
 * cut(). The missing-sheet test alone runs a bitmap loader's load(), and expects it to fail.
 */
#include <gui/font.h>

#include <base/image.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/capture.h"

using gui::Font;

namespace {

// Fills a font by hand: one entry of the given size and line height where every code of the
// ranges has width widthOf(code) and height lineHeight. No texture.
class HandLoader : public gui::FontLoader {
public:
    HandLoader(int lineHeight, int (*widthOf)(unsigned)) : m_lineHeight(lineHeight), m_widthOf(widthOf) {}
    using FontLoader::load;

protected:
    // The using declaration above keeps the public load(&font, size) visible, which this override
    // would otherwise hide. Ranges include their last code. The x of a glyph is simply its code, a
    // made-up position since there is no texture.
    bool load(int size) override {
        addSize(size, m_lineHeight);
        addGlyphRanges();
        for (const Range& r : m_ranges) {
            for (int c = r.first; c <= r.last; ++c) {
                setGlyph(static_cast<unsigned>(c),
                         Font::Glyph{c, 0, m_widthOf(static_cast<unsigned>(c)), m_lineHeight});
            }
        }
        return true;
    }

private:
    int m_lineHeight;
    int (*m_widthOf)(unsigned);
};

int tenPixels(unsigned) {
    return 10;
}
// Distinct widths let a sum tell which glyphs were counted: "abc" is 5 + 7 + 9 = 21. Other codes
// get 3, so a width of 0 in a test means that no glyph was found.
int byCode(unsigned code) {
    return code == 'a' ? 5 : code == 'b' ? 7 : code == 'c' ? 9 : code == 233 ? 11 : 3;
}

// Must return void for ASSERT_TRUE, and a failure there leaves only this function while the
// calling test runs on. Calls with different sizes on one font add up.
void fill(Font& font, int size, int lineHeight, int (*widthOf)(unsigned), int first = 32, int last = 255) {
    HandLoader loader(lineHeight, widthOf);
    loader.addRange(first, last);
    ASSERT_TRUE(loader.load(&font, size));
}

} // namespace

// Distance decides: 17 is 5 from 12 and 7 from 24, while 18 is 6 from both and goes to 12, which
// was added first. 10022 is 9998 from 24 and still matches.
TEST(Font, NearestSizeTiesToTheEarlierEntry) {
    Font font;
    EXPECT_EQ(font.getSizeEntry(12), nullptr);
    EXPECT_EQ(font.getNearestSize(12), 0);
    fill(font, 12, 14, tenPixels);
    fill(font, 24, 28, tenPixels);
    struct {
        int asked, picked;
    } cases[] = {{17, 12}, {18, 12}, {19, 24}, {1, 12}, {500, 24}, {10022, 24}};
    for (auto c : cases) EXPECT_EQ(font.getNearestSize(c.asked), c.picked) << c.asked;
    // 9999 or more away is never chosen.
    EXPECT_EQ(font.getSizeEntry(10023), nullptr);
    EXPECT_EQ(font.getLineHeight(10023), 0);
}

// Size 36 is 1.5 times the stored 24, so height 28 becomes 42 and width 10 becomes 15. A code
// without a glyph measures 0 in both directions, not the line height.
TEST(Font, LineHeightAndGlyphSizeScale) {
    Font font;
    fill(font, 24, 28, tenPixels);
    EXPECT_EQ(font.getLineHeight(36), 42);
    EXPECT_EQ(font.getLineHeight(24), 28);
    EXPECT_EQ(font.getGlyphSize('x', 36), Point(15, 42));
    EXPECT_EQ(font.getGlyphSize(10, 24), Point(0, 0)); // outside the ranges
}

// In the scaled check the factor is 1.5: 'a' becomes 7.5 and is cut to 7, then 7 + 10.5 = 17.5 is
// cut to 17. Cutting only the final sum would give 18.
TEST(Font, TextSizeCountsLinesAndCharacters) {
    Font font;
    EXPECT_EQ(font.getTextSize("abc", 10), Point(0, 0)); // no entries
    fill(font, 10, 12, byCode);
    // Length -1 measures up to the terminator, and 99 stops there too. Empty text is 0 by 0, yet
    // "abc" with length 0 keeps the height of one line.
    struct {
        const char* text;
        int length;
        Point size;
    } cases[] = {
        {"", -1, {0, 0}},           {"ab\nc", -1, {12, 24}},    // max(5 + 7, 9), two lines
        {"c\nab", -1, {12, 24}},    {"ab\n", -1, {12, 24}},     // a trailing line feed counts a further line
        {"\n\n", -1, {0, 36}},      {"abc", 0, {0, 12}},        // length 0: one line, no width
        {"abc", 2, {12, 12}},                                   // two characters
        {"abc", 99, {21, 12}},      {"\xC3\xA9", -1, {11, 12}}, // U+00E9 is code 233
        {"\x80", -1, {0, 12}},  // a lone continuation byte is code 0: no glyph
        {"a\xC3", -1, {5, 12}}, // cut by the terminator
        {"a\xE2\x82", -1, {5, 12}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(font.getTextSize(c.text, 10, c.length), c.size) << '"' << c.text << '"';
    // Scaled: widths accumulate truncated per glyph.
    EXPECT_EQ(font.getTextSize("ab", 15), Point(static_cast<int>(static_cast<int>(7.5f) + 10.5f), 18));
}

TEST(Font, DecodesUTF8) {
    // Literals are split where a hexadecimal digit follows an escape, which would otherwise
    // swallow it. In the last case 0xC3 gives 3 << 6 = 192 and 'A' (0x41) adds its low six bits,
    // 1, hence 0xC1.
    struct {
        const char* text;
        std::vector<unsigned> codes;
    } cases[] = {
        {"A", {65}},
        {"\xC3\xA9", {233}},
        {"\xE2\x82\xAC", {0x20AC}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\x80"
         "A",
         {0, 65}},
        {"\xFF\xF8"
         "b",
         {0, 0, 98}},
        {"\xC3", {0}}, // stops at the terminator
        {"\xF0\x9F\x98", {0}},
        {"\xC3"
         "A",
         {0xC1}}, // continuation bytes are not checked
    };
    for (const auto& c : cases) {
        // decode() advances p itself. Each call has to consume at least one byte or the loop never
        // ends, and a truncated sequence has to leave p on the terminator, not beyond it.
        std::vector<unsigned> got;
        const char* p = c.text;
        while (*p) got.push_back(Font::decode(p));
        EXPECT_EQ(got, c.codes) << '"' << c.text << '"';
        EXPECT_EQ(*p, 0);
    }
}

// The codes 'd' (100) and 200 lie in the gap between the ranges. byCode would give them 3, so
// width 0 shows that the lookup returns an empty glyph, not a neighbour's.
TEST(Font, GlyphsOfSeveralRanges) {
    Font font;
    HandLoader loader(10, byCode);
    loader.addRange(97, 99);
    loader.addRange(233, 233);
    loader.addRange(5, 1); // empty, ignored
    EXPECT_EQ(loader.getCharacterCount(), 4);
    ASSERT_TRUE(loader.load(&font, 10));
    const Font::SizeEntry* e = font.getSizeEntry(10);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(font.getGlyph(e, 'b').width, 7);
    EXPECT_EQ(font.getGlyph(e, 233).width, 11);
    EXPECT_EQ(font.getGlyph(e, 'd').width, 0);
    EXPECT_EQ(font.getGlyph(e, 200).width, 0);
    EXPECT_EQ(font.getGlyph(nullptr, 'a').width, 0);
}

// Bitmap sheets

namespace {

// A sheet from rows of characters: '#' separator, letters are cells of their own colour.
base::Image sheetFrom(const std::vector<std::string>& rows, int channels) {
    // The first row sets the width; a shorter row further down would make rows[y][x] read out of
    // bounds.
    const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const char c = rows[y][x];
            // The value goes into every channel, alpha included, so with four channels an 'a'
            // pixel has alpha 97.
            const unsigned char v = c == '#' ? 255 : static_cast<unsigned char>(c);
            for (int k = 0; k < channels; ++k) px[(static_cast<size_t>(y) * w + x) * channels + k] = v;
        }
    }
    return base::Image(w, h, channels, px.data());
}

struct Cut {
    unsigned code;
    int x, y, width, height;
    bool operator==(const Cut& o) const {
        return code == o.code && x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

std::vector<Cut> cut(const base::Image& sheet, const char* characters,
                     std::vector<unsigned char>* rgba = nullptr) {
    std::vector<Cut> out;
    auto pixels = gui::BitmapFont::cutSheet(sheet, characters, [&](unsigned code, const Font::Glyph& g) {
        out.push_back({code, g.x, g.y, g.width, g.height});
    });
    if (rgba) *rgba = pixels;
    return out;
}

// The cells start at (1, 1), (4, 1), (8, 1) and (1, 4). The run of separators after the last one
// must not yield further cells.
const std::vector<std::string> fourCells = {
    "##########", "#aa#bbb#c#", "#aa#bbb#c#", "##########", "#dddd#####", "##########",
};

} // namespace

// Without a character string the codes count up from 32, left to right and then down, whatever the
// channel count.
TEST(BitmapFont, CellsFramedBySeparators) {
    const std::vector<Cut> expected = {
        {32, 1, 1, 2, 2}, {33, 4, 1, 3, 2}, {34, 8, 1, 1, 2}, {35, 1, 4, 4, 1}};
    for (int channels : {1, 2, 3, 4})
        EXPECT_EQ(cut(sheetFrom(fourCells, channels), nullptr), expected) << channels;
}

TEST(BitmapFont, CharacterStringEndsTheScan) {
    const std::vector<Cut> got = cut(sheetFrom(fourCells, 4), "xyz");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].code, 'x');
    EXPECT_EQ(got[2].code, 'z');
    // Multi-byte characters name one cell each.
    const std::vector<Cut> utf8 = cut(sheetFrom(fourCells, 4), "\xC3\xA9Q");
    ASSERT_EQ(utf8.size(), 2u);
    EXPECT_EQ(utf8[0].code, 233u);
    EXPECT_EQ(utf8[1].code, 'Q');
}

// No separator closes the cell on the right or below, so the image edge does: 5 - 1 = 4 wide, 3 -
// 1 = 2 high.
TEST(BitmapFont, CellsRunningToTheEdgeStopThere) {
    const std::vector<std::string> open = {
        "#####",
        "#aaaa",
        "#aaaa",
    };
    EXPECT_EQ(cut(sheetFrom(open, 3), nullptr), (std::vector<Cut>{{32, 1, 1, 4, 2}}));
}

TEST(BitmapFont, GreySheetsExpandToRGBAWithSeparatorsReplaced) {
    std::vector<unsigned char> rgba;
    const base::Image sheet = sheetFrom(fourCells, 1);
    cut(sheet, nullptr, &rgba);
    ASSERT_EQ(rgba.size(), static_cast<size_t>(10 * 6 * 4));
    // The separator (255) becomes the first cell's colour 'a', opaque.
    const unsigned char* corner = &rgba[0];
    EXPECT_EQ(corner[0], 'a');
    EXPECT_EQ(corner[3], 255);
    const unsigned char* b = &rgba[(1 * 10 + 4) * 4];
    EXPECT_EQ(b[0], 'b');
    EXPECT_EQ(b[1], 'b');
    EXPECT_EQ(b[2], 'b');
    EXPECT_EQ(b[3], 255);
}

TEST(BitmapFont, MissingSheetFails) {
    Font font;
    gui::BitmapFont loader("no/such/sheet.png");
    // Capturing has to start before load(), or the message would be missed.
    test::captureOutput();
    EXPECT_FALSE(loader.load(&font, 12));
    const std::string out = test::capturedOutput();
    EXPECT_NE(out.find("Failed to load bitmap font 'no/such/sheet.png'\n"), std::string::npos) << out;
    EXPECT_EQ(font.getSizes().size(), 0u);
}
