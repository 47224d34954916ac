#pragma once

#include <base/pixelformat.h>

#include <cstddef>
#include <vector>

namespace base {

// A DirectDraw Surface image: a 2D image, cube map or volume with all its mip levels,
// uncompressed (R8, RG8, RGB8, RGBA8) or block-compressed (BC1 to BC5).
class DDSImage {
public:
    enum Type : int { FLAT, CUBE, VOLUME };

    DDSImage() = default;
    DDSImage(const DDSImage&) = delete;
    DDSImage& operator=(const DDSImage&) = delete;
    DDSImage(DDSImage&& other) noexcept;
    DDSImage& operator=(DDSImage&& other) noexcept;
    ~DDSImage() { clear(); }

    // Format NONE on failure. Uncompressed RGB pixels are read by their channel masks
    // into red, green, blue (and alpha) order; save writes them as its masks declare.
    static DDSImage load(const char* path);
    static DDSImage load(const void* data, size_t size);
    bool save(const char* path) const;
    void clear();
    // Mirrors every level top to bottom (and swaps a cube's +Y and -Y faces). A compressed
    // level whose height is above 4 but not a multiple of 4 mirrors as if padded to whole
    // blocks.
    void flipVertical();
    // BC1, BC2 and BC3 give RGBA8 (BC1's transparent texels transparent black), BC4 R8,
    // BC5 RG8.
    void decompress();

    PixelFormat::Format getFormat() const { return m_format; }
    Type getType() const { return m_type; }
    int getMipmaps() const { return m_mipMax; } // levels below the top one
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    int getDepth() const { return m_depth; }
    int getFaces() const { return m_type == CUBE ? 6 : 1; }
    int getLevelWidth(int level) const { return size(m_width, level); }
    int getLevelHeight(int level) const { return size(m_height, level); }
    int getLevelDepth(int level) const { return size(m_depth, level); }
    size_t getLevelSize(int level) const;
    unsigned char* getData(int level, int face = 0);
    const unsigned char* getData(int level, int face = 0) const;
    // Pointers to every level of every face in the order Texture::create takes them.
    std::vector<const void*> getLevelPointers() const;

    // Largest width, height or depth a file may give.
    static constexpr int MAX_SIZE = 65536;

private:
    static int size(int s, int level) { return (s >> level) > 1 ? s >> level : 1; }
    friend class DDSReader;

    PixelFormat::Format m_format = PixelFormat::NONE;
    Type m_type = FLAT;
    int m_mipMax = 0;
    int m_width = 0;
    int m_height = 0;
    int m_depth = 0;
    std::vector<std::vector<unsigned char>> m_surfaces; // level * faces + face
};

} // namespace base
