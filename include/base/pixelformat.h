#pragma once

// The engine's pixel format codes, shared by textures and image files, and what can be told of
// them without a GL context.

#include <cstddef>

namespace base {

struct PixelFormat {
    enum Format : int {
        NONE,
        R8,
        RG8,
        RGB8,
        RGBA8,
        BC1,
        BC2,
        BC3,
        BC4,
        BC5,
        R32F,
        RG32F,
        RGB32F,
        RGBA32F,
        R16F,
        RG16F,
        RGB16F,
        RGBA16F,
        R11G11B10F,
        R5G6B5,
        D16,
        D24,
        D32,
        D24S8,
    };
    static constexpr int COUNT = 24;

    static const char* getName(Format f);     // "" for 0 and unknown codes
    static Format fromName(const char* name); // NONE when not a name of the table
    static bool isCompressed(Format f);       // BC1 to BC5: 4 x 4 blocks
    static bool isDepth(Format f);            // D16 to D24S8
    // Bytes of a width x height x depth level; 0 for an unknown format or a size below 1.
    static size_t getDataSize(Format f, int width, int height, int depth);
};

} // namespace base
