/*
 * Draws through gui::Renderer into the fixture's 64 x 64 target and checks the pixels read back,
 * the image table, and the number of draws and vertices a frame needs. Images either share an
 * atlas page or have a texture of their own, and much of the batching depends on which. Draw calls
 * between begin() and flush() collect in batches; the statistics are read after the flush. Further
 * tests cover clips and transforms, the GL state a flush leaves behind, the pools kept between
 * frames, and coordinates at the ends of the int range.
 */
#include "gui_gl.h"

#include <gui/font.h>
#include <gui/generatedimage.h>
#include <gui/iconlist.h>
#include <gui/skin.h>

#include <vector>

using gui::Renderer;

namespace {

// Colours are given as 0xAARRGGBB, while pixels read back come as red, green, blue, alpha: RED is
// 0xFFFF0000 here and {255, 0, 0, 255} below.
constexpr unsigned RED = 0xFFFF0000u, GREEN = 0xFF00FF00u, BLUE = 0xFF0000FFu, WHITE = 0xFFFFFFFFu;
// The background has alpha 0 because the fixture clears the target to all zeros.
const RGBA black{0, 0, 0, 0}, red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};

// Pixels of 0xAARRGGBB colours as RGBA bytes.
std::vector<unsigned char> pixels(const std::vector<unsigned>& colours) {
    std::vector<unsigned char> out;
    for (unsigned c : colours) {
        // Shifts the channels out in RGBA order, whatever the machine's byte order: 0xFFFF0000
        // gives 255, 0, 0, 255.
        out.push_back(static_cast<unsigned char>(c >> 16));
        out.push_back(static_cast<unsigned char>(c >> 8));
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(static_cast<unsigned char>(c >> 24));
    }
    return out;
}

// A solid image of one colour.
int solidImage(Renderer& r, const char* name, int w, int h, unsigned colour, int format = 4) {
    std::vector<unsigned char> px = pixels(std::vector<unsigned>(static_cast<size_t>(w) * h, colour));
    if (format == 3) {
        std::vector<unsigned char> rgb;
        // Copies the first three bytes of each pixel and drops the alpha.
        for (size_t i = 0; i < px.size(); i += 4) rgb.insert(rgb.end(), px.begin() + i, px.begin() + i + 3);
        px = rgb;
    }
    return r.addImage(name, w, h, format, px.data());
}

} // namespace

using RendererGL = GuiGL;

TEST_F(RendererGL, BlankIsTheFirstAtlasImage) {
    const Renderer::Image* blank = renderer->getImage(0);
    ASSERT_NE(blank, nullptr);
    EXPECT_STREQ(renderer->getImageName(0), "blank");
    EXPECT_EQ(renderer->findImage("blank"), 0);
    // The top bit of a location marks an image in the atlas; images with a texture of their own
    // have it clear, as the next test checks.
    EXPECT_EQ(blank->location, 0x80000000u);
    ASSERT_EQ(renderer->getAtlasPage(0)->placements.size(), 1u);
    EXPECT_EQ(renderer->getAtlasPage(0)->width, 256);
    EXPECT_EQ(renderer->getAtlasPage(0)->placements[0].x, 0);
    EXPECT_EQ(renderer->getAtlasPage(0)->placements[0].y, 0);
    frame([](Renderer& r) { r.drawRect(Rect(8, 8, 16, 16), RED); });
    EXPECT_EQ(at(8, 8), red);
    EXPECT_EQ(at(23, 23), red);
    // Rectangles are half open: 8 plus 16 is 24, so 23 is the last pixel covered.
    EXPECT_EQ(at(24, 24), black);
    EXPECT_EQ(at(7, 8), black);
}

