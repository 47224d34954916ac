/*
 * Loads, saves, flips and decompresses DDS textures, kept as one byte vector per surface at index
 * level * faces + face. Loading wraps the bytes in a source, from which a reader takes header,
 * format, shape and surfaces in that order, as each step needs the ones before. A file stores the
 * whole mip chain of one face before the next face, so reading and saving loop over faces outside
 * and levels inside. A format of NONE marks an empty image, which is also what a failed load
 * returns. In memory, RGB pixels have red first.
 */
#include <base/ddsimage.h>
#include <base/file.h>
#include <base/print.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace base {

namespace {

constexpr uint32_t FOURCC = 4, RGB = 0x40, ALPHAPIXELS = 1, LUMINANCE = 0x20000;
constexpr uint32_t CAPS2_CUBE = 0x200, CAPS2_VOLUME = 0x200000;
// Leaves out the magic, so the pixels of a file start at byte 4 + 124 = 128. save() also writes
// this number as the header's first field.
constexpr size_t HEADER_SIZE = 124;
constexpr size_t MAGIC_SIZE = 4;
constexpr char MAGIC[] = "DDS ";

// Offsets of the header's fields, after the magic.
namespace at {
constexpr size_t FLAGS = 4, HEIGHT = 8, WIDTH = 12, PITCH = 16, DEPTH = 20, MIP_COUNT = 24;
constexpr size_t PF_SIZE = 72, PF_FLAGS = 76, FOURCC_CODE = 80, BIT_COUNT = 84;
constexpr size_t RED_MASK = 88, GREEN_MASK = 92, BLUE_MASK = 96, ALPHA_MASK = 100;
constexpr size_t CAPS = 104, CAPS2 = 108;
} // namespace at

// Little-endian whatever the machine's own order is. The top byte is widened to unsigned before
// its shift, because 0x80 or more shifted by 24 would not fit a signed int.
uint32_t get32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Packs four characters the way the header stores them, so that codes compare as plain integers:
// "DXT1" becomes 0x31545844.
uint32_t code(const char* c) {
    return get32(reinterpret_cast<const unsigned char*>(c));
}

// The order must follow the PixelFormat values from BC1 on: readFormat() adds an index of this
// table to BC1, and save() subtracts BC1 to get the index back. A new entry also needs the loop
// count in readFormat() raised.
const char* const fourCCs[] = {"DXT1", "DXT3", "DXT5", "ATI1", "ATI2"};

// Where the bytes of a file come from; remaining() is what is left to read.
struct Source {
    const char* name = nullptr; // the file, named in messages; null for memory
    virtual ~Source() = default;
    // Returns the number of bytes delivered. Callers take anything less than they asked for as the
    // end of the data.
    virtual size_t read(void* out, size_t size) = 0;
    virtual size_t remaining() const = 0;
};

// Reads from a block of memory that it does not own, so the block must outlive it. A null pointer
// counts as zero bytes, and pos never passes size, which keeps size - pos from wrapping round.
struct MemorySource : Source {
    const unsigned char* data;
    size_t size, pos = 0;
    MemorySource(const void* d, size_t s) : data(static_cast<const unsigned char*>(d)), size(d ? s : 0) {}
    size_t read(void* out, size_t n) override {
        // Comparing with what is left, instead of adding n to pos, cannot overflow for a huge n.
        if (n > size - pos) n = size - pos;
        // Keeps a null data pointer away from memcpy, which does not allow one even for zero
        // bytes.
        if (n == 0) return 0;
        memcpy(out, data + pos, n);
        pos += n;
        return n;
    }
    size_t remaining() const override { return size - pos; }
};

// The attribute lets the compiler check the arguments of each call against its format string.
void fail(const Source& in, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fail(const Source& in, const char* format, ...) {
    char reason[128];
    va_list args;
    va_start(args, format);
    // A reason longer than the buffer is cut at 127 characters, never written past its end.
    vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    base::print("Error: Invalid DDS image%s%s: %s\n", in.name ? " " : "", in.name ? in.name : "", reason);
}

// The byte of a pixel of `bytes` bytes that an 8-bit channel mask selects: -1 for no mask,
// -2 for a mask that is not one whole byte (10- or 16-bit channels, 5:6:5 and the like).
int maskByte(uint32_t mask, uint32_t bytes) {
    if (mask == 0) return -1;
    for (uint32_t i = 0; i < bytes; ++i)
        if (mask == 0xFFu << (8 * i)) return static_cast<int>(i);
    return -2;
}

// Reorders the pixels of an uncompressed level into red, green, blue (and alpha) bytes:
// from[c] is the file's byte of channel c, -1 for an alpha the file lacks (opaque).
void reorder(std::vector<unsigned char>& data, int bytes, const int from[4]) {
    unsigned char in[4];
    for (size_t at = 0; at + bytes <= data.size(); at += bytes) {
        // The pixel is copied out first because the loop overwrites it in place and may still need
        // a byte it has already replaced.
        memcpy(in, &data[at], bytes);
        for (int c = 0; c < bytes; ++c) data[at + c] = from[c] < 0 ? 255 : in[from[c]];
    }
}

} // namespace

// Reads an image from a source; friend of DDSImage.
class DDSReader {
public:
    static DDSImage read(Source& in);

private:
    // The fields of the header that a read looks at.
    struct Header {
        uint32_t height, width, depth, mipCount, pfFlags, fourCC, bits, caps2;
        uint32_t masks[4]; // red, green, blue, alpha
    };

