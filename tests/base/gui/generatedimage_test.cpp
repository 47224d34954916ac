/*
 * Checks the pixels generated for skins and control glyphs, and the lookup rules of the icon list.
 * For masks, generate() runs the generator and picture() turns each pixel into one character, so a
 * wrong shape can be read directly from the failure text. Tests of exact colours index the RGBA
 * bytes themselves, after asserting the image size that the index depends on.
 */
#include <gui/generatedimage.h>
#include <gui/iconlist.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/capture.h"

using gui::GeneratedImage;

namespace {

// Colours are packed as alpha, red, green, blue from the top byte down: LINE is opaque blue, BACK
// is green with alpha 0x80. The differing alphas let a mask show that alpha is carried over too.
constexpr unsigned LINE = 0xFF0000FFu, BACK = 0x8000FF00u;

// All four sides of the setup are symmetric: one style for the corners, one core size for both
// directions and the same two colours in each state. Tests then change just the fields they are
// about.
GeneratedImage skinParams(int radius, int style, int core, int line) {
    GeneratedImage g;
    g.mode = GeneratedImage::ONE_STATE;
    g.radius = radius;
    for (int& c : g.corner) c = style;
    g.lineWidth = line;
    g.coreWidth = g.coreHeight = core;
    for (auto& s : g.states) s = {LINE, BACK};
    return g;
}

// Rows of a region: '#' line colour, 'o' back colour, '.' transparent, '?' anything else.
std::vector<std::string> picture(const std::vector<unsigned char>& px, int width, int x0, int y0, int w,
                                 int h) {
    std::vector<std::string> rows;
    for (int y = y0; y < y0 + h; ++y) {
        std::string row;
        for (int x = x0; x < x0 + w; ++x) {
            const unsigned char* p = &px[(static_cast<size_t>(y) * width + x) * 4];
            // The bytes lie in memory as red, green, blue, alpha, so they are reordered to compare
            // with the packed constants.
            const unsigned c = static_cast<unsigned>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
            // Opaque white becomes 'W', the colour of the glyph sheet. A blended or otherwise
            // unexpected colour shows up as '?' and fails the comparison.
            row += c == 0 ? '.' : c == LINE ? '#' : c == BACK ? 'o' : c == 0xFFFFFFFFu ? 'W' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// An image without pixels gives no rows, which also keeps picture() from indexing an empty vector.
// The size is handed out in either case.
std::vector<std::string> generate(const GeneratedImage& g, int* w = nullptr, int* h = nullptr) {
    int width = 0, height = 0;
    const std::vector<unsigned char> px = gui::generateImagePixels(g, width, height);
    if (w) *w = width;
    if (h) *h = height;
    return px.empty() ? std::vector<std::string>{} : picture(px, width, 0, 0, width, height);
}

} // namespace

// The side is twice the radius plus the core, so radius 4 and core 2 give 10. At radius 0 the
// frame still needs its line: 1 + 2 + 1 = 4.
TEST(GeneratedImage, SkinMasks) {
    struct {
        const char* name;
        GeneratedImage params;
        std::vector<std::string> mask;
    } cases[] = {
        {"radius 0 square", skinParams(0, GeneratedImage::SQUARE, 2, 1), {"####", "#oo#", "#oo#", "####"}},
        {"radius 4 round",
         skinParams(4, GeneratedImage::ROUND, 2, 1),
         {"..######..", ".#oooooo#.", "#oooooooo#", "#oooooooo#", "#oooooooo#", "#oooooooo#", "#oooooooo#",
          "#oooooooo#", ".#oooooo#.", "..######.."}},
        {"radius 4 chamfer",
         skinParams(4, GeneratedImage::CHAMFER, 2, 1),
         {"....##....", "...#oo#...", "..#oooo#..", ".#oooooo#.", "#oooooooo#", "#oooooooo#", ".#oooooo#.",
          "..#oooo#..", "...#oo#...", "....##...."}},
        {"radius 3 square line 2",
         skinParams(3, GeneratedImage::SQUARE, 1, 2),
         {"#######", "#######", "##ooo##", "##ooo##", "##ooo##", "#######", "#######"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generate(c.params), c.mask) << c.name;
    }
}

// States fill rows of two, each cell 4 by 4 here, so state 2 starts at (0, 4) and its inside at
// (1, 5). Eight states keep the width of 8 and take four rows, 16 high.
TEST(GeneratedImage, StatesLaidOutInAGrid) {
    GeneratedImage g = skinParams(0, GeneratedImage::SQUARE, 2, 1);
    g.mode = GeneratedImage::FOUR_STATES;
    // State 1 gets colours of its own, otherwise a swapped or repeated cell would go unnoticed.
    g.states[1] = {0xFF111111u, 0xFF222222u};
    int w = 0, h = 0;
    std::vector<unsigned char> px = gui::generateImagePixels(g, w, h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    // State 1 sits right of state 0: its frame pixel at (4, 0), its inside at (5, 1).
    auto at = [&](int x, int y) {
        const unsigned char* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        return static_cast<unsigned>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(0, 0), LINE);
    EXPECT_EQ(at(4, 0), 0xFF111111u);
    EXPECT_EQ(at(5, 1), 0xFF222222u);
    EXPECT_EQ(at(1, 5), BACK); // state 2, below state 0
    g.mode = GeneratedImage::EIGHT_STATES;
    gui::generateImagePixels(g, w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 16);
}

// Radius is the cell side in this mode: three columns and two rows of 16 give 48 by 32.
TEST(GeneratedImage, GlyphSheet) {
    GeneratedImage g;
    g.mode = GeneratedImage::GLYPHS;
    g.radius = 16;
    int w = 0, h = 0;
    const std::vector<std::string> sheet = generate(g, &w, &h);
    ASSERT_EQ(w, 48);
    ASSERT_EQ(h, 32);
    // Lists the rows of a cell, counted from its own top, that contain a white pixel.
    auto rowsWith = [&](int x0, int y0) {
        std::vector<int> rows;
        for (int y = 0; y < 16; ++y) {
            if (sheet[y0 + y].substr(x0, 16).find('W') != std::string::npos) rows.push_back(y);
        }
        return rows;
    };
    // The up arrow grows from 1 pixel in row 7 to 11 pixels in row 12; the down arrow mirrors this
    // with its tip in row 9.
    EXPECT_EQ(rowsWith(0, 0), (std::vector<int>{7, 8, 9, 10, 11, 12})); // up: widening downwards
    EXPECT_EQ(sheet[7].substr(0, 16), "........W.......");
    EXPECT_EQ(sheet[12].substr(0, 16), "...WWWWWWWWWWW..");
    EXPECT_EQ(sheet[4].substr(16, 16), "...WWWWWWWWWWW.."); // down: rows 9 up to 4
    EXPECT_EQ(sheet[9].substr(16, 16), "........W.......");
    EXPECT_EQ(sheet[3].substr(32, 16), "............W..."); // left: columns 7 to 12 of cell 2
    EXPECT_EQ(sheet[8].substr(32, 16), ".......WWWWWW...");
    // From here on the cells are in the second row, so sheet row 24 is row 8 of the cell, its
    // centre line.
    EXPECT_EQ(sheet[19].substr(0, 16), "....W..........."); // right: columns 9 down to 4 of cell 3
    EXPECT_EQ(sheet[24].substr(0, 16), "....WWWWWW......");
    // The disc of cell 4 (radius 5): centre (16 + 8, 16 + 8), a row of 11 through it.
    EXPECT_EQ(sheet[24].substr(16, 16), "...WWWWWWWWWWW..");
    // Centre 8 minus radius 5 puts the top of the disc in cell row 3, sheet row 19; the row above
    // must be blank.
    EXPECT_EQ(sheet[19].substr(16, 16), "......WWWWW.....");
    EXPECT_EQ(sheet[18].substr(16, 16), "................");
    // The cross of cell 5: arms of five pixels including the centre.
    EXPECT_EQ(sheet[24].substr(32, 16), "........W.......");
    // Four steps from the centre at 8 the arms reach columns 4 and 12, and one row further out
    // nothing is drawn.
    EXPECT_EQ(sheet[20].substr(32, 16), "....W.......W...");
    EXPECT_EQ(sheet[19].substr(32, 16), "................");
}

// An unknown mode or a too small glyph cell gives no pixels and no error line. Sizes that cannot
// be made do report one: radius 2 with core -10 comes to 4 - 10 = -6.
TEST(GeneratedImage, NothingForBadParameters) {
    GeneratedImage g = skinParams(2, GeneratedImage::ROUND, 2, 1);
    struct {
        int mode, radius, core;
        bool error;
    } cases[] = {{4, 2, 2, false},  {-1, 2, 2, false},  {3, 3, 2, false},
                 {0, 2, -10, true}, {1, 5000, 2, true}, {3, 1 << 30, 0, true}};
    for (auto c : cases) {
        g.mode = c.mode;
        g.radius = c.radius;
        g.coreWidth = g.coreHeight = c.core;
        test::captureOutput();
        EXPECT_TRUE(generate(g).empty()) << c.mode << " " << c.radius;
        const std::string out = test::capturedOutput();
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the output begins with the prefix.
        EXPECT_EQ(out.rfind("Error: ", 0) == 0, c.error) << out;
    }
}

TEST(GeneratedImage, OpenOutlineFillsOnlyItsCell) {
    // A core of 0 leaves the square outline open between the corners; the fill must stay in the
    // cell, whatever it covers.
    for (int core : {0, -1, -3}) {
        // With one state the cell is the whole image, so a fill leaving it would leave the pixel
        // buffer. Negative cores shrink the cell below the two corners: core -3 gives a side of 5.
        GeneratedImage g = skinParams(4, GeneratedImage::ROUND, core, 1);
        int w = 0, h = 0;
        const std::vector<std::string> mask = generate(g, &w, &h);
        EXPECT_EQ(w, 8 + core);
        EXPECT_EQ(static_cast<int>(mask.size()), h);
    }
}

TEST(GeneratedImage, DefaultSkinShades) {
    const GeneratedImage g = gui::defaultSkinImage(0xFF808080u, 0xFF202020u);
    int w = 0, h = 0;
    const std::vector<unsigned char> px = gui::generateImagePixels(g, w, h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    auto pixel = [&](int x, int y) { return &px[(static_cast<size_t>(y) * w + x) * 4]; };
    struct {
        const char* what;
        int x, y, channel;
    } cases[] = {
        {"normal line", 0, 0, 128},   {"normal back", 1, 1, 32},  {"highlight line", 4, 0, 168},
        {"highlight back", 5, 1, 32}, {"pressed line", 0, 4, 98}, {"pressed back", 1, 5, 2},
        {"disabled line", 4, 4, 68},  {"disabled back", 5, 5, 2},
    };
    for (auto c : cases) {
        const unsigned char* p = pixel(c.x, c.y);
        EXPECT_EQ(p[0], c.channel) << c.what;
        EXPECT_EQ(p[1], c.channel) << c.what;
        EXPECT_EQ(p[2], c.channel) << c.what;
        EXPECT_EQ(p[3], 255) << c.what;
    }
    // Shades stop at 0 and 255.
    const GeneratedImage bright = gui::defaultSkinImage(0xFFF0F0F0u, 0x80101010u);
    // 0xF0 + 40 = 280 stops at 255, and 0x10 - 30 = -14 stops at 0. Alpha is left as given, here
    // 0x80.
    EXPECT_EQ(bright.states[1].line, 0xFFFFFFFFu);
    EXPECT_EQ(bright.states[2].back, 0x80000000u);
}

// Names match in full, so "pag" does not find "page". A bad index throws in getRect, gives null in
// getEntry and does nothing in setRect and remove.
TEST(IconList, NamesAndRectangles) {
    gui::IconList list;
    EXPECT_EQ(list.find("folder"), -1);
    EXPECT_EQ(list.add("folder", Rect(0, 0, 16, 16)), 0);
    EXPECT_EQ(list.add("page", Rect(16, 0, 16, 16)), 1);
    EXPECT_EQ(list.find("page"), 1);
    EXPECT_EQ(list.find("pag"), -1);
    EXPECT_EQ(list.getRect(1).x, 16);
    EXPECT_THROW(list.getRect(2), std::out_of_range);
    EXPECT_THROW(list.getRect(-1), std::out_of_range);
    EXPECT_EQ(list.getEntry(2), nullptr);
    list.setRect(5, Rect(1, 1, 1, 1)); // ignored
    list.remove(7);                    // ignored
    EXPECT_EQ(list.getCount(), 2);
    // Removing an entry moves the later ones down, so indices kept from add() no longer fit.
    list.remove(0);
    EXPECT_EQ(list.find("page"), 0);
}

// Only the stored name is cut, to 63 characters; find() compares the name as passed. An entry
// added under a longer name is therefore not found by that same name.
TEST(IconList, LongNamesAreCut) {
    gui::IconList list;
    const std::string name(100, 'x');
    list.add(name.c_str(), Rect(0, 0, 1, 1));
    EXPECT_EQ(std::string(list.getEntry(0)->name), name.substr(0, 63));
    EXPECT_EQ(list.find(name.substr(0, 63).c_str()), 0);
    EXPECT_EQ(list.find(name.c_str()), -1);
}
