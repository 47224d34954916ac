#pragma once

#include <base/pixelformat.h>
#include <base/vec.h>

#include <cstddef>

namespace base {

// Handle of one GL texture with its target, engine format code and size. A value type: copies
// share the GL object and never delete it.
class Texture {
public:
    enum Type : int { TEX1D, TEX2D, TEX3D, CUBE, ARRAY1D, ARRAY2D };
    // The pixel formats (pixelformat.h), also as Texture::RGBA8 and so on.
    using Format = PixelFormat::Format;
    using enum PixelFormat::Format;
    static constexpr int FORMAT_COUNT = PixelFormat::COUNT;

    unsigned id = 0;
    Type type = TEX2D;
    Format format = NONE;
    int width = 0;
    int height = 0; // layers of a 1D array
    int depth = 0;  // layers of a 2D array

    // Format table
    static const char* getFormatName(Format f);        // "" for 0 and unknown codes
    static Format getFormatFromName(const char* name); // NONE when not a name of the table
    static unsigned getInternalFormat(Format f);
    static unsigned getPixelFormat(Format f);
    static unsigned getDataType(Format f);
    static bool isCompressed(Format f);
    static bool isDepthFormat(Format f);
    static size_t getDataSize(Format f, int width, int height, int depth);
    static unsigned getTarget(Type t); // 0 for unknown types

    // Creation. levelData holds one pointer per level (six per level for a cube map, face
    // order +X, -X, +Y, -Y, +Z, -Z); it and each pointer may be null.
    static Texture create(Type type, int width, int height, int depth, Format format,
                          const void* const* levelData, int levelCount);
    static Texture createWithMipmaps(Type type, int width, int height, int depth, Format format,
                                     const void* data, bool generateMipmaps);
    static Texture create2D(int width, int height, Format format, const void* data,
                            bool generateMipmaps = false);
    static Texture createFromPixels(int width, int height, int channels, const void* data,
                                    bool generateMipmaps = false);
    static Texture createFromHandle(unsigned id, Type type);

    void bind() const;
    void bind(int unit) const;
    void setFilter(int minFilter, int magFilter);
    // Filter presets: minify linear and magnify nearest; linear both ways; trilinear; trilinear
    // with anisotropy 4.
    enum FilterPreset : int { FILTER_NEAREST_MAGNIFY, FILTER_BILINEAR, FILTER_TRILINEAR, FILTER_ANISOTROPIC };
    // One of the presets; any other value changes nothing.
    void setFilter(int preset);
    void setWrap(int s, int t, int r); // 0 repeat, 1 clamp to edge, 2 clamp to border
    void setBorderColour(const float rgba[4]);
    void destroy();

    bool setImage(int width, int height, Format format, const void* data, int level = 0);
    bool setLayer(int width, int height, int layer, Format format, const void* data, int level = 0);
    bool setSubImage(int x, int y, int width, int height, Format format, const void* data, int level = 0);
    // Builds and uploads the mip levels of a byte texture of the 2D target from level 0's
    // pixels; returns the number of levels including level 0.
    int buildMipmaps(unsigned glFormat, const void* pixels);
};

// Colours and textures for drawing without shaders (compatibility contexts only).
struct FixedFunctionMaterial {
    Colour diffuse{0.8f, 0.8f, 0.8f, 1}; // GL's own material defaults
    Colour ambient{0.2f, 0.2f, 0.2f, 1};
    Colour specular{0, 0, 0, 1};
    float shininess = 0;
    Texture textures[16];

    // Binds each slot's texture to its unit and sets the fixed-function colour state.
    void bind() const;
};

} // namespace base