    // Each step prints why it fails.
    static bool readHeader(Source& in, Header& header);
    // The pixel format and, for uncompressed RGB pixels, the file's byte of each channel.
    static bool readFormat(Source& in, const Header& header, PixelFormat::Format& format, int from[4]);
    // Type, size and mip levels.
    static bool readShape(Source& in, const Header& header, DDSImage& image);
    static bool readSurfaces(Source& in, DDSImage& image, const int from[4]);
};

// Returns an empty image if any step fails. The result of readSurfaces() needs no check, since
// that method resets the image itself on failure.
DDSImage DDSReader::read(Source& in) {
    DDSImage image;
    Header header;
    if (!readHeader(in, header)) return image;
    PixelFormat::Format format = PixelFormat::NONE;
    // Uncompressed RGB pixels are read by their channel masks; a file without masks has
    // its bytes in red, green, blue, alpha order.
    int from[4] = {0, 1, 2, 3};
    if (!readFormat(in, header, format, from) || !readShape(in, header, image)) return image;
    // Must come before readSurfaces(), which computes the level sizes from the image's format.
    // Setting it only after the checks keeps it NONE on the early returns.
    image.m_format = format;
    readSurfaces(in, image, from);
    return image;
}

bool DDSReader::readHeader(Source& in, Header& header) {
    unsigned char magic[MAGIC_SIZE];
    // Taking the magic off first leaves the source at the header, which is where the offsets in
    // `at` count from.
    if (in.read(magic, MAGIC_SIZE) != MAGIC_SIZE || memcmp(magic, MAGIC, MAGIC_SIZE) != 0) {
        fail(in, "not a DDS file");
        return false;
    }
    unsigned char h[HEADER_SIZE];
    if (in.read(h, HEADER_SIZE) != HEADER_SIZE) {
        fail(in, "the header is cut short");
        return false;
    }
    header.height = get32(h + at::HEIGHT);
    header.width = get32(h + at::WIDTH);
    header.depth = get32(h + at::DEPTH);
    header.mipCount = get32(h + at::MIP_COUNT);
    header.pfFlags = get32(h + at::PF_FLAGS);
    header.fourCC = get32(h + at::FOURCC_CODE);
    header.bits = get32(h + at::BIT_COUNT);
    header.caps2 = get32(h + at::CAPS2);
    for (int c = 0; c < 4; ++c) header.masks[c] = get32(h + at::RED_MASK + 4 * c);
    return true;
}

// Leaves `from` at the caller's identity order unless the file has channel masks or an unused
// fourth byte. The FOURCC flag is tested first, so a file that sets it is not examined for RGB
// masks or bit counts.
bool DDSReader::readFormat(Source& in, const Header& header, PixelFormat::Format& format, int from[4]) {
    const uint32_t pfFlags = header.pfFlags, bits = header.bits;
    if (pfFlags & FOURCC) {
        for (int i = 0; i < 5; ++i)
            if (header.fourCC == code(fourCCs[i]))
                format = static_cast<PixelFormat::Format>(PixelFormat::BC1 + i);
        unsigned char dxgi[4];
        // The format number follows the header and is read only to be named in the message. If
        // those four bytes are not there, the general message below is printed instead.
        if (format == PixelFormat::NONE && header.fourCC == code("DX10") && in.read(dxgi, 4) == 4) {
            fail(in, "DX10 format %u is not supported", get32(dxgi));
            return false;
        }
    } else if ((pfFlags & RGB) && (bits == 32 || bits == 24)) {
        format = bits == 32 ? PixelFormat::RGBA8 : PixelFormat::RGB8;
        // The alpha mask counts only for 32-bit pixels that declare alpha. Otherwise it is taken
        // as 0, which maskByte() turns into -1 and reorder() into opaque 255.
        const uint32_t masks[4] = {header.masks[0], header.masks[1], header.masks[2],
                                   bits == 32 && (pfFlags & ALPHAPIXELS) ? header.masks[3] : 0};
        if (masks[0] | masks[1] | masks[2]) {
            for (int c = 0; c < 4; ++c) {
                from[c] = maskByte(masks[c], bits / 8);
                // Only alpha may be absent. Red, green and blue must each select one whole byte,
                // so a file with a red mask alone is refused.
                if (from[c] == -2 || (c < 3 && from[c] < 0)) {
                    fail(in, "unsupported channel masks %08x %08x %08x %08x", masks[0], masks[1], masks[2],
                         masks[3]);
                    return false;
                }
            }
        } else if (!(pfFlags & ALPHAPIXELS)) {
            from[3] = -1; // the fourth byte is padding
        }
    } else if (bits == 8) {
        format = PixelFormat::R8;
    }
    // Every branch above that finds no match leaves the format at NONE, so unknown codes and bit
    // counts all end here.
    if (format == PixelFormat::NONE) {
        fail(in, "unsupported pixel format");
        return false;
    }
    return true;
}

// Writes to the image only after all checks have passed, so a refused file leaves it as it was
// constructed.
bool DDSReader::readShape(Source& in, const Header& header, DDSImage& image) {
    const uint32_t width = header.width, height = header.height;
    DDSImage::Type type = DDSImage::FLAT;
    // The cube flag wins over the volume flag, and a volume with a depth of 0 is read as a flat
    // image. For anything but a volume the depth is 1, whatever the header's field holds.
    if (header.caps2 & CAPS2_CUBE)
        type = DDSImage::CUBE;
    else if ((header.caps2 & CAPS2_VOLUME) && header.depth != 0)
        type = DDSImage::VOLUME;
    const uint32_t depth = type == DDSImage::VOLUME ? header.depth : 1;
    const uint32_t limit = DDSImage::MAX_SIZE;
    // The sizes are bounded before any level size is computed from them.
    if (width < 1 || height < 1 || width > limit || height > limit || depth > limit) {
        fail(in, "size %u x %u x %u", width, height, depth);
        return false;
    }
    // A full chain ends at 1 x 1 x 1.
    uint32_t largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    // Counts the levels down to a largest side of 1. For 256 x 64 the largest side is 256: 256 >>
    // 8 is 1 and 256 >> 9 is 0, so the chain has 9 levels.
    uint32_t chain = 1;
    while (largest >> chain) ++chain;
    // A count of 0 means that the file has the top level only.
    const uint32_t levels = header.mipCount ? header.mipCount : 1;
    if (levels > chain) {
        fail(in, "%u mip maps for %u x %u x %u", header.mipCount, width, height, depth);
        return false;
    }
    image.m_type = type;
    image.m_width = static_cast<int>(width);
    image.m_height = static_cast<int>(height);
    image.m_depth = static_cast<int>(depth);
    image.m_mipMax = static_cast<int>(levels) - 1;
    return true;
}

// Needs the format, type, sizes and mip count already in the image. On failure the image's format
// is NONE again and it holds no surfaces.
bool DDSReader::readSurfaces(Source& in, DDSImage& image, const int from[4]) {
    const PixelFormat::Format format = image.m_format;
    const int faces = image.getFaces();
    size_t total = 0;
    // The whole size is added up before anything is allocated, so a short file with a large size
    // in its header costs no memory. Bytes left over after the last surface are ignored.
    for (int level = 0; level <= image.m_mipMax; ++level) total += image.getLevelSize(level) * faces;
    if (total > in.remaining()) {
        fail(in, "the file is cut short");
        image.m_format = PixelFormat::NONE;
        return false;
    }
    base::print("DDS: %d surfaces, %d mipmaps\n", faces, image.m_mipMax);
    image.m_surfaces.resize(static_cast<size_t>(faces) * (image.m_mipMax + 1));
    for (int face = 0; face < faces; ++face) {
        for (int level = 0; level <= image.m_mipMax; ++level) {
            // The file runs through all levels of a face, while the vector groups the faces of a
            // level. With 6 faces, level 2 of face 1 goes to index 2 * 6 + 1 = 13.
            std::vector<unsigned char>& s = image.m_surfaces[level * faces + face];
            s.resize(image.getLevelSize(level));
            if (in.read(s.data(), s.size()) != s.size()) {
                fail(in, "the file is cut short");
                image.clear();
                return false;
            }
            // The format's value doubles as the bytes per pixel here, 3 for RGB8 and 4 for RGBA8.
            // Other formats are kept as they are in the file.
            if (format == PixelFormat::RGB8 || format == PixelFormat::RGBA8) reorder(s, format, from);
        }
    }
    return true;
}

// Leaves the source an empty image: its format is NONE and its surfaces are gone, though its type
// and sizes keep their values.
DDSImage::DDSImage(DDSImage&& o) noexcept
    : m_format(std::exchange(o.m_format, PixelFormat::NONE)), m_type(o.m_type), m_mipMax(o.m_mipMax),
      m_width(o.m_width), m_height(o.m_height), m_depth(o.m_depth), m_surfaces(std::move(o.m_surfaces)) {
    o.m_surfaces.clear();
}

DDSImage& DDSImage::operator=(DDSImage&& o) noexcept {
    // Without this test, moving an image onto itself would clear it before its surfaces could be
    // moved.
    if (this != &o) {
        clear();
        m_format = std::exchange(o.m_format, PixelFormat::NONE);
        m_type = o.m_type;
        m_mipMax = o.m_mipMax;
        m_width = o.m_width;
        m_height = o.m_height;
        m_depth = o.m_depth;
        m_surfaces = std::move(o.m_surfaces);
        o.m_surfaces.clear();
    }
    return *this;
}

// The file's bytes live only until the return, which is enough because the reader copies each
// surface. A file that cannot be read gives an empty image.
DDSImage DDSImage::load(const char* path) {
    size_t size = 0;
    const std::unique_ptr<char[]> data = readFile(path, &size);
    if (!data) return DDSImage();
    MemorySource source(data.get(), size);
    source.name = path;
    return DDSReader::read(source);
}

DDSImage DDSImage::load(const void* data, size_t size) {
    MemorySource source(data, size);
    return DDSReader::read(source);
}

// The type, sizes and mip count keep their old values, so the format is what tells whether there
// is an image. Shrinking asks the vector to give its memory back as well.
void DDSImage::clear() {
    m_format = PixelFormat::NONE;
    m_surfaces.clear();
    m_surfaces.shrink_to_fit();
}

// Depends on the current format, so the result for a level changes once decompress() has replaced
// it.
size_t DDSImage::getLevelSize(int level) const {
    return PixelFormat::getDataSize(m_format, getLevelWidth(level), getLevelHeight(level),
                                    getLevelDepth(level));
}

// Returns null for a level or face outside the image, and for any level of an empty one. The face
// is checked on its own because one that is too large would otherwise land in the next level.
unsigned char* DDSImage::getData(int level, int face) {
    const size_t i = static_cast<size_t>(level) * getFaces() + face;
    return level >= 0 && face >= 0 && face < getFaces() && i < m_surfaces.size() ? m_surfaces[i].data()
                                                                                 : nullptr;
}

const unsigned char* DDSImage::getData(int level, int face) const {
    return const_cast<DDSImage*>(this)->getData(level, face);
}

// All faces of level 0 come first, then those of level 1 and so on. The pointers lead into this
// image and go stale when it is cleared, assigned to or decompressed.
std::vector<const void*> DDSImage::getLevelPointers() const {
    std::vector<const void*> out;
    for (const auto& s : m_surfaces) out.push_back(s.data());
    return out;
}

// Builds the header in zeroed memory, so fields not set here are written as 0. Returns true only
// if every write and the closing of the file succeeded.
bool DDSImage::save(const char* path) const {
    if (m_format == PixelFormat::NONE || !path) return false;
    const bool compressed = PixelFormat::isCompressed(m_format);
    const bool mips = m_mipMax > 0;
    unsigned char h[HEADER_SIZE] = {};
    put32(h, HEADER_SIZE);
    uint32_t flags = compressed ? 0x81007 : 0x100F;
    if (m_type == VOLUME) flags |= 0x800000;
    if (mips) flags |= 0x20000;
    put32(h + at::FLAGS, flags);
    put32(h + at::HEIGHT, m_height);
    put32(h + at::WIDTH, m_width);
    put32(h + at::PITCH,
          compressed ? static_cast<uint32_t>(getLevelSize(0)) : (m_width * m_format + 3) / 4 * 4);
    if (m_type == VOLUME) put32(h + at::DEPTH, m_depth);
    // A single level is written as 0, which readShape() takes as one level.
    put32(h + at::MIP_COUNT, mips ? m_mipMax + 1 : 0);
    put32(h + at::PF_SIZE, 32);
    uint32_t pf = 0, r = 0, g = 0, b = 0, a = 0;
    switch (m_format) {
    case PixelFormat::R8: pf = LUMINANCE, r = 0xFF; break;
    case PixelFormat::RG8: pf = LUMINANCE | ALPHAPIXELS, r = 0xFF, a = 0xFF00; break;
    case PixelFormat::RGB8: pf = RGB, r = 0xFF0000, g = 0xFF00, b = 0xFF; break;
    case PixelFormat::RGBA8:
        pf = RGB | ALPHAPIXELS, r = 0xFF0000, g = 0xFF00, b = 0xFF, a = 0xFF000000;
        break;
    // Only compressed formats get here, since NONE was turned away at the start. The distance from
    // BC1 picks the code.
    default: pf = FOURCC, put32(h + at::FOURCC_CODE, code(fourCCs[m_format - PixelFormat::BC1])); break;
    }
    put32(h + at::PF_FLAGS, pf);
    if (!compressed) put32(h + at::BIT_COUNT, 8 * m_format);
    put32(h + at::RED_MASK, r);
    put32(h + at::GREEN_MASK, g);
    put32(h + at::BLUE_MASK, b);
    put32(h + at::ALPHA_MASK, a);
    uint32_t caps = m_type == CUBE ? 0x1008 : 0x1000;
    if (mips) caps |= 0x400008;
    put32(h + at::CAPS, caps);
    put32(h + at::CAPS2, m_type == CUBE ? CAPS2_CUBE : m_type == VOLUME ? CAPS2_VOLUME : 0);

    FILE* file = fopen(path, "wb");
    if (!file) return false;
    bool ok =
        fwrite(MAGIC, 1, MAGIC_SIZE, file) == MAGIC_SIZE && fwrite(h, 1, HEADER_SIZE, file) == HEADER_SIZE;
    const int faces = getFaces();
    // RGB8 and RGBA8 pixels go out in the blue, green, red (alpha) order of their masks.
    const bool swapRedBlue = m_format == PixelFormat::RGB8 || m_format == PixelFormat::RGBA8;
    // Exchanging red and blue is its own inverse, so the same reorder() serves both reading and
    // writing.
    const int toFile[4] = {2, 1, 0, 3};
    std::vector<unsigned char> swapped;
    for (int face = 0; ok && face < faces; ++face) {
        for (int level = 0; ok && level <= m_mipMax; ++level) {
            const std::vector<unsigned char>* s = &m_surfaces[level * faces + face];
            if (swapRedBlue) {
                // The image must keep its red-first order, so a copy is reordered. The vector is
                // declared outside the loops so that its memory can serve the next surface.
                swapped = *s;
                reorder(swapped, m_format, toFile);
                s = &swapped;
            }
            ok = fwrite(s->data(), 1, s->size(), file) == s->size();
        }
    }
    // The file is closed even after a failed write, so fclose() stands before ok. Its result
    // matters too, as buffered bytes may reach the disk only then.
    return fclose(file) == 0 && ok;
}

namespace {

// The flips below reverse the first `rows` pixel rows of a block (4, or the height of a
// level smaller than a block), leaving the rows past the level's edge alone.

// The 12-bit rows of the 48-bit index field at p.
void flipIndices48(unsigned char* p, int rows) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v |= uint64_t(p[i]) << (8 * i);
    uint64_t out = v;
    for (int row = 0; row < rows; ++row) {
        const int to = rows - 1 - row;
        out &= ~(uint64_t(0xFFF) << (12 * to));
        // Rows are taken from v, not from out, so one that has already been replaced is not read
        // back.
        out |= ((v >> (12 * row)) & 0xFFF) << (12 * to);
    }
    for (int i = 0; i < 6; ++i) p[i] = static_cast<unsigned char>(out >> (8 * i));
}

// Rows of `size` bytes each, starting at p.
void flipRowsOf(unsigned char* p, int size, int rows) {
    // Stops at the middle: 3 rows exchange the first and the last, and 1 row changes nothing.
    for (int i = 0; i < rows / 2; ++i)
        for (int b = 0; b < size; ++b) std::swap(p[i * size + b], p[(rows - 1 - i) * size + b]);
}

// Moves only the per-texel indices or alpha values. The endpoints stay, since they hold for the
// whole block and their order also selects how it is decoded.
void flipBlock(PixelFormat::Format f, unsigned char* p, int rows) {
    switch (f) {
    case PixelFormat::BC1: flipRowsOf(p + 4, 1, rows); break;
    case PixelFormat::BC2:
        flipRowsOf(p, 2, rows);
        flipRowsOf(p + 12, 1, rows);
        break;
    case PixelFormat::BC3:
        flipIndices48(p + 2, rows);
        flipRowsOf(p + 12, 1, rows);
        break;
    case PixelFormat::BC4: flipIndices48(p + 2, rows); break;
    case PixelFormat::BC5:
        flipIndices48(p + 2, rows);
        flipIndices48(p + 10, rows);
        break;
    default: break;
    }
}

} // namespace

