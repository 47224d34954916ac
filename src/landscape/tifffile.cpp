#include <game/tifffile.h>

#include <base/file.h>
#include <base/print.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Type { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };

uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// A damaged file: the reason after the file's name.
void invalid(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
void invalid(const char* path, const char* format, ...) {
    base::print("Error: Invalid TIFF file %s: ", path);
    va_list args;
    va_start(args, format);
    base::vprint(format, args);
    va_end(args);
    base::print("\n");
}

// The open flags of a mode, or 0 for none. Never blocking: a pipe or a device opens at once
// (and is then refused as no regular file).
int openFlags(int mode) {
    constexpr int always = O_CLOEXEC | O_NONBLOCK;
    switch (mode) {
    case TiffFile::READ: return O_RDONLY | always;
    case TiffFile::WRITE: return O_WRONLY | O_CREAT | O_TRUNC | always;
    case TiffFile::UPDATE: return O_RDWR | always;
    default: return 0;
    }
}

// A descriptor of the regular file at path, or -1; its size in size.
int openRegular(const char* path, int flags, uint64_t& size) {
    const int fd = ::open(path, flags, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return fd;
}

constexpr uint64_t writePiece = 1 << 20;
// A read of this many bytes and more is made in two halves at once: the kernel's copy of the
// second runs on another core.
constexpr size_t splitReadFrom = 8 << 20;

// Image sample formats (tag 339).
constexpr uint32_t unsignedSamples = 1;
constexpr uint32_t signedSamples = 2;

} // namespace

void setTiffEntry(TiffEntry* entry, int tag, int type, int count, int value) {
    entry->tag = static_cast<uint16_t>(tag);
    entry->type = static_cast<uint16_t>(type);
    entry->count = static_cast<uint32_t>(count);
    entry->value = static_cast<uint32_t>(value);
}

void TiffFile::Descriptor::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

size_t TiffFile::readAt(uint64_t offset, void* buffer, size_t length) const {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(file.get(), static_cast<char*>(buffer) + done, length - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t TiffFile::readSplit(uint64_t offset, unsigned char* buffer, size_t length) const {
    if (length < splitReadFrom) return readAt(offset, buffer, length);
    constexpr size_t align = 1 << 16;
    const size_t half = length / 2 / align * align;
    size_t second = 0;
    const auto readSecond = [&] { second = readAt(offset + half, buffer + half, length - half); };
    // A joinable thread of its own: base::Thread is for long-lived workers, its join polls.
    std::thread helper;
    try {
        helper = std::thread(readSecond);
    } catch (const std::system_error&) {
        readSecond(); // no thread to be had: read it here
    }
    const size_t first = readAt(offset, buffer, half);
    if (helper.joinable()) helper.join();
    return first == half ? first + second : first;
}

size_t TiffFile::writeAt(uint64_t offset, const void* buffer, size_t length) const {
    size_t done = 0;
    while (done < length) {
        const ssize_t put = ::pwrite(file.get(), static_cast<const char*>(buffer) + done, length - done,
                                     static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return done;
}

std::unique_ptr<TiffFile> TiffFile::open(const char* path, int mode) {
    const int flags = openFlags(mode);
    if (!path || !*path || !flags) return nullptr;
    if (mode == WRITE) {
        // Writing would empty the file before its header could be read.
        base::print("Error: TIFF file %s: mode %d cannot read it\n", path, mode);
        return nullptr;
    }
    // Found in the search folders as the core's files are.
    std::string found;
    if (!base::File::findInSearchPaths(path, found)) found = path;
    std::unique_ptr<TiffFile> tiff(new TiffFile);
    uint64_t size = 0;
    tiff->file.reset(openRegular(found.c_str(), flags, size));
    if (!tiff->file) return nullptr;
    static const unsigned char magic[4] = {0x49, 0x49, 0x2A, 0x00};
    unsigned char header[4];
    if (tiff->readAt(0, header, 4) != 4 || memcmp(header, magic, 4) != 0) {
        base::print("Invalid TIFF header\n");
        static const unsigned char bigEndian[4] = {0x4D, 0x4D, 0x00, 0x2A};
        if (size < 4)
            invalid(path, "%llu bytes, shorter than the 4-byte header",
                    static_cast<unsigned long long>(size));
        else if (memcmp(header, bigEndian, 4) == 0)
            invalid(path, "it is big-endian (MM); only little-endian (II) files are read");
        else
            invalid(path, "it does not begin with the little-endian signature 49 49 2A 00");
        return nullptr;
    }
    if (!tiff->readDirectories(path, size) || !tiff->validate(path, size)) return nullptr;
    return tiff;
}

// The value of a one-value tag by its type, or the first of a longer list.
bool TiffFile::readEntry(const TiffEntry& e, uint32_t& value, const char* path) const {
    const uint32_t size = e.type == SHORT ? 2 : 4;
    if (e.type != SHORT && e.type != LONG) {
        invalid(path, "tag %u has type %u, not SHORT or LONG", e.tag, e.type);
        return false;
    }
    if (static_cast<uint64_t>(e.count) * size <= 4) {
        value = e.type == SHORT ? (e.value & 0xffff) : e.value;
        return true;
    }
    unsigned char b[4];
    if (readAt(e.value, b, size) != size) {
        invalid(path, "tag %u points past the end", e.tag);
        return false;
    }
    value = size == 2 ? get16(b) : get32(b);
    return true;
}

bool TiffFile::readDirectories(const char* path, uint64_t fileSize) {
    std::unordered_set<uint32_t> seen;
    TiffEntry strips{};
    bool haveRows = false;
    bool tiled = false;
    uint32_t format = unsignedSamples;
    unsigned char b[4];
    uint64_t link = 4; // where the next directory's offset is stored
    for (;;) {
        if (readAt(link, b, 4) != 4) {
            invalid(path, "the directory chain is cut short");
            return false;
        }
        const uint32_t offset = get32(b);
        if (offset == 0) break;
        if (!seen.insert(offset).second) {
            invalid(path, "the directory chain loops back to offset %u", offset);
            return false;
        }
        if (readAt(offset, b, 2) != 2) {
            invalid(path, "directory at offset %u lies past the end", offset);
            return false;
        }
        const unsigned count = get16(b);
        std::vector<unsigned char> raw(count * 12u);
        if (readAt(static_cast<uint64_t>(offset) + 2, raw.data(), raw.size()) != raw.size()) {
            invalid(path, "directory at offset %u is cut short", offset);
            return false;
        }
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char* p = raw.data() + 12 * i;
            const TiffEntry e{get16(p), get16(p + 2), get32(p + 4), get32(p + 8)};
            uint32_t value = 0;
            switch (e.tag) {
            case 256:
                if (!readEntry(e, value, path)) return false;
                width = static_cast<int>(value);
                break;
            case 257:
                if (!readEntry(e, value, path)) return false;
                height = static_cast<int>(value);
                break;
            case 258: // one value per sample; the entry's own count tells where they are
                if (!readEntry(e, value, path)) return false;
                bitsPerSample = value & 0xffff;
                break;
            case 259:
                if (!readEntry(e, value, path)) return false;
                if (value != 1) {
                    base::print("Error: Image compressed\n");
                    invalid(path, "compression %u, not 1 (none)", value);
                    return false;
                }
                break;
            case 273: strips = e; break;
            case 277:
                if (!readEntry(e, value, path)) return false;
                samplesPerPixel = value;
                break;
            case 278:
                if (!readEntry(e, value, path)) return false;
                rowsPerStrip = value;
                haveRows = true;
                break;
            case 322: // TileWidth, TileLength, TileOffsets, TileByteCounts
            case 323:
            case 324:
            case 325: tiled = true; break;
            case 339: // SampleFormat, the first sample's
                if (!readEntry(e, value, path)) return false;
                format = value;
                break;
            default: break;
            }
        }
        link = static_cast<uint64_t>(offset) + 2 + count * 12u;
    }
    if (tiled) {
        invalid(path, "the image is stored in tiles; only images in strips are read");
        return false;
    }
    if (format != unsignedSamples) {
        invalid(path, "samples of format %u (%s), not unsigned integers", format,
                format == signedSamples ? "signed integers"
                : format == 3           ? "floating point"
                                        : "unknown");
        return false;
    }
    if (!haveRows) rowsPerStrip = 4294967295u;

    // Bounded by the rows before anything is allocated: a strip holds at least one row.
    stripCount = strips.count;
    if (strips.tag == 0) return true;
    if (strips.type != SHORT && strips.type != LONG) {
        invalid(path, "StripOffsets has type %u, not SHORT or LONG", strips.type);
        return false;
    }
    if (height <= 0) return true; // the size check reports it
    const uint32_t size = strips.type == SHORT ? 2 : 4;
    if (stripCount == 0 || stripCount > static_cast<uint32_t>(height) ||
        (static_cast<uint64_t>(stripCount) * size > 4 &&
         strips.value + static_cast<uint64_t>(stripCount) * size > fileSize)) {
        invalid(path, "%u strips for %d rows in %llu bytes", stripCount, height,
                static_cast<unsigned long long>(fileSize));
        return false;
    }
    stripOffsets.resize(stripCount);
    if (static_cast<uint64_t>(stripCount) * size <= 4) {
        for (uint32_t i = 0; i < stripCount; ++i)
            stripOffsets[i] = size == 2 ? (strips.value >> (16 * i)) & 0xffff : strips.value;
        return true;
    }
    std::vector<unsigned char> list(static_cast<size_t>(stripCount) * size);
    if (readAt(strips.value, list.data(), list.size()) != list.size()) {
        invalid(path, "the strip table is cut short");
        return false;
    }
    for (uint32_t i = 0; i < stripCount; ++i)
        stripOffsets[i] = size == 2 ? get16(&list[2 * i]) : get32(&list[4 * i]);
    return true;
}

bool TiffFile::validate(const char* path, uint64_t fileSize) {
    if (width <= 0 || height <= 0) {
        invalid(path, "size %d x %d", width, height);
        return false;
    }
    if (bitsPerSample != 16 || samplesPerPixel != 1) {
        invalid(path, "%u samples of %u bits per pixel, not one of 16 bits", samplesPerPixel, bitsPerSample);
        return false;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(width) * getPixelSize();
    if (rowBytes * static_cast<uint64_t>(height) > INT_MAX) {
        invalid(path, "size %d x %d is too large", width, height);
        return false;
    }
    if (rowsPerStrip == 0) {
        invalid(path, "RowsPerStrip is 0");
        return false;
    }
    const uint32_t needed = (static_cast<uint32_t>(height) - 1) / rowsPerStrip + 1;
    if (stripCount < needed) {
        invalid(path, "%u strips for %d rows of %u", stripCount, height, rowsPerStrip);
        return false;
    }
    for (uint32_t i = 0; i < needed; ++i) {
        const uint64_t first = static_cast<uint64_t>(i) * rowsPerStrip;
        const uint64_t rows = std::min<uint64_t>(rowsPerStrip, static_cast<uint64_t>(height) - first);
        if (stripOffsets[i] + rows * rowBytes > fileSize) {
            invalid(path, "strip %u ends past the end of the file", i);
            return false;
        }
    }
    return true;
}

uint32_t TiffFile::getPixelOffset(int x, unsigned y) const {
    const uint32_t strip = y / rowsPerStrip;
    const uint32_t base = strip < stripOffsets.size() ? stripOffsets[strip] : 0;
    return base +
           getPixelSize() * (static_cast<uint32_t>(x) + (y % rowsPerStrip) * static_cast<uint32_t>(width));
}

uint64_t TiffFile::rowOffset(uint32_t y) const {
    return stripOffsets[y / rowsPerStrip] +
           static_cast<uint64_t>(y % rowsPerStrip) * static_cast<uint32_t>(width) * getPixelSize();
}

size_t TiffFile::moveRow(int x, int y, int count, unsigned char* buffer, bool write) {
    if (!file || y < 0 || rowsPerStrip == 0 || static_cast<uint32_t>(y) / rowsPerStrip >= stripCount)
        return 0;
    const size_t size = getPixelSize();
    if (size == 0 || count <= 0) return 0;
    const uint64_t at = rowOffset(static_cast<uint32_t>(y)) + static_cast<uint64_t>(x) * size;
    const size_t length = size * static_cast<size_t>(count);
    return (write ? writeAt(at, buffer, length) : readAt(at, buffer, length)) / size;
}

size_t TiffFile::moveRows(int y, int rows, unsigned char* buffer, bool write) {
    const size_t rowBytes = static_cast<size_t>(width) * getPixelSize();
    size_t moved = 0;
    while (rows > 0) {
        const uint32_t first = static_cast<uint32_t>(y);
        if (!file || rowsPerStrip == 0 || first / rowsPerStrip >= stripCount || rowBytes == 0) break;
        // The rows left in this strip, and those of the following strips that lie right
        // after it in the file.
        uint32_t strip = first / rowsPerStrip;
        uint64_t run = std::min<uint64_t>(rowsPerStrip - first % rowsPerStrip, static_cast<uint64_t>(rows));
        while (run < static_cast<uint64_t>(rows) && strip + 1 < stripCount &&
               stripOffsets[strip + 1] ==
                   stripOffsets[strip] + static_cast<uint64_t>(rowsPerStrip) * rowBytes) {
            ++strip;
            run = std::min<uint64_t>(run + rowsPerStrip, static_cast<uint64_t>(rows));
        }
        // Written in pieces of about a megabyte, which the copy keeps in the cache; read in
        // one piece, straight into the caller's rows.
        if (write) run = std::min<uint64_t>(run, std::max<uint64_t>(1, writePiece / rowBytes));
        const size_t length = static_cast<size_t>(run) * rowBytes;
        const uint64_t at = rowOffset(first);
        const size_t done = write ? writeAt(at, buffer, length) : readSplit(at, buffer, length);
        moved += done / getPixelSize();
        if (done != length) break;
        buffer += length;
        y += static_cast<int>(run);
        rows -= static_cast<int>(run);
    }
    return moved;
}

int TiffFile::readPixel(int x, int y, void* out) {
    return moveRow(x, y, 1, static_cast<unsigned char*>(out), false) ? static_cast<int>(samplesPerPixel) : 0;
}

int TiffFile::writePixel(int x, int y, const void* in) {
    return moveRow(x, y, 1, static_cast<unsigned char*>(const_cast<void*>(in)), true)
               ? static_cast<int>(samplesPerPixel)
               : 0;
}

int TiffFile::moveRect(int x, int y, int w, int h, unsigned char* buffer, bool write) {
    // An empty or negative rectangle moves nothing.
    if (w <= 0 || h <= 0 || !buffer) return 0;
    if (static_cast<int64_t>(x) + w <= 0 || static_cast<int64_t>(y) + h <= 0 || x >= width || y >= height)
        return 0;
    const int skip = x < 0 ? -x : 0;
    const int count = static_cast<int64_t>(x) + w > width ? width - x - skip : w - skip;
    if (static_cast<int64_t>(y) + h > height) h = height - y;
    const size_t size = getPixelSize();
    int total = 0;
    const int top = y < 0 ? -y : 0;
    // Whole rows move together, as far as the strips lie one after another in the file.
    if (count == width && w == width && top < h)
        return static_cast<int>(
            moveRows(y + top, h - top, buffer + static_cast<size_t>(top) * w * size, write));
    for (int i = top; i < h; ++i) {
        unsigned char* at = buffer + (static_cast<size_t>(i) * w + skip) * size;
        total += static_cast<int>(moveRow(x + skip, y + i, count, at, write));
    }
    return total;
}

int TiffFile::readRect(int x, int y, int w, int h, uint16_t* out) {
    return moveRect(x, y, w, h, reinterpret_cast<unsigned char*>(out), false);
}

int TiffFile::writeRect(int x, int y, int w, int h, const void* data) {
    return moveRect(x, y, w, h, static_cast<unsigned char*>(const_cast<void*>(data)), true);
}

void TiffFile::close() {
    file.reset();
}

std::unique_ptr<TiffFile> TiffFile::create(const char* path, int width, int height, int samplesPerPixel,
                                           int bitsPerSample, int mode, const void* data, uint64_t dataSize) {
    if (!path) return nullptr;
    if (mode != WRITE && mode != UPDATE) {
        base::print("Error: TIFF file %s: mode %d does not write\n", path, mode);
        return nullptr;
    }
    const auto fits = [](int v) { return v >= 1 && v <= 65535; };
    if (!fits(width) || !fits(height) || !fits(samplesPerPixel) || !fits(bitsPerSample)) {
        base::print(
            "Error: TIFF file %s: %d x %d pixels of %d samples of %d bits do not fit its SHORT fields\n",
            path, width, height, samplesPerPixel, bitsPerSample);
        return nullptr;
    }
    const uint64_t imageSize = static_cast<uint64_t>(width) * height * samplesPerPixel * (bitsPerSample / 8);
    if (imageSize > 0xffffffffu - dataOffset) {
        base::print("Error: TIFF file %s: an image of %llu bytes does not fit\n", path,
                    static_cast<unsigned long long>(imageSize));
        return nullptr;
    }
    std::unique_ptr<TiffFile> tiff(new TiffFile);
    // Writing and updating both start an empty file; updating may read it back.
    uint64_t oldSize = 0;
    tiff->file.reset(openRegular(path, openFlags(mode) | O_CREAT | O_TRUNC, oldSize));
    if (!tiff->file) return nullptr;

    static const char software[] = "Heightmap Editor";
    const uint32_t softwareLength = sizeof software - 1;
    char date[21] = {};
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y:%m:%d %T", &local);

    unsigned char head[dataOffset] = {0x49, 0x49, 0x2A, 0x00};
    put32(head + 4, 8);
    put16(head + 8, 16);
    const uint32_t xres = 206, yres = 214, softwareAt = 222, dateAt = softwareAt + softwareLength;
    const TiffEntry entries[16] = {
        {254, LONG, 1, 0},
        {256, SHORT, 1, static_cast<uint32_t>(width)},
        {257, SHORT, 1, static_cast<uint32_t>(height)},
        {258, SHORT, 1, static_cast<uint32_t>(bitsPerSample)},
        {259, SHORT, 1, 1},
        {262, SHORT, 1, 1},
        {273, LONG, 1, dataOffset},
        {274, SHORT, 1, 1},
        {277, SHORT, 1, static_cast<uint32_t>(samplesPerPixel)},
        {278, SHORT, 1, static_cast<uint32_t>(height)},
        {279, LONG, 1, static_cast<uint32_t>(imageSize)},
        {282, RATIONAL, 1, xres},
        {283, RATIONAL, 1, yres},
        {296, SHORT, 1, 2},
        {305, ASCII, softwareLength, softwareAt},
        {306, ASCII, 20, dateAt},
    };
    for (int i = 0; i < 16; ++i) {
        unsigned char* p = head + 10 + 12 * i;
        put16(p, entries[i].tag);
        put16(p + 2, entries[i].type);
        put32(p + 4, entries[i].count);
        put32(p + 8, entries[i].value);
    }
    put32(head + 202, 0);
    put32(head + xres, 720000);
    put32(head + xres + 4, 10000);
    put32(head + yres, 720000);
    put32(head + yres + 4, 10000);
    memcpy(head + softwareAt, software, softwareLength);
    memcpy(head + dateAt, date, 20);

    bool written = tiff->writeAt(0, head, sizeof head) == sizeof head;
    if (written && data && (dataSize == 0 || dataSize == imageSize)) {
        written = tiff->writeAt(dataOffset, data, imageSize) == imageSize;
    } else if (written) {
        static const unsigned char zeros[6000] = {};
        uint64_t at = dataOffset;
        for (uint64_t left = imageSize; left > 0 && written;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, sizeof zeros));
            written = tiff->writeAt(at, zeros, chunk) == chunk;
            left -= chunk;
            at += chunk;
        }
    }
    if (!written) {
        base::print("Error: TIFF file %s could not be written\n", path);
        return nullptr;
    }
    tiff->width = width;
    tiff->height = height;
    tiff->bitsPerSample = static_cast<uint32_t>(bitsPerSample);
    tiff->samplesPerPixel = static_cast<uint32_t>(samplesPerPixel);
    tiff->rowsPerStrip = static_cast<uint32_t>(height);
    tiff->stripCount = 1;
    tiff->stripOffsets.assign(1, dataOffset);
    return tiff;
}
