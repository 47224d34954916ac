/*
 * Draws GUI images from a handful of parameters into RGBA bytes, without touching the renderer. A
 * skin is drawn once as a mask of outline and interior, which is then coloured for each state into
 * a grid of equal cells. The other kind of image is a sheet of six white symbols. Both paths
 * refuse sizes out of range by returning no pixels, and the entry point then reports a size of 0 x
 * 0.
 */
#include <gui/generatedimage.h>

#include <base/print.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace gui {

namespace {

// Limits one cell of a skin, whose full image can be two cells wide and four high, but the whole
// width of a glyph sheet.
constexpr int MAX_CELL = 4096;

// Mask values: UNSET stays transparent, INSIDE takes a state's back colour and LINE its line
// colour.
enum : unsigned char { UNSET, INSIDE, LINE };

// Four-connected fill of the cells equal to from, starting at (x, y), never leaving the area
// [0, w) x [0, h) of a grid with the given row stride.
template <typename Cell>
void floodFill(Cell* grid, int stride, int w, int h, int x, int y, Cell from, Cell to) {
    if (x < 0 || y < 0 || x >= w || y >= h || grid[y * stride + x] != from) return;
    std::vector<std::pair<int, int>> stack{{x, y}};
    // Cells are marked when pushed, so none is pushed twice. This needs from and to to differ, or
    // the fill would never end.
    grid[y * stride + x] = to;
    while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        const int nx[4] = {cx - 1, cx + 1, cx, cx};
        const int ny[4] = {cy, cy, cy - 1, cy + 1};
        for (int i = 0; i < 4; ++i) {
            if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h) continue;
            Cell& c = grid[ny[i] * stride + nx[i]];
            if (c != from) continue;
            c = to;
            stack.push_back({nx[i], ny[i]});
        }
    }
}

// Also true, with the message, for a side below 1.
bool cellTooLarge(int w, int h) {
    if (w >= 1 && h >= 1 && w <= MAX_CELL && h <= MAX_CELL) return false;
    base::print("Error: generated image cell %d x %d is not 1 to %d pixels\n", w, h, MAX_CELL);
    return true;
}

// Takes 0xAARRGGBB and writes R, G, B, A: 0x80FF4020 becomes FF 40 20 80.
void putColour(unsigned char* out, unsigned colour) {
    out[0] = static_cast<unsigned char>(colour >> 16);
    out[1] = static_cast<unsigned char>(colour >> 8);
    out[2] = static_cast<unsigned char>(colour);
    out[3] = static_cast<unsigned char>(colour >> 24);
}