// Works in place on every level, face and depth slice. Compressed levels take two steps: whole
// rows of blocks change places, then each block is mirrored inside, so nothing is decoded or lost
// by recompression.
void DDSImage::flipVertical() {
    if (m_format == PixelFormat::NONE) return;
    const int faces = getFaces();
    const bool compressed = PixelFormat::isCompressed(m_format);
    const size_t blockBytes = PixelFormat::getDataSize(m_format, 1, 1, 1);
    std::vector<unsigned char> tmp;
    for (int level = 0; level <= m_mipMax; ++level) {
        const int w = getLevelWidth(level), h = getLevelHeight(level), d = getLevelDepth(level);
        // The bytes of one row of blocks, or of one row of pixels. A BC1 level 10 wide has (10 +
        // 3) / 4 = 3 blocks of 8 bytes, so 24.
        const size_t rowBytes = compressed ? blockBytes * ((w + 3) / 4) : size_t(w) * m_format;
        const int rows = compressed ? (h + 3) / 4 : h;
        // A level lower than a block mirrors its rows inside the blocks. A taller one whose
        // height is not a multiple of 4 cannot be mirrored exactly by moving blocks; it
        // mirrors as if padded to whole blocks.
        const int swapRows = rows;
        // A level 2 high has its texels in the first two rows of the block, so only those are
        // exchanged. Mirroring all four would bring the unused rows into view.
        const int blockRows = h < 4 ? h : 4;
        tmp.resize(rowBytes);
        for (int face = 0; face < faces; ++face) {
            unsigned char* data = getData(level, face);
            for (int z = 0; z < d; ++z) {
                unsigned char* slice = data + size_t(z) * rows * rowBytes;
                for (int i = 0; i < swapRows / 2; ++i) {
                    unsigned char* a = slice + i * rowBytes;
                    unsigned char* b = slice + (swapRows - 1 - i) * rowBytes;
                    memcpy(tmp.data(), a, rowBytes);
                    memcpy(a, b, rowBytes);
                    memcpy(b, tmp.data(), rowBytes);
                }
            }
            if (compressed) {
                const size_t size = getLevelSize(level);
                for (size_t at = 0; at < size; at += blockBytes) flipBlock(m_format, data + at, blockRows);
            }
        }
        // Turning a cube map upside down also exchanges its top and bottom faces, which are 2 and
        // 3 in the order DDS uses.
        if (m_type == CUBE) std::swap(m_surfaces[level * faces + 2], m_surfaces[level * faces + 3]);
    }
}

