/*
 * Holds pixels at 8 bits per channel and reads and writes them as PNG through libpng. Both loaders
 * end in decodePNG(), which checks the signature, compares the chunk lengths with the data size
 * and only then lets readPNG() decode; the pixel buffer passes to the image without a copy. Failed
 * loads give an empty image, while saving reports a negative code. libpng errors leave by a long
 * jump, so the code around setjmp has to free its resources by hand.
 */
#include <base/file.h>
#include <base/image.h>
#include <base/print.h>

#include <png.h>

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace base {

// Bad dimensions return before anything is allocated, and the upper limit on channels keeps
// channels * 8 within an int. pixels must supply getSize() bytes; null fills every channel with
// 255.
Image::Image(int width, int height, int channels, const void* pixels) {
    if (width < 1 || height < 1 || channels < 1 || channels > INT_MAX / 8) return;
    m_width = width;
    m_height = height;
    m_bitsPerPixel = channels * 8;
    m_data = new unsigned char[getSize()];
    if (pixels)
        memcpy(m_data, pixels, getSize());
    else
        memset(m_data, 255, getSize());
}

Image::Image(const Image& other)
    : m_width(other.m_width), m_height(other.m_height), m_bitsPerPixel(other.m_bitsPerPixel) {
    if (other.m_data) {
        m_data = new unsigned char[getSize()];
        memcpy(m_data, other.m_data, getSize());
    }
}

Image::Image(Image&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)), m_bitsPerPixel(std::exchange(other.m_bitsPerPixel, 0)) {}

Image& Image::operator=(const Image& other) {
    if (this != &other) {
        // Copying into a local first means that a failed allocation leaves this image as it was.
        Image copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        clear();
        m_data = std::exchange(other.m_data, nullptr);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_bitsPerPixel = std::exchange(other.m_bitsPerPixel, 0);
    }
    return *this;
}

Image::~Image() {
    clear();
}

void Image::clear() {
    delete[] m_data;
    m_data = nullptr;
    m_width = m_height = m_bitsPerPixel = 0;
}

// Gives a decoded buffer to an image without copying it.
class PNGReader {
public:
    static Image adopt(unsigned char* pixels, int width, int height, int channels);
};

namespace {

// The error pointer is the file's name, null for an image in memory.
void pngError(png_structp png, png_const_charp message) {
    if (const char* name = static_cast<const char*>(png_get_error_ptr(png)))
        base::print("Error: PNG image %s: %s\n", name, message);
    else
        base::print("Error: PNG image: %s\n", message);
    // libpng requires that an error handler does not return. The jump lands at the setjmp in
    // readPNG() or savePNG(), which cleans up.
    png_longjmp(png, 1);
}

// Installed to keep warnings quiet, since libpng prints them to stderr when given no handler.
void pngWarning(png_structp, png_const_charp) {}

struct MemoryReader {
    const unsigned char* data;
    size_t size;
    size_t pos;
};

void readMemory(png_structp png, png_bytep out, size_t length) {
    MemoryReader* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // pos never exceeds size, so the subtraction can't wrap, whereas pos + length might overflow.
    if (length > r->size - r->pos) png_error(png, "unexpected end of data");
    memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

// Reads a PNG whose 8 signature bytes have been consumed and checked; attach sets the input.
// Errors name the file when there is one.
template <class Attach>
Image readPNG(Attach attach, const char* name) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<char*>(name), pngError, pngWarning);
    if (!png) return Image();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Image();
    }
    // Set before the jump target so that the error path frees them.
    unsigned char* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    // setjmp returns 0 at first and 1 when pngError() jumps back. pixels and rows change after
    // this point, so without volatile their values would be indeterminate here; delete[] accepts
    // the ones that are still null.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete[] pixels;
        delete[] rows;
        return Image();
    }
    attach(png);
    png_set_sig_bytes(png, 8);
    // Limits on what a file may make libpng allocate: the image size, and the chunks it
    // keeps aside from the pixels (texts, palettes, profiles), so that a chunk whose
    // length promises gigabytes fails at once.
    png_set_user_limits(png, Image::MAX_SIZE, Image::MAX_SIZE);
    png_set_chunk_malloc_max(png, Image::MAX_CHUNK_BYTES);
    png_set_chunk_cache_max(png, Image::MAX_CHUNKS);
    png_read_info(png, info);

    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // These conversions reduce palettes, transparency chunks, small grey depths and 16-bit samples
    // to plain 8-bit channels. They must be requested before png_read_update_info(), which
    // recomputes the colour type, depth and row size read below.
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (bitDepth == 16) png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    int channels = 0;
    switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: png_error(png, "unsupported colour type");
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Rows must be tightly packed, as the image keeps no row stride: 100 RGBA pixels have to take
    // exactly 400 bytes.
    if (png_get_bit_depth(png, info) != 8 || rowBytes != size_t(width) * channels)
        png_error(png, "unsupported pixel layout");
    // Width and height were limited one by one; this bounds their product before memory is taken
    // for it.
    if (rowBytes * height > Image::MAX_BYTES) png_error(png, "image too large");

    pixels = new unsigned char[rowBytes * height];
    rows = new png_bytep[height];
    // The row pointers all lead into one block, so the table can go later while the pixels stay.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + y * rowBytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    delete[] rows;

    return PNGReader::adopt(pixels, static_cast<int>(width), static_cast<int>(height), channels);
}

