/*
 * Creates, fills and configures GL textures: 1D, 2D, 3D, cube and array types in plain,
 * compressed, float and depth formats. Tables translate the engine's enums to GL values; create()
 * checks the combination and allocates the levels through uploadLevel(), and the setters change an
 * existing texture. They bind it to the active unit and leave it bound, displacing what was there.
 * Unit 0 is made active again after work on other units. FixedFunctionMaterial applies textures
 * and colours for the fixed pipeline.
 */
#include <base/opengl.h>
#include <base/print.h>
#include <base/texture.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace base {
namespace {

// GL's internal and pixel formats of each engine format.
struct FormatInfo {
    GLenum internalFormat;
    // Layout of the pixels handed to GL; 0 for the compressed formats, whose uploads take no pixel
    // format.
    GLenum pixelFormat;
};

// Indexed by Texture::Format, so the rows have to keep the enum's order. Rows 1 to 4, counting
// from 0, hold one to four channels, which createFromPixels() relies on.
const FormatInfo formats[Texture::FORMAT_COUNT] = {
    {0, 0},
    {GL_RED, GL_RED},
    {GL_RG, GL_RG},
    {GL_RGB, GL_RGB},
    {GL_RGBA, GL_RGBA},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0},
    {GL_COMPRESSED_RED_RGTC1, 0},
    {GL_COMPRESSED_RG_RGTC2, 0},
    {GL_R32F, GL_RED},
    {GL_RG32F, GL_RG},
    {GL_RGB32F, GL_RGB},
    {GL_RGBA32F, GL_RGBA},
    {GL_R16F, GL_RED},
    {GL_RG16F, GL_RG},
    {GL_RGB16F, GL_RGB},
    {GL_RGBA16F, GL_RGBA},
    {GL_R11F_G11F_B10F, GL_RGB},
    {GL_RGB565, GL_RGB},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT},
    {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT},
    {GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL},
};

// targets and typeNames are both indexed by Texture::Type and have to stay in step with it, as
// validType() admits values up to ARRAY2D.
const GLenum targets[] = {GL_TEXTURE_1D,       GL_TEXTURE_2D,       GL_TEXTURE_3D,
                          GL_TEXTURE_CUBE_MAP, GL_TEXTURE_1D_ARRAY, GL_TEXTURE_2D_ARRAY};
const char* const typeNames[] = {"1D", "2D", "3D", "cube map", "1D array", "2D array"};
const GLenum wrapModes[] = {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER};

bool validFormat(int f) {
    return f > 0 && f < Texture::FORMAT_COUNT;
}
bool validType(int t) {
    return t >= 0 && t <= Texture::ARRAY2D;
}

// Rows of tightly packed bytes (RGB8 or R8 of any width) must upload as they are.
void tightUnpack() {
    // A 3 pixel wide RGB8 row takes 9 bytes, while GL's default alignment of 4 would expect 12.
    // The setting is context state and stays at 1 afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Uploads one whole level (all six faces of a cube map). data holds six pointers for a cube.
void uploadLevel(Texture::Type type, GLenum target, int level, Texture::Format format, int w, int h, int d,
                 const void* const* data) {
    const FormatInfo& f = formats[format];
    const GLenum dataType = Texture::getDataType(format);
    // Null, for the whole array or for one entry, makes GL allocate the level without filling it.
    auto at = [&](int i) { return data ? data[i] : nullptr; };
    if (Texture::isCompressed(format)) {
        const GLsizei size = static_cast<GLsizei>(Texture::getDataSize(format, w, h, d));
        switch (type) {
        case Texture::TEX1D:
            glCompressedTexImage1D(target, level, f.internalFormat, w, 0, size, at(0));
            break;
        case Texture::TEX2D:
        // For a 1D array h is the number of layers, and GL takes the whole array as a 2D image.
        case Texture::ARRAY1D:
            glCompressedTexImage2D(target, level, f.internalFormat, w, h, 0, size, at(0));
            break;
        case Texture::CUBE:
            for (int face = 0; face < 6; ++face)
                glCompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, f.internalFormat, w, h,
                                       0, size, at(face));
            break;
        case Texture::TEX3D:
        case Texture::ARRAY2D:
            glCompressedTexImage3D(target, level, f.internalFormat, w, h, d, 0, size, at(0));
            break;
        }
        return;
    }
    switch (type) {
    case Texture::TEX1D:
        glTexImage1D(target, level, f.internalFormat, w, 0, f.pixelFormat, dataType, at(0));
        break;
    case Texture::TEX2D:
    case Texture::ARRAY1D:
        glTexImage2D(target, level, f.internalFormat, w, h, 0, f.pixelFormat, dataType, at(0));
        break;
    case Texture::CUBE:
        for (int face = 0; face < 6; ++face)
            glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, f.internalFormat, w, h, 0,
                         f.pixelFormat, dataType, at(face));
        break;
    case Texture::TEX3D:
    case Texture::ARRAY2D:
        glTexImage3D(target, level, f.internalFormat, w, h, d, 0, f.pixelFormat, dataType, at(0));
        break;
    }
}

