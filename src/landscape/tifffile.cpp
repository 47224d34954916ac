#include <game/tifffile.h>

#include <base/print.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_set>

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

int fileMode(int mode) {
    switch (mode) {
    case TiffFile::READ: return base::File::READ;
    case TiffFile::WRITE: return base::File::WRITE;
    case TiffFile::UPDATE: return base::File::READWRITE;
    default: return 0;
    }
}

} // namespace

void setTiffEntry(TiffEntry* entry, int tag, int type, int count, int value) {
    entry->tag = static_cast<uint16_t>(tag);
    entry->type = static_cast<uint16_t>(type);
    entry->count = static_cast<uint32_t>(count);
    entry->value = static_cast<uint32_t>(value);
}

std::unique_ptr<TiffFile> TiffFile::open(const char* path, int mode) {
    const int how = fileMode(mode);
    if (!path || !how) return nullptr;
    if (how == base::File::WRITE) {
        // "wb" would empty the file before its header could be read.
        base::print("Error: TIFF file %s: mode %d cannot read it\n", path, mode);
        return nullptr;
    }
    std::unique_ptr<TiffFile> tiff(new TiffFile);
    if (!tiff->file->open(path, how)) return nullptr;
    static const unsigned char magic[4] = {0x49, 0x49, 0x2A, 0x00};
    unsigned char header[4];
    if (tiff->file->read(header, 4) != 4 || memcmp(header, magic, 4) != 0) {
        base::print("Invalid TIFF header\n");
        return nullptr;
    }
    tiff->file->seek(0, SEEK_END);
    const long end = tiff->file->tell();
    const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
    tiff->file->seek(4);
    if (!tiff->readDirectories(path, size) || !tiff->validate(path, size)) return nullptr;
    return tiff;
}

// The value of a one-value tag by its type, or the first of a longer list.
bool TiffFile::readEntry(const TiffEntry& e, uint32_t& value, const char* path) {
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
    if (file->seek(e.value) != 0 || file->read(b, size) != size) {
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
    unsigned char b[12];
    for (;;) {
        if (file->read(b, 4) != 4) {
            invalid(path, "the directory chain is cut short");
            return false;
        }
        const uint32_t offset = get32(b);
        if (offset == 0) break;
        if (!seen.insert(offset).second) {
            invalid(path, "the directory chain loops back to offset %u", offset);
            return false;
        }
        if (file->seek(offset) != 0 || file->read(b, 2) != 2) {
            invalid(path, "directory at offset %u lies past the end", offset);
            return false;
        }
        const unsigned count = get16(b);
        std::vector<unsigned char> raw(count * 12u);
        if (file->read(raw.data(), raw.size()) != raw.size()) {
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
            default: break;
            }
        }
        // The next directory's offset follows the entries.
        if (file->seek(static_cast<long>(offset) + 2 + count * 12) != 0) return false;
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
    if (file->seek(strips.value) != 0 || file->read(list.data(), list.size()) != list.size()) {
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

size_t TiffFile::moveRow(int x, int y, int count, unsigned char* buffer, bool write) {
    if (!file || y < 0 || rowsPerStrip == 0 || static_cast<uint32_t>(y) / rowsPerStrip >= stripCount)
        return 0;
    if (file->seek(getPixelOffset(x, static_cast<unsigned>(y))) != 0) return 0;
    const size_t size = getPixelSize();
    if (size == 0) return 0;
    const size_t bytes = write ? file->write(buffer, size * count) : file->read(buffer, size * count);
    return bytes / size;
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
    for (int i = y < 0 ? -y : 0; i < h;) {
        const int row = y + i;
        // Whole rows that follow each other in one strip move at once.
        int rows = 1;
        if (count == width && w == width && rowsPerStrip > 1) {
            const uint32_t left = rowsPerStrip - static_cast<uint32_t>(row) % rowsPerStrip;
            rows = static_cast<int>(std::min<int64_t>(left, h - i));
        }
        unsigned char* at = buffer + (static_cast<size_t>(i) * w + skip) * size;
        total += static_cast<int>(moveRow(x + skip, row, count * rows, at, write));
        i += rows;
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
    if (!tiff->file->open(path, base::File::WRITE)) return nullptr;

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

    bool written = tiff->file->write(head, sizeof head) == sizeof head;
    if (written && data && (dataSize == 0 || dataSize == imageSize)) {
        written = tiff->file->write(data, imageSize) == imageSize;
    } else if (written) {
        static const unsigned char zeros[6000] = {};
        for (uint64_t left = imageSize; left > 0 && written;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, sizeof zeros));
            written = tiff->file->write(zeros, chunk) == chunk;
            left -= chunk;
        }
    }
    if (!written) {
        base::print("Error: TIFF file %s could not be written\n", path);
        return nullptr;
    }
    if (mode == UPDATE) {
        // The stream reopens for reading and writing on what was just written.
        // An absolute name, so that no search folder picks another file.
        char absolute[4096];
        tiff->file.emplace();
        if (!base::getAbsolutePath(path, absolute, sizeof absolute) ||
            !tiff->file->open(absolute, base::File::READWRITE))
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