namespace {

// Colour palette of a BC1 block, or of the colour half of a BC2 or BC3 block, with the
// endpoints widened from 5:6:5 and the colours between them rounded to the nearest value.
// A BC1 block whose first endpoint is not above the second has three colours and
// transparent black; the colour halves of BC2 and BC3 always have four colours.
void colourPalette(const unsigned char* p, bool threeColourMode, unsigned char palette[4][4]) {
    unsigned v[2];
    for (int e = 0; e < 2; ++e) {
        v[e] = p[2 * e] | p[2 * e + 1] << 8;
        // Adding half the divisor rounds to the nearest value: a 5-bit 16 gives (16 * 255 + 15) /
        // 31 = 132.
        palette[e][0] = static_cast<unsigned char>(((v[e] >> 11 & 31) * 255 + 15) / 31);
        palette[e][1] = static_cast<unsigned char>(((v[e] >> 5 & 63) * 255 + 31) / 63);
        palette[e][2] = static_cast<unsigned char>(((v[e] & 31) * 255 + 15) / 31);
    }
    const bool three = threeColourMode && v[0] <= v[1];
    for (int c = 0; c < 3; ++c) {
        const int a = palette[0][c], b = palette[1][c];
        // Between 255 and 0 the four-colour mode gives 170 and 85. The three-colour mode gives the
        // middle, 128, and leaves the last entry black.
        palette[2][c] = static_cast<unsigned char>(three ? (a + b + 1) / 2 : (2 * a + b + 1) / 3);
        palette[3][c] = static_cast<unsigned char>(three ? 0 : (a + 2 * b + 1) / 3);
    }
    for (int e = 0; e < 4; ++e) palette[e][3] = 255;
    if (three) palette[3][3] = 0;
}

// Eight values of a BC3 alpha, BC4 or BC5 channel block; indices holds the 16 3-bit indices.
void channelBlock(const unsigned char* p, unsigned char values[16]) {
    const int a0 = p[0], a1 = p[1];
    unsigned char v[8] = {static_cast<unsigned char>(a0), static_cast<unsigned char>(a1)};
    // The order of the endpoints selects the mode: six values between them, or four and the fixed
    // 0 and 255. Endpoints 255 and 0 give 1530 / 7 = 218 for v[2], while 0 and 255 give 255 / 5 =
    // 51.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) v[i + 1] = static_cast<unsigned char>(((7 - i) * a0 + i * a1) / 7);
    } else {
        for (int i = 1; i <= 4; ++i) v[i + 1] = static_cast<unsigned char>(((5 - i) * a0 + i * a1) / 5);
        v[6] = 0;
        v[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(p[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) values[i] = v[(bits >> (3 * i)) & 7];
}

// Decodes one 4 x 4 block into pixels of `channels` bytes each, row-major.
void decodeBlock(PixelFormat::Format f, const unsigned char* p, unsigned char out[16][4]) {
    unsigned char palette[4][4];
    unsigned char values[16];
    switch (f) {
    case PixelFormat::BC1:
    case PixelFormat::BC2:
    case PixelFormat::BC3: {
        // BC2 and BC3 keep 8 bytes of alpha in front of the colour half.
        const unsigned char* c = f == PixelFormat::BC1 ? p : p + 8;
        colourPalette(c, f == PixelFormat::BC1, palette);
        for (int i = 0; i < 16; ++i) {
            // Each row has one byte with two bits per texel, the leftmost lowest. Texel 6 is in
            // byte 5, shifted by 4.
            const int index = (c[4 + i / 4] >> (2 * (i % 4))) & 3;
            memcpy(out[i], palette[index], 4);
        }
        // Replaces the palette's alpha by four bits per texel, low half first. Multiplying by 17
        // spreads 0 to 15 over 0 to 255, so 8 becomes 136.
        if (f == PixelFormat::BC2) {
            for (int i = 0; i < 16; ++i)
                out[i][3] = static_cast<unsigned char>(((p[i / 2] >> (4 * (i % 2))) & 15) * 17);
        } else if (f == PixelFormat::BC3) {
            channelBlock(p, values);
            for (int i = 0; i < 16; ++i) out[i][3] = values[i];
        }
        break;
    }
    case PixelFormat::BC4:
        channelBlock(p, values);
        for (int i = 0; i < 16; ++i) out[i][0] = values[i];
        break;
    case PixelFormat::BC5:
        channelBlock(p, values);
        for (int i = 0; i < 16; ++i) out[i][0] = values[i];
        channelBlock(p + 8, values);
        for (int i = 0; i < 16; ++i) out[i][1] = values[i];
        break;
    default: break;
    }
}

} // namespace

// Replaces each surface by its decoded pixels, with rows packed without padding. An image that is
// empty or already uncompressed is left alone.
void DDSImage::decompress() {
    if (!PixelFormat::isCompressed(m_format)) return;
    // BC1 keeps the transparent texels of its three-colour blocks.
    static const PixelFormat::Format targets[] = {PixelFormat::RGBA8, PixelFormat::RGBA8, PixelFormat::RGBA8,
                                                  PixelFormat::R8, PixelFormat::RG8};
    // The table is indexed by the distance from BC1, so its order must match that of the format
    // values.
    const PixelFormat::Format target = targets[m_format - PixelFormat::BC1];
    const int channels = target; // the code of R8..RGBA8 is its byte count
    const size_t blockBytes = PixelFormat::getDataSize(m_format, 1, 1, 1);
    const int faces = getFaces();
    for (int level = 0; level <= m_mipMax; ++level) {
        const int w = getLevelWidth(level), h = getLevelHeight(level), d = getLevelDepth(level);
        const int bw = (w + 3) / 4, bh = (h + 3) / 4;
        for (int face = 0; face < faces; ++face) {
            std::vector<unsigned char>& level_data = m_surfaces[level * faces + face];
            std::vector<unsigned char> out(size_t(w) * h * d * channels);
            const unsigned char* block = level_data.data();
            unsigned char pixels[16][4];
            for (int z = 0; z < d; ++z) {
                for (int by = 0; by < bh; ++by) {
                    for (int bx = 0; bx < bw; ++bx, block += blockBytes) {
                        decodeBlock(m_format, block, pixels);
                        for (int i = 0; i < 16; ++i) {
                            const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                            // Blocks at the right and bottom edges reach past the level, and those
                            // texels are dropped. A 5 x 5 level has 2 x 2 blocks, or 64 texels, of
                            // which 25 are kept.
                            if (x >= w || y >= h) continue;
                            memcpy(&out[((size_t(z) * h + y) * w + x) * channels], pixels[i], channels);
                        }
                    }
                }
            }
            level_data = std::move(out);
        }
    }
    // Changed last, because the loops above still decode by the compressed format.
    m_format = target;
}

} // namespace base