// Returns 0 for unlisted formats, which makes buildMipmaps() give up early.
int channelsOf(GLenum glFormat) {
    switch (glFormat) {
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE: return 1;
    case GL_RG:
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB:
    case GL_BGR: return 3;
    case GL_RGBA:
    case GL_BGRA: return 4;
    default: return 0;
    }
}

} // namespace

const char* Texture::getFormatName(Format f) {
    return PixelFormat::getName(f);
}

Texture::Format Texture::getFormatFromName(const char* name) {
    return PixelFormat::fromName(name);
}

unsigned Texture::getInternalFormat(Format f) {
    return validFormat(f) ? formats[f].internalFormat : 0;
}
unsigned Texture::getPixelFormat(Format f) {
    return validFormat(f) ? formats[f].pixelFormat : 0;
}

// Compares against ranges of the enum, so its order matters and the first limit not exceeded
// decides. RG16F, for example, lies above RGBA32F but not above RGBA16F and gives GL_HALF_FLOAT.
unsigned Texture::getDataType(Format f) {
    if (f <= 0) return 0;
    if (f <= BC5) return GL_UNSIGNED_BYTE;
    if (f <= RGBA32F) return GL_FLOAT;
    if (f <= RGBA16F) return GL_HALF_FLOAT;
    // The packed colour formats take their packed types, so that a level of getDataSize bytes
    // is what GL reads.
    if (f == R11G11B10F) return GL_UNSIGNED_INT_10F_11F_11F_REV;
    if (f == R5G6B5) return GL_UNSIGNED_SHORT_5_6_5;
    if (f <= D32) return GL_UNSIGNED_BYTE;
    if (f == D24S8) return GL_UNSIGNED_INT_24_8;
    return 0;
}

bool Texture::isCompressed(Format f) {
    return PixelFormat::isCompressed(f);
}
bool Texture::isDepthFormat(Format f) {
    return PixelFormat::isDepth(f);
}

size_t Texture::getDataSize(Format f, int width, int height, int depth) {
    return PixelFormat::getDataSize(f, width, height, depth);
}

unsigned Texture::getTarget(Type t) {
    return validType(t) ? targets[t] : 0;
}