// Builds the mask in a fixed order: corners, pinholes, straight edges, then the fill, which needs
// a closed outline. Border and line are at least one pixel, and the line is never thicker than the
// border. Radius 8 with a core of 4 gives a cell 20 pixels wide.
std::vector<unsigned char> skinImage(const GeneratedImage& p, int& width, int& height) {
    const long R = std::max(p.radius, 1);
    const long T = std::max(std::min(p.lineWidth, p.radius), 1);
    const long wide = p.coreWidth + 2 * R, high = p.coreHeight + 2 * R;
    // Clamping before the narrowing keeps an oversized value oversized, where a plain cast could
    // wrap it into range.
    if (cellTooLarge(static_cast<int>(std::clamp(wide, -1L, MAX_CELL + 1L)),
                     static_cast<int>(std::clamp(high, -1L, MAX_CELL + 1L))))
        return {};
    const int W = static_cast<int>(wide), H = static_cast<int>(high);
    const int r = static_cast<int>(R), t = static_cast<int>(T);
    std::vector<unsigned char> mask(static_cast<size_t>(W) * H, UNSET);

    for (int c = 0; c < 4; ++c) {
        const bool right = c == 1 || c == 3, bottom = c >= 2;
        // Corners 0 to 3 are top left, top right, bottom left and bottom right. The shapes below
        // are written for the top left only, and put mirrors them: in a cell 20 wide, (0, 0)
        // becomes (19, 0) for corner 1.
        auto put = [&](int x, int y) {
            if (right) x = W - 1 - x;
            if (bottom) y = H - 1 - y;
            if (x >= 0 && y >= 0 && x < W && y < H) mask[static_cast<size_t>(y) * W + x] = LINE;
        };
        switch (p.corner[c]) {
        case GeneratedImage::SQUARE:
            // The loop starts at 1, so the corner pixel is set here; with r = 1 it is the whole
            // corner.
            put(0, 0);
            for (int j = 1; j < r; ++j) {
                for (int k = 0; k < t; ++k) {
                    put(j, k);
                    put(k, j);
                }
            }
            break;
        case GeneratedImage::CHAMFER:
            // Each j moves the diagonal one pixel inward. For r = 3 the first one is (0, 3), (1,
            // 2), (2, 1) and the second (1, 3), (2, 2).
            for (int j = 0; j < t; ++j) {
                for (int v = r; v >= j + 1; --v) put(r + j - v, v);
            }
            break;
        case GeneratedImage::ROUND:
            // One midpoint circle arc for each pixel of thickness, from the outside in. Each step
            // sets a point and its mirror across the diagonal, so an eighth of a circle draws the
            // quarter. For r = 3 and one pixel of line this sets (0, 2), (2, 0) and (1, 1).
            for (int v = r; v > r - t; --v) {
                int d = 1 - r, x = v;
                for (int y = 0; y < x; ++y) {
                    const int before = x;
                    const bool outward = d > 0;
                    if (outward) --x;
                    put(r - x, r - 1 - y);
                    put(r - 1 - y, r - x);
                    d += outward ? 2 * y + 5 - 2 * before : 2 * y + 3;
                }
            }
            break;
        default: break;
        }
    }

    // Neighbouring arcs can leave single pixels between them. The fill could not reach such a
    // pixel, enclosed on four sides, and it would stay transparent inside the line.
    if (std::min(p.lineWidth, p.radius) > 1) {
        for (long i = W + 1; i <= static_cast<long>(W) * (H - 1) - 2; ++i) {
            if (mask[i] == UNSET && mask[i - 1] == LINE && mask[i + 1] == LINE && mask[i - W] == LINE &&
                mask[i + W] == LINE)
                mask[i] = LINE;
        }
    }

    // The straight edges join the corners, t pixels thick, along the core's width and height.
    for (int i = 0; i < t; ++i) {
        for (int x = r; x < r + p.coreWidth; ++x) {
            if (i < H) mask[static_cast<size_t>(i) * W + x] = LINE;
            if (H - 1 - i >= 0) mask[static_cast<size_t>(H - 1 - i) * W + x] = LINE;
        }
        for (int y = r; y < r + p.coreHeight; ++y) {
            if (i < W) mask[static_cast<size_t>(y) * W + i] = LINE;
            if (W - 1 - i >= 0) mask[static_cast<size_t>(y) * W + W - 1 - i] = LINE;
        }
    }

    // The fill has to be four-connected: corner arcs and chamfers touch only diagonally, and a
    // fill that moved diagonally would leak through them. Pixels outside the corners stay UNSET.
    floodFill<unsigned char>(mask.data(), W, W, H, W / 2, H / 2, UNSET, INSIDE);

    const int columns = p.mode == GeneratedImage::ONE_STATE ? 1 : 2;
    const int rows = p.mode == GeneratedImage::ONE_STATE ? 1 : p.mode == GeneratedImage::FOUR_STATES ? 2 : 4;
    width = W * columns;
    height = H * rows;
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4, 0);
    for (int k = 0; k < columns * rows; ++k) {
        // States run left to right, then down: state 3 starts at (W, H).
        const int ox = (k & 1) * W, oy = (k >> 1) * H;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const unsigned char m = mask[static_cast<size_t>(y) * W + x];
                if (m == UNSET) continue;
                putColour(&pixels[(static_cast<size_t>(oy + y) * width + ox + x) * 4],
                          m == LINE ? p.states[k].line : p.states[k].back);
            }
        }
    }
    return pixels;
}

