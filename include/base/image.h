#pragma once

#include <cstddef>

namespace base {

// CPU pixel buffer of 8-bit channels, rows from the top of the picture, tightly packed. PNG
// files have 1 to 4 channels a pixel.
class Image {
public:
    Image() = default;
    // width x height pixels copied from pixels, or opaque white when pixels is null. A channel
    // count or a size below 1 gives the empty image.
    Image(int width, int height, int channels, const void* pixels = nullptr);
    Image(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(const Image& other);
    Image& operator=(Image&& other) noexcept;
    ~Image();

    void clear();

    // Both readers expand palettes and transparency to RGB(A), and 16-bit and 1, 2 or 4-bit
    // channels to 8 bits. They give the empty image on failure.
    static Image loadPNG(const char* path);
    static Image loadPNG(const void* data, size_t size);
    // 0 written; -2 for an empty image; -1 for a pixel size outside 1 to 4 bytes or when the
    // file cannot be written.
    int savePNG(const char* path) const;

    unsigned char* getData() { return m_data; }
    const unsigned char* getData() const { return m_data; }
    int getWidth() const { return m_width; }
    int getHeight() const { return m_height; }
    int getBitsPerPixel() const { return m_bitsPerPixel; }
    int getChannels() const { return m_bitsPerPixel / 8; }
    size_t getSize() const { return static_cast<size_t>(m_width) * m_height * (m_bitsPerPixel / 8); }

    // Largest width or height a PNG may have, and the most pixel bytes it may decode to.
    static constexpr unsigned MAX_SIZE = 16384;
    static constexpr size_t MAX_BYTES = size_t(256) << 20;
    // Most bytes one chunk besides the pixels may bring (a text, a colour profile), and the
    // most such chunks a file may hold.
    static constexpr size_t MAX_CHUNK_BYTES = size_t(8) << 20;
    static constexpr unsigned MAX_CHUNKS = 1000;

private:
    friend class PNGReader;
    // Decodes a PNG in memory; its errors name the file when name is not null.
    static Image decodePNG(const void* data, size_t size, const char* name);
    unsigned char* m_data = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_bitsPerPixel = 0;
};

} // namespace base