// Returns a default Texture when the format, the type or their combination is refused. levelData
// holds one pointer per level, or six in a row for a cube map, whose level 2 thus starts at
// pointer 12. Null allocates the levels unfilled.
Texture Texture::create(Type type, int width, int height, int depth, Format format,
                        const void* const* levelData, int levelCount) {
    if (!validFormat(format)) {
        base::print("Error: Invalid texture format %d\n", format);
        return Texture();
    }
    if (!validType(type)) {
        base::print("Error: Invalid texture type %d\n", type);
        return Texture();
    }
    // Block-compressed formats exist only for 2D images and layers of them; depth formats
    // have no volumes.
    if ((isCompressed(format) && (type == TEX1D || type == ARRAY1D || type == TEX3D)) ||
        (isDepthFormat(format) && type == TEX3D)) {
        base::print("Error: Texture format %s cannot be used for %s textures\n", getFormatName(format),
                    typeNames[type]);
        return Texture();
    }
    Texture t;
    t.type = type;
    t.format = format;
    t.width = width;
    t.height = height;
    t.depth = depth;
    const GLenum target = targets[type];
    glGenTextures(1, &t.id);
    glBindTexture(target, t.id);
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // The range has to match the levels supplied, since a mipmapping filter on a chain with gaps
    // makes the texture incomplete. With 5 levels the maximum is 4.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, levelCount > 1 ? levelCount - 1 : 0);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, levelCount > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    tightUnpack();
    const int faces = type == CUBE ? 6 : 1;
    int w = width, h = height, d = depth;
    for (int i = 0; i < levelCount; ++i) {
        uploadLevel(type, target, i, format, w, h, d, levelData ? levelData + i * faces : nullptr);
        checkGLErrors();
        // Sizes halve but stop at 1, so 8x2 goes on as 4x1, 2x1 and 1x1. The layer count, h for a
        // 1D array and d for a 2D array, stays the same on each level.
        if (w >= 2) w /= 2;
        if (h > 1 && type != ARRAY1D) h /= 2;
        if (d > 1 && type != ARRAY2D) d /= 2;
    }
    return t;
}

Texture Texture::createWithMipmaps(Type type, int width, int height, int depth, Format format,
                                   const void* data, bool generateMipmaps) {
    // A cube map reads six pointers, so each face gets the same image; the other types use the
    // first.
    const void* levels[6] = {data, data, data, data, data, data};
    Texture t = create(type, width, height, depth, format, levels, 1);
    if (generateMipmaps && t.format == format) {
        // The chain ends where the shorter side reaches 1: 256x64 gives log2(64) = 6, so the last
        // level is 4x1. create() was told of one level and chose a filter without mipmaps, so the
        // new levels are sampled once setFilter() picks a mipmapping one.
        const int smallest = width < height ? width : height;
        const int maxLevel = smallest > 0 ? static_cast<int>(std::log2(static_cast<double>(smallest))) : 0;
        glTexParameteri(targets[type], GL_TEXTURE_MAX_LEVEL, maxLevel);
        glGenerateMipmap(targets[type]);
    }
    return t;
}

Texture Texture::create2D(int width, int height, Format format, const void* data, bool generateMipmaps) {
    return createWithMipmaps(TEX2D, width, height, 1, format, data, generateMipmaps);
}

Texture Texture::createFromPixels(int width, int height, int channels, const void* data,
                                  bool generateMipmaps) {
    if (channels < 1 || channels > 4) return Texture();
    return create2D(width, height, static_cast<Format>(channels), data, generateMipmaps);
}

