#pragma once

// Skin images rasterised from a few numbers (corner radius and styles, line width, core size,
// colours per state), and a sheet of six small white glyphs.

#include <vector>

namespace gui {

struct GeneratedImage {
    enum Mode { ONE_STATE, FOUR_STATES, EIGHT_STATES, GLYPHS };
    enum Corner { SQUARE, ROUND, CHAMFER };

    int mode = ONE_STATE;
    int radius = 0;               // corner radius; the cell size of the glyph sheet
    int corner[4] = {0, 0, 0, 0}; // top-left, top-right, bottom-left, bottom-right
    struct {
        unsigned line = 0, back = 0; // 0xAARRGGBB
    } states[8];
    int reserved = 0;
    int lineWidth = 0;
    int coreWidth = 0, coreHeight = 0;
};

// RGBA pixels of the image the parameters describe, with its size; empty (size 0 x 0) when
// they describe nothing: a mode outside 0-3, a glyph cell below 4, or a cell that is empty or
// larger than 4096 pixels (which also prints an error).
std::vector<unsigned char> generateImagePixels(const GeneratedImage& params, int& width, int& height);

// The parameters of the default skin's image: four 4 x 4 states, the highlight's line 40
// lighter, the pressed and disabled ones darker.
GeneratedImage defaultSkinImage(unsigned lineColour, unsigned backColour);

} // namespace gui
