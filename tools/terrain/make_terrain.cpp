// Writes the game's heightmap: a square 16-bit TIFF with rolling hills, a river valley that
// winds across it and a flat start area in the middle.
//   build/tools/make_terrain data/terrain.tif [size]

#include <game/tifffile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr float maxHeight = 300.0f; // the map's default "max"

// Height in world units at grid point (x, z) of a size × size map.
float height(float x, float z, float size) {
    const float u = x / size, v = z / size;
    float h = 22.0f;
    // Hills: a few broad bumps and a finer ripple.
    const struct {
        float u, v, radius, height;
    } hills[] = {{0.2f, 0.25f, 0.12f, 38},
                 {0.78f, 0.2f, 0.15f, 30},
                 {0.75f, 0.8f, 0.1f, 45},
                 {0.25f, 0.8f, 0.14f, 26},
                 {0.5f, 0.05f, 0.08f, 18}};
    for (const auto& hill : hills) {
        const float d2 =
            ((u - hill.u) * (u - hill.u) + (v - hill.v) * (v - hill.v)) / (hill.radius * hill.radius);
        h += hill.height * std::exp(-d2);
    }
    h += 2.5f * std::sin(u * 37.0f) * std::cos(v * 29.0f);
    // The valley: a river bed along a winding line in z.
    const float river = 0.62f + 0.08f * std::sin(v * 6.2832f * 1.5f);
    const float across = (u - river) / 0.06f;
    h -= 18.0f * std::exp(-across * across);
    // The start area: level ground around the centre, blended into the hills.
    const float d = std::sqrt((u - 0.45f) * (u - 0.45f) + (v - 0.5f) * (v - 0.5f));
    const float blend = std::clamp((d - 0.05f) / 0.06f, 0.0f, 1.0f);
    return 24.0f + (h - 24.0f) * blend * blend * (3 - 2 * blend);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("Usage: make_terrain output.tif [size]\n");
        return 1;
    }
    const int size = argc > 2 ? atoi(argv[2]) : 257;
    if (size < 2 || size > 65535) {
        printf("Error: size %d outside 2..65535\n", size);
        return 1;
    }
    std::vector<uint16_t> samples(static_cast<size_t>(size) * size);
    for (int z = 0; z < size; ++z)
        for (int x = 0; x < size; ++x) {
            const float h =
                std::clamp(height(static_cast<float>(x), static_cast<float>(z), static_cast<float>(size - 1)),
                           0.0f, maxHeight);
            samples[static_cast<size_t>(z) * size + x] =
                static_cast<uint16_t>(std::lround(h / maxHeight * 65535.0f));
        }
    if (!TiffFile::create(argv[1], size, size, 1, 16, TiffFile::WRITE, samples.data(), 0)) return 1;
    printf("Wrote %s: %d x %d\n", argv[1], size, size);
    return 0;
}