// Wraps an existing GL texture by asking GL for its size and format. Depth is not queried, and
// format keeps its default when no row of the table matches.
Texture Texture::createFromHandle(unsigned id, Type type) {
    Texture t;
    t.id = id;
    t.type = type;
    if (!validType(type)) return t;
    glBindTexture(targets[type], id);
    // GL answers level queries for a cube map per face, not for the cube target.
    const GLenum levelTarget = type == CUBE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : targets[type];
    GLint internal = 0;
    glGetTexLevelParameteriv(levelTarget, 0, GL_TEXTURE_WIDTH, &t.width);
    glGetTexLevelParameteriv(levelTarget, 0, GL_TEXTURE_HEIGHT, &t.height);
    glGetTexLevelParameteriv(levelTarget, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    for (int i = 1; i < FORMAT_COUNT; ++i)
        if (static_cast<GLint>(formats[i].internalFormat) == internal) t.format = static_cast<Format>(i);
    return t;
}

void Texture::bind() const {
    glBindTexture(getTarget(type), id);
}

void Texture::bind(int unit) const {
    glActiveTextureARB(GL_TEXTURE0 + unit);
    bind();
    // Later plain bind() calls and setters act on the active unit, so it goes back to 0.
    glActiveTextureARB(GL_TEXTURE0);
}

void Texture::setFilter(int minFilter, int magFilter) {
    bind();
    glTexParameteri(getTarget(type), GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(getTarget(type), GL_TEXTURE_MAG_FILTER, magFilter);
}

// The trilinear and anisotropic presets read mipmaps, so the texture needs its full level range;
// the other two look at the base level alone. An unknown preset changes nothing.
void Texture::setFilter(int preset) {
    switch (preset) {
    case FILTER_NEAREST_MAGNIFY: setFilter(GL_LINEAR, GL_NEAREST); break;
    case FILTER_BILINEAR: setFilter(GL_LINEAR, GL_LINEAR); break;
    case FILTER_TRILINEAR: setFilter(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR); break;
    case FILTER_ANISOTROPIC:
        setFilter(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR);
        glTexParameterf(getTarget(type), GL_TEXTURE_MAX_ANISOTROPY_EXT, 4.0f);
        break;
    default: break;
    }
}

void Texture::setWrap(int s, int t, int r) {
    // Values outside the table fall back to GL_REPEAT. Entry 2, GL_CLAMP_TO_BORDER, is the mode
    // that shows the border colour.
    auto mode = [](int i) { return static_cast<GLint>(i >= 0 && i < 3 ? wrapModes[i] : GL_REPEAT); };
    bind();
    const GLenum target = getTarget(type);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, mode(s));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, mode(t));
    glTexParameteri(target, GL_TEXTURE_WRAP_R, mode(r));
}

void Texture::setBorderColour(const float rgba[4]) {
    bind();
    glTexParameterfv(getTarget(type), GL_TEXTURE_BORDER_COLOR, rgba);
}

// format doubles as the sign that there is something to delete, so a second call returns at once.
void Texture::destroy() {
    if (format == NONE) return;
    glDeleteTextures(1, &id);
    id = 0;
    format = NONE;
    width = height = depth = 0;
}

bool Texture::setImage(int w, int h, Format f, const void* data, int level) {
    if (type == CUBE || !validType(type) || !validFormat(f)) return true;
    bind();
    tightUnpack();
    const void* levels[1] = {data};
    uploadLevel(type, targets[type], level, f, w, h, 1, levels);
    checkGLErrors();
    return true;
}

// Replaces one face of a cube map, or one slice of a 3D texture or 2D array. A face level is
// specified anew from w and h, whereas a slice is written into storage that has to exist already.
// For a cube, layer runs from 0 to 5.
bool Texture::setLayer(int w, int h, int layer, Format f, const void* data, int level) {
    if (f != format) return false;
    if (type != CUBE && type != TEX3D && type != ARRAY2D) return true;
    bind();
    tightUnpack();
    const FormatInfo& info = formats[f];
    const GLsizei size = static_cast<GLsizei>(getDataSize(f, w, h, 1));
    if (type == CUBE) {
        const GLenum face = GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer;
        if (isCompressed(f))
            glCompressedTexImage2D(face, level, info.internalFormat, w, h, 0, size, data);
        else
            glTexImage2D(face, level, info.internalFormat, w, h, 0, info.pixelFormat, getDataType(f), data);
    } else if (isCompressed(f)) {
        glCompressedTexSubImage3D(targets[type], level, 0, 0, layer, w, h, 1, info.internalFormat, size,
                                  data);
    } else {
        glTexSubImage3D(targets[type], level, 0, 0, layer, w, h, 1, info.pixelFormat, getDataType(f), data);
    }
    checkGLErrors();
    return true;
}

