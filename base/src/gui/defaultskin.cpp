// The renderer's generated images and its default skin.

#include <gui/generatedimage.h>
#include <gui/renderer.h>
#include <gui/skin.h>

#include <base/texture.h>

namespace gui {

namespace {

// Adds amount to the three low bytes and keeps the top one. Each byte is clamped, so none carries
// into its neighbour: 0xFF804020 with 40 gives 0xFFA86848.
unsigned shade(unsigned colour, int amount) {
    unsigned out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        int c = static_cast<int>((colour >> shift) & 0xFF) + amount;
        c = c < 0 ? 0 : c > 255 ? 255 : c;
        out |= static_cast<unsigned>(c) << shift;
    }
    return out;
}

} // namespace

// Radius 0 still takes a one pixel border, so a cell is 2 + 2 * 1 = 4 pixels a side and the four
// states make an 8 x 8 image. The areas in createDefaultSkin depend on these numbers.
GeneratedImage defaultSkinImage(unsigned lineColour, unsigned backColour) {
    GeneratedImage g;
    g.mode = GeneratedImage::FOUR_STATES;
    g.radius = 0;
    g.lineWidth = 1;
    g.coreWidth = g.coreHeight = 2;
    g.states[0] = {lineColour, backColour};
    g.states[1] = {shade(lineColour, 40), backColour};
    g.states[2] = {shade(lineColour, -30), shade(backColour, -30)};
    g.states[3] = {shade(lineColour, -60), shade(backColour, -30)};
    return g;
}

int Renderer::generateImage(const char* name, const GeneratedImage& params) {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels = generateImagePixels(params, width, height);
    if (pixels.empty()) return -1;
    // A known name is refilled in place, so row numbers held elsewhere keep pointing at it.
    const int row = findImage(name);
    if (row >= 0) {
        updateImage(row, width, height, base::Texture::RGBA8, pixels.data());
        return row;
    }
    return addImage(name, width, height, base::Texture::RGBA8, pixels.data());
}

std::unique_ptr<Skin> Renderer::createDefaultSkin(unsigned lineColour, unsigned backColour) {
    const int image = generateImage("default", defaultSkinImage(lineColour, backColour));

    auto skin = std::make_unique<Skin>(0);
    skin->image = image;
    const uint16_t border[4] = {2, 2, 2, 2};
    // State i lies at column i & 1, row i >> 1, the order in which the generator lays out its
    // cells.
    const Rect areas[4] = {Rect(0, 0, 4, 4), Rect(4, 0, 4, 4), Rect(0, 4, 4, 4), Rect(4, 4, 4, 4)};
    for (int i = 0; i < 4; ++i) skin->setState(i, areas[i], border, 0xFFFFFFFF, 0xFFFFFFFF, Point(0, 0));
    return skin;
}

} // namespace gui