// Cells of d x d pixels: triangles pointing up, down, left and right, then a disc and a diagonal
// cross.
std::vector<unsigned char> glyphSheet(int d, int& width, int& height) {
    // The comparison comes before the multiplication, so a huge d cannot overflow. The largest d
    // accepted is 1365, for a width of 4095.
    if (cellTooLarge(d > MAX_CELL / 3 ? MAX_CELL + 1 : d * 3, d > MAX_CELL / 3 ? MAX_CELL + 1 : d * 2))
        return {};
    width = 3 * d;
    height = 2 * d;
    // One word per pixel while drawing: 0 clear, 0xFFFFFFFF opaque white.
    std::vector<unsigned> sheet(static_cast<size_t>(width) * height, 0);
    const int h = d / 2, m = (h - 1) / 3;
    for (int cell = 0; cell < 6; ++cell) {
        const int x0 = (cell % 3) * d, y0 = (cell / 3) * d;
        const int cx = x0 + h, cy = y0 + h;
        // Clips to the current cell, so that no shape can spill into its neighbour.
        auto set = [&](int x, int y) {
            if (x >= x0 && y >= y0 && x < x0 + d && y < y0 + d)
                sheet[static_cast<size_t>(y) * width + x] = ~0u;
        };
        switch (cell) {
        case 0:
        case 1:
            // Each row is two pixels wider than the one before. With d = 16, h is 8 and m is 2,
            // giving six rows from 1 to 11 pixels wide; for d below 6 there are none.
            for (int i = 0; i <= h - 3; ++i) {
                const int y = cell == 0 ? cy - m + 1 + i : cy + m - 1 - i;
                for (int x = cx - i; x <= cx + i; ++x) set(x, y);
            }
            break;
        case 2:
        case 3:
            for (int i = 0; i <= h - 3; ++i) {
                const int x = cell == 2 ? cx - m + 1 + i : cx + m - 1 - i;
                for (int y = cy - i; y <= cy + i; ++y) set(x, y);
            }
            break;
        case 4: {
            // The four extreme points are set separately because the loop draws from y + 1 onward.
            const int r = h - 3 > 0 ? h - 3 : 1;
            set(cx + r, cy);
            set(cx - r, cy);
            set(cx, cy + r);
            set(cx, cy - r);
            int p = 1 - r, x = r, y = 0;
            do {
                const int before = x;
                const bool outward = p > 0;
                if (outward) --x;
                for (int sx : {-1, 1}) {
                    for (int sy : {-1, 1}) {
                        set(cx + sx * x, cy + sy * (y + 1));
                        set(cx + sx * (y + 1), cy + sy * x);
                    }
                }
                p += outward ? 2 * y + 5 - 2 * before : 2 * y + 3;
                ++y;
            } while (y < x);
            // The pointer is the cell's first pixel with the whole sheet's stride, so the
            // coordinates are local to the cell and (h, h) is the disc's centre.
            floodFill<unsigned>(&sheet[static_cast<size_t>(y0) * width + x0], width, d, d, h, h, 0u, ~0u);
            break;
        }
        case 5: {
            const int L = std::max(2, h - 3);
            for (int j = 0; j < L; ++j) {
                set(cx + j, cy + j);
                set(cx - j, cy + j);
                set(cx + j, cy - j);
                set(cx - j, cy - j);
            }
            break;
        }
        }
    }
    std::vector<unsigned char> pixels(sheet.size() * 4);
    // Colour and alpha get the same value: opaque white, or zero in all four bytes.
    for (size_t i = 0; i < sheet.size(); ++i) {
        const unsigned char v = sheet[i] ? 255 : 0;
        pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = pixels[i * 4 + 3] = v;
    }
    return pixels;
}

// Clamping works at the dark end too: 0xFF804020 with -60 gives 0xFF440400.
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

// For GLYPHS the radius is the side of a symbol cell, at least 4. Any other mode out of range
// gives an empty result.
std::vector<unsigned char> generateImagePixels(const GeneratedImage& params, int& width, int& height) {
    width = height = 0;
    std::vector<unsigned char> pixels;
    if (params.mode >= GeneratedImage::ONE_STATE && params.mode <= GeneratedImage::EIGHT_STATES) {
        pixels = skinImage(params, width, height);
    } else if (params.mode == GeneratedImage::GLYPHS && params.radius >= 4) {
        pixels = glyphSheet(params.radius, width, height);
    }
    if (pixels.empty()) width = height = 0;
    return pixels;
}

GeneratedImage defaultSkinImage(unsigned lineColour, unsigned backColour) {
    GeneratedImage g;
    g.mode = GeneratedImage::FOUR_STATES;
    g.radius = 0;
    g.lineWidth = 1;
    g.coreWidth = g.coreHeight = 2;
    g.states[0] = {lineColour, backColour};
    // State 1 lightens only the line. States 2 and 3 share a darker back and differ in how far the
    // line is darkened.
    g.states[1] = {shade(lineColour, 40), backColour};
    g.states[2] = {shade(lineColour, -30), shade(backColour, -30)};
    g.states[3] = {shade(lineColour, -60), shade(backColour, -30)};
    return g;
}

} // namespace gui