TEST_F(RendererGL, ImageTable) {
    const int a = solidImage(*renderer, "a", 8, 8, RED);
    const int b = solidImage(*renderer, "b", 8, 8, BLUE);
    const int big = solidImage(*renderer, "big", 300, 10, RED);
    const int rgb = solidImage(*renderer, "rgb", 4, 4, BLUE, 3);
    const auto& placed = renderer->getAtlasPage(0)->placements;
    // The count is "blank", "a" and "b". "big" is wider than the 256-pixel page and "rgb" has
    // three channels, so both get their own textures.
    ASSERT_EQ(placed.size(), 3u);
    // Right of blank, then right of the first.
    EXPECT_EQ(placed[1].x, 1);
    EXPECT_EQ(placed[1].y, 0);
    EXPECT_EQ(placed[2].x, 9);
    EXPECT_EQ(placed[2].y, 0);
    // The offset is the placement's x over the page width.
    EXPECT_FLOAT_EQ(renderer->getImage(b)->uOffset, 9.0f / 256);
    for (int own : {big, rgb}) {
        EXPECT_EQ(renderer->getImage(own)->location & 0x80000000u, 0u);
        EXPECT_NE(renderer->getImage(own)->location, 0u);
    }
    EXPECT_EQ(renderer->getImageSize(big), Point(300, 10));
    EXPECT_EQ(renderer->getImageSize(99), Point(0, 0));
    EXPECT_STREQ(renderer->getImageName(99), "");
    EXPECT_EQ(renderer->findImage("nothing"), -1);
    // Indices are handed out in order: "blank" is 0 and the four images above are 1 to 4, so this
    // one is 5. An image without a name can still be found by passing null.
    EXPECT_EQ(renderer->createImage(nullptr, 4, 4, 0), 5);
    EXPECT_EQ(renderer->findImage(nullptr), 5);
    EXPECT_EQ(renderer->loadImage("no/such/image.png"), -1);

    // Growing an atlas image past the page gives it a texture of its own; shrinking puts it back.
    std::vector<unsigned char> wide = pixels(std::vector<unsigned>(260 * 2, GREEN));
    EXPECT_TRUE(renderer->updateImage(a, 260, 2, 4, wide.data()));
    EXPECT_EQ(renderer->getImage(a)->location & 0x80000000u, 0u);
    // Leaving the page removes the placement, from three down to two; the image keeps its index.
    EXPECT_EQ(renderer->getAtlasPage(0)->placements.size(), 2u);
    EXPECT_FALSE(renderer->updateImage(-1, 1, 1, 4, wide.data()));
    EXPECT_FALSE(renderer->setImageSize(42, 1, 1, 0));
    // Only the first four pixels of the buffer are read here, all of them green.
    EXPECT_TRUE(renderer->updateImage(big, 2, 2, 4, wide.data())); // own texture respecified
    EXPECT_EQ(renderer->getImageSize(big), Point(2, 2));
    frame([&](Renderer& r) {
        r.drawImage(a, Rect(0, 0, 32, 32));
        r.drawImage(big, Rect(32, 0, 32, 32));
    });
    EXPECT_EQ(at(10, 10), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(at(40, 10), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(RendererGL, NinePatchNarrowerThanItsBorders) {
    // Left border 10 red, middle 10 green, right border 30 blue.
    std::vector<unsigned> row(50, BLUE);
    // Columns 0 to 9 are red, 10 to 19 green, and the other 30 keep their blue.
    for (int x = 0; x < 20; ++x) row[x] = x < 10 ? RED : GREEN;
    std::vector<unsigned> all;
    for (int y = 0; y < 4; ++y) all.insert(all.end(), row.begin(), row.end());
    std::vector<unsigned char> px = pixels(all);
    const int image = renderer->addImage("patch", 50, 4, 4, px.data());
    // The first value is the left border and the third the right one. The zeros leave no top or
    // bottom border.
    const uint16_t borders[4] = {10, 0, 30, 0};
    frame([&](Renderer& r) {
        // The borders need 10 + 30 = 40 pixels but get 20, so both shrink by half, to 5 and 15,
        // and nothing is left for the middle. At 60 wide they keep their size and the middle
        // stretches from 10 to 20.
        r.drawNinePatch(Rect(0, 0, 20, 8), image, Rect(0, 0, 50, 4), borders, WHITE);
        r.drawNinePatch(Rect(0, 20, 60, 8), image, Rect(0, 0, 50, 4), borders, WHITE);
    });
    // Shrunk: left 5, right 15.
    EXPECT_EQ(at(0, 4), red);
    EXPECT_EQ(at(4, 4), red);
    EXPECT_EQ(at(5, 4), blue);
    EXPECT_EQ(at(19, 4), blue);
    EXPECT_EQ(at(20, 4), black);
    // Wide enough: 10 red, 20 stretched green, 30 blue.
    EXPECT_EQ(at(9, 24), red);
    EXPECT_EQ(at(20, 24), (RGBA{0, 255, 0, 255}));
    EXPECT_EQ(at(31, 24), blue);
}

TEST_F(RendererGL, SkinsDrawTheirStateAndTint) {
    std::unique_ptr<gui::Skin> skin = renderer->createDefaultSkin(0xFF808080u, 0xFF202020u);
    ASSERT_EQ(skin->getStateCount(), 4);
    ASSERT_EQ(renderer->getImageSize(skin->image), Point(8, 8));
    frame([&](Renderer& r) {
        // The states and tints are drawn side by side so that one frame can compare them. The last
        // two calls, with a width of 0 and with no skin, must leave their area black.
        r.drawSkin(skin.get(), Rect(0, 0, 16, 16), WHITE, 0);
        r.drawSkin(skin.get(), Rect(20, 0, 16, 16), WHITE, 5); // highlight: 5 & 3
        r.drawSkin(skin.get(), Rect(40, 0, 16, 16), 0xFFFF0000u, 0);
        r.drawSkin(skin.get(), Rect(0, 40, 0, 16), WHITE, 0); // nothing
        r.drawSkin(nullptr, Rect(0, 40, 16, 16), WHITE, 0);
    });
    EXPECT_EQ(at(0, 0), (RGBA{128, 128, 128, 255}));
    EXPECT_EQ(at(8, 8), (RGBA{32, 32, 32, 255}));
    // The edge given as 0x80, or 128, is 40 lighter in state 1.
    EXPECT_EQ(at(20, 0), (RGBA{168, 168, 168, 255}));
    // The tint multiplies each channel: red keeps the fill's 32, while green and blue become 0.
    EXPECT_EQ(at(48, 8), (RGBA{32, 0, 0, 255}));
    EXPECT_EQ(at(8, 48), black);
    // A second generation of the same name replaces its row.
    const int again = renderer->generateImage("default", gui::defaultSkinImage(RED, BLUE));
    // The index must stay the same, since the skin made earlier still refers to it.
    EXPECT_EQ(again, skin->image);
    gui::GeneratedImage nothing;
    nothing.mode = 7;
    EXPECT_EQ(renderer->generateImage("x", nothing), -1);
}

TEST_F(RendererGL, Clipping) {
    frame([](Renderer& r) {
        r.pushClip(Rect(10, 10, 20, 20));
        r.drawRect(Rect(0, 0, 64, 64), WHITE);
        r.pushClip(Rect(25, 25, 20, 20)); // intersected with the outer clip: (25, 25) to (30, 30)
        r.drawRect(Rect(0, 0, 64, 64), RED);
        r.popClip();
        r.popClip();
        // Drawn after both clips are popped, and outside both of them, so it shows that popping
        // brings back the whole target.
        r.drawRect(Rect(40, 40, 4, 4), BLUE);
    });
    EXPECT_EQ(at(9, 15), black);
    EXPECT_EQ(at(10, 10), white);
    // Inside the outer clip but one row above the inner one, so the later red must not reach it.
    EXPECT_EQ(at(29, 24), white);
    EXPECT_EQ(at(25, 25), red);
    EXPECT_EQ(at(29, 29), red);
    EXPECT_EQ(at(30, 29), black);
    EXPECT_EQ(at(41, 41), blue);
}

TEST_F(RendererGL, ClippingUnderATransform) {
    frame([](Renderer& r) {
        // A GUI point lands at (2x + 20, 2y + 10). The clip's far corner (5, 5) therefore becomes
        // (30, 20), and the rectangle, much larger than the clip, shows only between those
        // corners.
        r.transform.tx = 20;
        r.transform.ty = 10;
        r.transform.a = r.transform.d = 2;
        r.pushClip(Rect(0, 0, 5, 5)); // screen (20, 10) to (30, 20)
        r.drawRect(Rect(-10, -10, 100, 100), WHITE);
        r.popClip();
    });
    EXPECT_EQ(at(20, 10), white);
    EXPECT_EQ(at(29, 19), white);
    EXPECT_EQ(at(30, 19), black);
    EXPECT_EQ(at(19, 10), black);
}

TEST_F(RendererGL, Gradients) {
    frame([](Renderer& r) {
        r.drawGradient(0, Rect(0, 0, 32, 32), RED, BLUE, true);
        r.drawGradient(0, Rect(32, 0, 32, 32), RED, BLUE, false);
        r.drawGradient(99, Rect(0, 32, 32, 32), RED, BLUE, false); // not an image: nothing
        r.drawImage(-3, Rect(0, 32, 32, 32));
        r.drawImage(99, Rect(0, 32, 32, 32));
    });
    const RGBA top = at(16, 0), bottom = at(16, 31), left = at(32, 16), right = at(63, 16);
    // Pixels are sampled at their centres, so the first of 32 rows lies 1/64 of the way along and
    // its red is about 251, not 255. The limits of 240 and 15 leave room for that.
    EXPECT_GT(top[0], 240);
    EXPECT_LT(top[2], 15);
    EXPECT_GT(bottom[2], 240);
    EXPECT_LT(bottom[0], 15);
    EXPECT_GT(left[0], 240);
    EXPECT_GT(right[2], 240);
    EXPECT_EQ(at(16, 40), black);
    EXPECT_EQ(renderer->getLastFrameStats().draws, 1);
    // Two quads in one draw: the three calls with an invalid image add neither a draw nor a
    // vertex.
    EXPECT_EQ(renderer->getLastFrameStats().vertices, 8);
}

TEST_F(RendererGL, RotatedImagesAndIcons) {
    gui::IconList icons;
    std::vector<unsigned> sheet(4 * 2, RED);
    // The sheet is four pixels wide, so indices 4 to 7 are its second row.
    for (int i = 4; i < 8; ++i) sheet[i] = BLUE; // row 1 blue
    std::vector<unsigned char> px = pixels(sheet);
    icons.setImage(renderer->addImage("icons", 4, 2, 4, px.data()));
    icons.add("red", Rect(0, 0, 4, 1));
    icons.add("blue", Rect(0, 1, 4, 1));
    frame([&](Renderer& r) {
        r.drawIcon(&icons, 1, Rect(0, 0, 16, 16), 0, WHITE);
        r.drawIcon(&icons, 2, Rect(20, 0, 16, 16), 0, WHITE); // no such icon
        r.drawIcon(nullptr, 0, Rect(20, 0, 16, 16), 0, WHITE);
        // A quarter turn of a tall thin bar makes it lie across.
        r.drawImage(0, Rect(40, 20, 4, 20), 3.14159265f / 2, 0xFF0000, 1);
    });
    EXPECT_EQ(at(8, 8), blue);
    EXPECT_EQ(at(28, 8), black);
    // The bar of 4 x 20 at (40, 20) turns about its centre (42, 30). It then covers x from 32 to
    // 52 and y from 28 to 32, which takes in (34, 30) and leaves (42, 22) dark.
    EXPECT_EQ(at(42, 30), red);   // centre
    EXPECT_EQ(at(34, 30), red);   // left of the unturned bar
    EXPECT_EQ(at(42, 22), black); // top of the unturned bar
}

TEST_F(RendererGL, LinesAndPolygons) {
    const Point strip1[] = {{2, 2}, {20, 2}};
    const Point strip2[] = {{2, 40}, {20, 40}};
    const Point triangle[] = {{30, 10}, {60, 10}, {30, 40}};
    frame([&](Renderer& r) {
        r.drawLines(2, strip1, 1, Point(0, 0), WHITE);
        r.drawLines(2, strip2, 1, Point(0, 0), WHITE);
        r.drawPolygon(3, triangle, Point(0, 0), RED);
        r.drawPolygon(2, triangle, Point(0, 20), BLUE); // too few points
    });
    // The strips make one draw and the triangle the other. A polygon of two points adds nothing.
    EXPECT_EQ(renderer->getLastFrameStats().draws, 2); // the two strips share a batch
    EXPECT_EQ(at(10, 2), white);
    EXPECT_EQ(at(10, 40), white);
    // The segment joining the strips, from (20, 2) to (2, 40), is invisible.
    EXPECT_EQ(at(11, 21), black);
    // The slanted edge is the line x + y = 70: (35, 15) gives 50 and lies inside, (58, 38) gives
    // 96 and lies outside.
    EXPECT_EQ(at(35, 15), red);
    EXPECT_EQ(at(58, 38), black);
}

TEST_F(RendererGL, Batching) {
    std::unique_ptr<gui::Skin> skin = renderer->createDefaultSkin(0xFF808080u, 0xFF202020u);
    // Too wide for the atlas page, so it has its own texture; the next image gets one because of
    // its three channels.
    const int own = solidImage(*renderer, "own", 300, 4, RED);
    const int rgb = solidImage(*renderer, "rgb", 4, 4, RED, 3);
    gui::Font font;
    gui::SystemFont loader("helvetica");
    loader.addRange(32, 126);
    ASSERT_TRUE(loader.load(&font, 12));

    struct Case {
        const char* name;
        std::function<void(Renderer&)> draw;
        int draws;
    } cases[] = {
        {"nothing", [](Renderer&) {}, 0},
        {"two skins of one page",
         [&](Renderer& r) {
             r.drawSkin(skin.get(), Rect(0, 0, 20, 20), WHITE, 0);
             r.drawSkin(skin.get(), Rect(30, 0, 20, 20), WHITE, 1);
         },
         1},
        {"text between them, not overlapping",
         [&](Renderer& r) {
             r.drawSkin(skin.get(), Rect(0, 0, 20, 20), WHITE, 0);
             // Text uses the font's texture and needs its own batch. It does not touch the second
             // skin, so that skin can still join the first batch without changing the picture.
             r.drawText(Point(0, 30), &font, 12, WHITE, "Hi");
             r.drawSkin(skin.get(), Rect(30, 0, 20, 20), WHITE, 1);
         },
         2},
        {"text between them overlapping the second",
         [&](Renderer& r) {
             r.drawSkin(skin.get(), Rect(0, 0, 20, 20), WHITE, 0);
             // Now the text lies where the second skin goes. Joining the first batch would put
             // that skin under the text, so it has to start a third.
             r.drawText(Point(30, 2), &font, 12, WHITE, "Hi");
             r.drawSkin(skin.get(), Rect(30, 0, 20, 20), WHITE, 1);
         },
         3},
        {"clip inside the first draw's scissor",
         [&](Renderer& r) {
             r.drawRect(Rect(0, 0, 64, 64), WHITE);
             r.pushClip(Rect(10, 10, 20, 20));
             // The rectangle lies wholly inside the clip, so the clip would cut nothing and the
             // draw can share the batch of the unclipped one.
             r.drawRect(Rect(12, 12, 4, 4), RED);
             r.popClip();
         },
         1},
        {"clipped draw spilling out of the clip",
         [&](Renderer& r) {
             r.drawRect(Rect(0, 0, 64, 64), WHITE);
             r.pushClip(Rect(10, 10, 20, 20));
             // This one reaches past the clip and needs the scissor, which the first draw must not
             // have.
             r.drawRect(Rect(0, 0, 64, 64), RED);
             r.popClip();
         },
         2},
        {"draw outside the clip",
         [&](Renderer& r) {
             r.pushClip(Rect(10, 10, 20, 20));
             r.drawRect(Rect(40, 40, 4, 4), RED);
             r.popClip();
         },
         0},
        {"own textures",
         [&](Renderer& r) {
             r.drawRect(Rect(0, 0, 8, 8), WHITE);
             r.drawImage(own, Rect(10, 0, 8, 8));
             r.drawImage(rgb, Rect(20, 0, 8, 8));
             // The atlas, "own" and "rgb" make three draws. This last rectangle overlaps nothing
             // drawn since the first, so it goes back into that batch.
             r.drawRect(Rect(30, 0, 8, 8), WHITE);
         },
         3},
        {"transparent colours add nothing",
         [&](Renderer& r) {
             r.drawRect(Rect(0, 0, 8, 8), 0x00FFFFFFu);
             r.drawText(Point(0, 0), &font, 12, 0x00FFFFFFu, "Hi");
         },
         0},
        {"lines of two widths",
         [&](Renderer& r) {
             const Point p[] = {{0, 0}, {10, 10}};
             r.drawLines(2, p, 1, Point(0, 0), WHITE);
             r.drawLines(2, p, 3, Point(20, 0), WHITE);
             // Each width needs a draw of its own, but this line has the first one's width and
             // joins it, past the wider line between them.
             r.drawLines(2, p, 1, Point(40, 0), WHITE);
         },
         2},
    };
    // The target is not cleared between cases; only the draw counts matter here.
    for (const Case& c : cases) EXPECT_EQ(drawsOf(c.draw), c.draws) << c.name;
    EXPECT_EQ(takeGLErrors(), "");
}

TEST_F(RendererGL, FullBatchesAreNotReused) {
    // 65500 / 4 + 1 is 16376 rectangles, or 65504 vertices. The batch takes rectangles until it
    // has passed 65500, so the ten extra ones open a second batch, though texture and clip are the
    // same.
    const int perBatch = 65500 / 4 + 1; // the first batch passes 65500 vertices here
    frame([&](Renderer& r) {
        for (int i = 0; i < perBatch + 10; ++i) r.drawRect(Rect(i % 64, 0, 1, 1), WHITE);
    });
    EXPECT_EQ(renderer->getLastFrameStats().draws, 2);
    EXPECT_EQ(renderer->getLastFrameStats().vertices, (perBatch + 10) * 4);
    EXPECT_EQ(at(5, 0), white);
}

TEST_F(RendererGL, EmptyFlushTouchesNoGLState) {
    frame([](Renderer& r) { r.drawRect(Rect(0, 0, 8, 8), WHITE); }); // draw calls exist now
    // Sets the opposite of what a drawing flush leaves behind, so any state touched by an empty
    // flush shows up.
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    glUseProgram(0);
    glLineWidth(2);
    // Two ways to have nothing to draw: no calls at all, and a rectangle wholly outside the GUI,
    // which ends at -12 on both axes.
    for (auto draw :
         {std::function<void(Renderer&)>([](Renderer&) {}),
          std::function<void(Renderer&)>([](Renderer& r) { r.drawRect(Rect(-20, -20, 8, 8), RED); })}) {
        frame(draw);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0);
        GLfloat width = 0;
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_EQ(width, 2);
    }
    glLineWidth(1);
    glDisable(GL_DEPTH_TEST);
    // An empty frame does not clear the target either.
    EXPECT_EQ(at(4, 4), white); // left from the first frame
}

TEST_F(RendererGL, FlushRestoresTheEngineState) {
    frame([](Renderer& r) {
        const Point p[] = {{0, 0}, {10, 10}};
        r.drawLines(2, p, 3, Point(0, 0), WHITE);
    });
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    // The line was drawn at width 3, so the width has to be set back after the draw.
    EXPECT_EQ(width, 1);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    // A flush leaves culling on; the fixture turns it off when the test ends.
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_TRUE(depthWrites);
}

TEST_F(RendererGL, ViewportScalesTheGUI) {
    // A 32 x 32 GUI on the 64 x 64 target.
    renderer->begin(Point(32, 32), Point(W, H));
    // The GUI is scaled by 64 / 32 = 2, and the clip must scale with it: 16 units are 32 pixels.
    // The coordinates passed to at() below are pixels of the target, not GUI units.
    renderer->pushClip(Rect(0, 0, 16, 16));
    renderer->drawRect(Rect(0, 0, 32, 32), WHITE);
    renderer->popClip();
    renderer->flush();
    EXPECT_EQ(at(31, 31), white);
    EXPECT_EQ(at(32, 31), black);
}

TEST_F(RendererGL, ReferenceCounted) {
    // Made with plain new because release() deletes the object with the last reference. A new
    // renderer starts at 0 references, so two addRef() calls and one release() leave 1.
    Renderer* shared = new Renderer();
    shared->addRef();
    shared->addRef();
    EXPECT_EQ(shared->release(), 1);
    EXPECT_EQ(shared->getRefCount(), 1);
    EXPECT_EQ(shared->release(), 0); // deleted; ASan checks the rest
}

TEST_F(RendererGL, SpareDrawCallsGoAfterAFewIdleFrames) {
    const int own = solidImage(*renderer, "own", 300, 4, RED);
    // Overlapping draws of two textures in turn: one draw call each.
    frame([&](Renderer& r) {
        // All the rectangles share one place and alternate between two textures. Joining an
        // earlier batch would change which one ends on top, so none can be merged.
        for (int i = 0; i < 20000; ++i) r.drawImage(i % 2 ? own : 0, Rect(0, 0, 4, 4));
    });
    EXPECT_EQ(renderer->getLastFrameStats().draws, 20000);
    EXPECT_GE(renderer->getDrawCallPoolSize(), 20000u);
    size_t pool = 0, batches = 0;
    for (int f = 0; f < 6; ++f) {
        frame([&](Renderer& r) {
            r.drawRect(Rect(0, 0, 8, 8), BLUE);
            r.drawImage(own, Rect(2, 2, 2, 2));
        });
        // Taken after the first small frame, to show that the pool is not cut down at once.
        if (f == 0) pool = renderer->getDrawCallPoolSize();
        batches = renderer->getBatchPoolSize();
    }
    // Kept for a few frames, in case the large one comes back, then freed.
    EXPECT_GE(pool, 20000u);
    // Each small frame needs two draws, so two draw calls and two batches are all that may remain
    // after six of them.
    EXPECT_LE(renderer->getDrawCallPoolSize(), 2u);
    EXPECT_LE(batches, 2u);
    // What is left still draws.
    EXPECT_EQ(at(1, 1), blue);
    EXPECT_EQ(at(2, 2), red);
}

TEST_F(RendererGL, ScreenRectanglesNearTheIntRangeStayDefined) {
    // Written as -M - 1 because 2147483648 does not fit an int, so its negative cannot be written
    // directly.
    const int M = 2147483647, m = -M - 1;
    struct Case {
        gui::Transform t;
        Rect r;
    };
    gui::Transform scaled;
    scaled.a = scaled.d = 1000;
    gui::Transform turned;
    // A quarter turn, which swaps the axes, with a shift far beyond what an int can hold.
    turned.a = turned.d = 0;
    turned.b = 1;
    turned.c = -1;
    turned.tx = 1e30f;
    // Here x + width would be 4294967294 in the first case, past the int range even without a
    // transform. The scaled cases leave the range by multiplication.
    for (const Case& c : {Case{gui::Transform(), Rect(M, m, M, M)}, Case{scaled, Rect(m, m, M, M)},
                          Case{turned, Rect(M, M, M, M)}, Case{scaled, Rect(M, 0, 1, 1)}}) {
        renderer->transform = c.t;
        const Rect s = renderer->toScreen(c.r);
        // Converting a float outside the int range is undefined in C++, so the result has to be
        // limited first. A negative size would be the sign of a wrapped edge.
        EXPECT_GE(s.width, 0);
        EXPECT_GE(s.height, 0);
        frame([&](Renderer& r) {
            r.transform = c.t;
            r.pushClip(c.r);
            r.drawRect(c.r, RED);
            r.popClip();
            r.transform = gui::Transform();
        });
    }
    renderer->transform = gui::Transform();
}