// libpng allocates the length a text, palette or profile chunk gives before it reads the
// chunk, so a chunk header that promises more bytes than the file holds is refused first.
// read(offset, out, n) reads n bytes of the file at offset, false when they are not there.
template <class Read>
bool chunksFit(Read read, size_t size, const char* name) {
    // After the 8 signature bytes each chunk has a 4-byte length, a 4-byte type, its data and a
    // 4-byte checksum, 12 bytes beyond the data. A 13-byte first chunk at 8 puts the next at 33.
    // Running out of headers ends the loop without an error, leaving truncated data to libpng.
    size_t pos = 8;
    unsigned char header[8];
    while (pos <= size && size - pos >= 8 && read(pos, header, 8)) {
        // The length is big-endian. The first byte is widened to unsigned because 0x80 or more
        // shifted by 24 does not fit an int.
        const uint32_t length = uint32_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
        // The sum is made in 64 bits, since a length near 4 GB plus 12 would wrap in 32.
        if (uint64_t(length) + 12 > size - pos) { // the data and its checksum
            base::print("Error: PNG image%s%s: chunk %.4s is longer than the file\n", name ? " " : "",
                        name ? name : "", reinterpret_cast<char*>(header + 4));
            return false;
        }
        // Whatever follows the end chunk is not examined.
        if (memcmp(header + 4, "IEND", 4) == 0) break;
        pos += size_t(length) + 12;
    }
    return true;
}

// The file's name, null for an image in memory, goes on a line of its own.
bool checkSignature(const unsigned char* bytes, size_t count, const char* name) {
    // The count is tested first because png_sig_cmp reads 8 bytes.
    if (count < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
        base::print("Invalid PNG image\n");
        if (name) base::print("Error: PNG image %s: it does not begin with the PNG signature\n", name);
        return false;
    }
    return true;
}

} // namespace

// Takes ownership, so pixels must come from new unsigned char[] to match the delete[] in clear().
Image PNGReader::adopt(unsigned char* pixels, int width, int height, int channels) {
    Image image;
    image.m_data = pixels;
    image.m_width = width;
    image.m_height = height;
    image.m_bitsPerPixel = channels * 8;
    return image;
}

Image Image::loadPNG(const char* path) {
    size_t size = 0;
    const std::unique_ptr<char[]> data = readFile(path, &size);
    return data ? decodePNG(data.get(), size, path) : Image();
}

Image Image::loadPNG(const void* data, size_t size) {
    return decodePNG(data, size, nullptr);
}

Image Image::decodePNG(const void* data, size_t size, const char* name) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Null data is passed on with a count of 0, which is refused before a byte is read.
    if (!checkSignature(bytes, bytes ? size : 0, name)) return Image();
    // Needs no range check of its own, as chunksFit() calls it only when 8 bytes remain at that
    // position.
    auto read = [bytes](size_t at, unsigned char* out, size_t n) {
        memcpy(out, bytes + at, n);
        return true;
    };
    if (!chunksFit(read, size, name)) return Image();
    // Starts past the signature, in step with png_set_sig_bytes(png, 8). The reader is captured by
    // reference and outlives the decoding, which ends within the call below.
    MemoryReader reader{bytes, size, 8};
    return readPNG([&reader](png_structp png) { png_set_read_fn(png, &reader, readMemory); }, name);
}

// Gives 0 on success, -2 for an empty image and -1 for an unsupported channel count or a file or
// libpng failure.
int Image::savePNG(const char* path) const {
    if (!m_data || m_width <= 0 || m_height <= 0 || m_bitsPerPixel <= 0) return -2;
    const int channels = m_bitsPerPixel / 8;
    if (channels < 1 || channels > 4) return -1;
    FILE* file = path ? fopen(path, "wb") : nullptr;
    if (!file) return -1;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is also null when png could not be created, so this one test covers both failures.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        fclose(file);
        return -1;
    }
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        delete[] rows;
        fclose(file);
        return -1;
    }
    static const int colourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    png_init_io(png, file);
    png_set_IHDR(png, info, m_width, m_height, 8, colourTypes[channels - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    rows = new png_bytep[m_height];
    // Widening y first keeps the offset of a large image from overflowing an int.
    for (int y = 0; y < m_height; ++y) rows[y] = m_data + static_cast<size_t>(y) * m_width * channels;
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    delete[] rows;
    // fclose writes out what is still buffered, so a full disk may show only here.
    return fclose(file) == 0 ? 0 : -1;
}

} // namespace base
