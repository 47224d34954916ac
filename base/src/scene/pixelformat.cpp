/*
 * Answers questions about pixel formats, such as name, kind and data size, from one table indexed
 * by format.
 */
#include <base/pixelformat.h>

#include <cstring>

namespace base {
namespace {

struct FormatInfo {
    const char* name;
    int bytes; // per pixel, or per 4x4 block for the compressed formats
};

// Entries must stand in the order of the enum, since its values are the indexes.
const FormatInfo formats[PixelFormat::COUNT] = {
    {"", 0},           {"R8", 1},       {"RG8", 2},  {"RGB8", 3},  {"RGBA8", 4},  {"BC1", 8},
    {"BC2", 16},       {"BC3", 16},     {"BC4", 8},  {"BC5", 16},  {"R32F", 4},   {"RG32F", 8},
    {"RGB32F", 12},    {"RGBA32F", 16}, {"R16F", 2}, {"RG16F", 4}, {"RGB16F", 6}, {"RGBA16F", 8},
    {"R11G11B10F", 4}, {"R5G6B5", 2},   {"D16", 2},  {"D24", 3},   {"D32", 4},    {"D24S8", 4},
};

bool valid(int f) {
    return f > 0 && f < PixelFormat::COUNT;
}

} // namespace

const char* PixelFormat::getName(Format f) {
    return valid(f) ? formats[f].name : "";
}

PixelFormat::Format PixelFormat::fromName(const char* name) {
    if (!name) return NONE;
    for (int i = 1; i < COUNT; ++i)
        if (strcmp(formats[i].name, name) == 0) return static_cast<Format>(i);
    return NONE;
}

// This and isDepth are range tests, so the enum must keep each group together.
bool PixelFormat::isCompressed(Format f) {
    return f >= BC1 && f <= BC5;
}

bool PixelFormat::isDepth(Format f) {
    return f >= D16 && f <= D24S8;
}

size_t PixelFormat::getDataSize(Format f, int width, int height, int depth) {
    if (!valid(f) || width <= 0 || height <= 0 || depth <= 0) return 0;
    const size_t w = width, h = height, d = depth;
    // Partial blocks count as whole ones: BC1 at 5 by 5 needs 2 by 2 blocks of 8 bytes, 32 in all.
    if (isCompressed(f)) return formats[f].bytes * ((w + 3) / 4) * ((h + 3) / 4) * d;
    return formats[f].bytes * w * h * d;
}

} // namespace base