// Changes a rectangle of a 2D texture, given in the texture's own format. For the compressed
// formats GL wants the rectangle to start on a 4x4 block boundary.
bool Texture::setSubImage(int x, int y, int w, int h, Format f, const void* data, int level) {
    if (type != TEX2D || f != format) return false;
    bind();
    tightUnpack();
    if (isCompressed(f)) {
        glCompressedTexSubImage2D(GL_TEXTURE_2D, level, x, y, w, h, formats[f].internalFormat,
                                  static_cast<GLsizei>(getDataSize(f, w, h, 1)), data);
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, level, x, y, w, h, formats[f].pixelFormat, getDataType(f), data);
    }
    checkGLErrors();
    return true;
}

// Makes the smaller levels of a 2D texture on the CPU by averaging 2x2 blocks of 8-bit channels.
// Returns the number of levels including level 0, which is not uploaded here: 8x8 gives 4, and 8x2
// gives 2, since it stops once either side is 1. GL_TEXTURE_MAX_LEVEL is left to the caller.
int Texture::buildMipmaps(unsigned glFormat, const void* pixels) {
    // Bytes per pixel follow the pixel format of the data.
    const int bpp = channelsOf(glFormat);
    int w2 = width / 2, h2 = height / 2;
    if (!pixels || bpp == 0 || w2 < 1 || h2 < 1) return 1;
    const size_t n = static_cast<size_t>(w2) * h2 * bpp;
    // Two areas take turns as source and target, so no level overwrites the one it is read from.
    // For 8x8 RGBA n is 64: level 1 fills bytes 0 to 63, level 2 bytes 64 to 79, and level 3
    // reuses bytes 0 to 3.
    std::vector<unsigned char> scratch(n + n / 4);
    const unsigned char* src = static_cast<const unsigned char*>(pixels);
    int srcWidth = width;
    int level = 1;
    bool second = false;
    bind();
    tightUnpack();
    while (w2 >= 1 && h2 >= 1) {
        unsigned char* dst = scratch.data() + (second ? n : 0);
        // Uses the source's real width, so rows still line up when it is odd: 5 pixels give 2,
        // made from columns 0 to 3, and the last column is skipped.
        const size_t srcRow = static_cast<size_t>(srcWidth) * bpp;
        for (int y = 0; y < h2; ++y) {
            const unsigned char* a = src + 2 * y * srcRow;
            const unsigned char* b = a + srcRow;
            unsigned char* out = dst + static_cast<size_t>(y) * w2 * bpp;
            for (int x = 0; x < w2; ++x) {
                for (int c = 0; c < bpp; ++c) {
                    const int i = 2 * x * bpp + c;
                    // The sum is formed as int and reaches at most 4 * 255 = 1020, so it cannot
                    // overflow; the shift rounds down.
                    out[x * bpp + c] =
                        static_cast<unsigned char>((a[i] + a[i + bpp] + b[i] + b[i + bpp]) >> 2);
                }
            }
        }
        glTexImage2D(GL_TEXTURE_2D, level, glFormat, w2, h2, 0, glFormat, GL_UNSIGNED_BYTE, dst);
        ++level;
        if (w2 < 2 || h2 < 2) break;
        src = dst;
        srcWidth = w2;
        second = !second;
        w2 /= 2;
        h2 /= 2;
    }
    return level;
}

void FixedFunctionMaterial::bind() const {
    int last = -1;
    for (int i = 0; i < 16; ++i) {
        if (!textures[i].id) continue;
        // No call is made for unit 0, which is expected to be active on entry.
        if (i) glActiveTextureARB(GL_TEXTURE0 + i);
        textures[i].bind();
        last = i;
    }
    // GL_TEXTURE_2D is enabled per unit, so unit 0 has to be active again before the switch below.
    glActiveTextureARB(GL_TEXTURE0);
    if (last < 0)
        glDisable(GL_TEXTURE_2D);
    else
        glEnable(GL_TEXTURE_2D);
    // Four floats are read starting at diffuse.r, so the colour's components have to lie next to
    // each other in memory. The plain colour serves drawing without lighting, the material values
    // drawing with it.
    glColor4fv(&diffuse.r);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, &ambient.r);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, &diffuse.r);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, &specular.r);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
    checkGLErrors();
}

} // namespace base
