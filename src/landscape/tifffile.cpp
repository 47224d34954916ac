#include <game/tifffile.h>

#include <base/file.h>
#include <base/print.h>

#include <algorithm>
#include <array>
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

// Entry types.
enum Type { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };

// The tags read or written.
enum Tag : uint16_t {
    NEW_SUBFILE_TYPE = 254,
    IMAGE_WIDTH = 256,
    IMAGE_LENGTH = 257,
    BITS_PER_SAMPLE = 258,
    COMPRESSION = 259,
    PHOTOMETRIC_INTERPRETATION = 262,
    STRIP_OFFSETS = 273,
    ORIENTATION = 274,
    SAMPLES_PER_PIXEL = 277,
    ROWS_PER_STRIP = 278,
    STRIP_BYTE_COUNTS = 279,
    X_RESOLUTION = 282,
    Y_RESOLUTION = 283,
    RESOLUTION_UNIT = 296,
    SOFTWARE = 305,
    DATE_TIME = 306,
    TILE_WIDTH = 322,
    TILE_LENGTH = 323,
    TILE_OFFSETS = 324,
    TILE_BYTE_COUNTS = 325,
    SAMPLE_FORMAT = 339,
};

// The file's pieces, in bytes: the header is the signature and the link to the first
// directory; a directory is its entry count, its entries and the link to the next one.
constexpr size_t signatureBytes = 4;
constexpr uint64_t firstLinkAt = signatureBytes;
constexpr uint32_t linkBytes = 4;
constexpr uint32_t entryCountBytes = 2;
constexpr uint32_t entryBytes = 12;
constexpr uint32_t shortBytes = 2;
constexpr uint32_t longBytes = 4;
constexpr uint32_t shortBits = 16;
// An entry's values that fit in its value field sit there, else at the offset it holds.
constexpr uint32_t valueFieldBytes = 4;
constexpr uint32_t rationalBytes = 8;

const unsigned char littleEndianSignature[signatureBytes] = {0x49, 0x49, 0x2A, 0x00};
const unsigned char bigEndianSignature[signatureBytes] = {0x4D, 0x4D, 0x00, 0x2A};

// Values of the tags.
constexpr uint32_t noCompression = 1;
constexpr uint32_t unsignedSamples = 1; // sample formats
constexpr uint32_t signedSamples = 2;
constexpr uint32_t floatSamples = 3;
constexpr uint32_t wholeImageRows = 4294967295u; // RowsPerStrip when it is missing
constexpr uint32_t blackIsZero = 1;              // PhotometricInterpretation
constexpr uint32_t topLeft = 1;                  // Orientation
constexpr uint32_t inch = 2;                     // ResolutionUnit
constexpr uint32_t resolutionNumerator = 720000; // the writer's 72 pixels per inch
constexpr uint32_t resolutionDenominator = 10000;

// A heightmap pixel: one sample of 16 bits.
constexpr uint32_t heightBits = 16;
constexpr uint32_t heightSamples = 1;

// The writer's file: header, directory, the two resolutions, the software name and the date,
// then the image as one strip.
constexpr uint32_t writerDirectoryAt = 8;
constexpr uint32_t writerEntryCount = 16;
constexpr uint32_t writerEntriesAt = writerDirectoryAt + entryCountBytes;
constexpr uint32_t writerNextLinkAt = writerEntriesAt + writerEntryCount * entryBytes;
constexpr uint32_t xResolutionAt = writerNextLinkAt + linkBytes;
constexpr uint32_t yResolutionAt = xResolutionAt + rationalBytes;
constexpr uint32_t softwareAt = yResolutionAt + rationalBytes;
constexpr char software[] = "Heightmap Editor";
constexpr uint32_t softwareLength = sizeof software - 1; // without its zero
constexpr uint32_t dateAt = softwareAt + softwareLength;
constexpr uint32_t dateBytes = 20; // "YYYY:MM:DD hh:mm:ss" and a zero
static_assert(dateAt + dateBytes == TiffFile::dataOffset);
// Zeros fill an image without data in pieces of this many bytes.
constexpr size_t zeroPiece = 6000;

constexpr mode_t newFileMode = 0644;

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

// An entry's fields in their order in the file.
TiffEntry getEntry(const unsigned char* p) {
    return {get16(p), get16(p + 2), get32(p + 4), get32(p + 8)};
}
void putEntry(unsigned char* p, const TiffEntry& entry) {
    put16(p, entry.tag);
    put16(p + 2, entry.type);
    put32(p + 4, entry.count);
    put32(p + 8, entry.value);
}

// Bytes of one value of a SHORT or LONG entry.
uint32_t valueBytesOf(uint16_t type) {
    return type == SHORT ? shortBytes : longBytes;
}
bool valuesInField(const TiffEntry& entry) {
    return static_cast<uint64_t>(entry.count) * valueBytesOf(entry.type) <= valueFieldBytes;
}
// SHORT i of the values held in a value field, from its low bytes on.
uint32_t shortInField(uint32_t field, uint32_t i) {
    return static_cast<uint16_t>(field >> (shortBits * i));
}

const char* sampleFormatName(uint32_t format) {
    switch (format) {
    case signedSamples: return "signed integers";
    case floatSamples: return "floating point";
    default: return "unknown";
    }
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
    const int fd = ::open(path, flags, newFileMode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return fd;
}

// Everything the writer puts before the image data.
std::array<unsigned char, TiffFile::dataOffset> writerHead(int width, int height, int samplesPerPixel,
                                                           int bitsPerSample, uint32_t imageSize) {
    char date[dateBytes + 1] = {};
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y:%m:%d %T", &local);

    std::array<unsigned char, TiffFile::dataOffset> head{};
    memcpy(head.data(), littleEndianSignature, signatureBytes);
    put32(head.data() + firstLinkAt, writerDirectoryAt);
    put16(head.data() + writerDirectoryAt, writerEntryCount);
    const TiffEntry entries[writerEntryCount] = {
        {NEW_SUBFILE_TYPE, LONG, 1, 0},
        {IMAGE_WIDTH, SHORT, 1, static_cast<uint32_t>(width)},
        {IMAGE_LENGTH, SHORT, 1, static_cast<uint32_t>(height)},
        {BITS_PER_SAMPLE, SHORT, 1, static_cast<uint32_t>(bitsPerSample)},
        {COMPRESSION, SHORT, 1, noCompression},
        {PHOTOMETRIC_INTERPRETATION, SHORT, 1, blackIsZero},
        {STRIP_OFFSETS, LONG, 1, TiffFile::dataOffset},
        {ORIENTATION, SHORT, 1, topLeft},
        {SAMPLES_PER_PIXEL, SHORT, 1, static_cast<uint32_t>(samplesPerPixel)},
        {ROWS_PER_STRIP, SHORT, 1, static_cast<uint32_t>(height)},
        {STRIP_BYTE_COUNTS, LONG, 1, imageSize},
        {X_RESOLUTION, RATIONAL, 1, xResolutionAt},
        {Y_RESOLUTION, RATIONAL, 1, yResolutionAt},
        {RESOLUTION_UNIT, SHORT, 1, inch},
        {SOFTWARE, ASCII, softwareLength, softwareAt},
        {DATE_TIME, ASCII, dateBytes, dateAt},
    };
    for (uint32_t i = 0; i < writerEntryCount; ++i)
        putEntry(head.data() + writerEntriesAt + entryBytes * i, entries[i]);
    put32(head.data() + writerNextLinkAt, 0);
    for (const uint32_t at : {xResolutionAt, yResolutionAt}) {
        put32(head.data() + at, resolutionNumerator);
        put32(head.data() + at + longBytes, resolutionDenominator);
    }
    memcpy(head.data() + softwareAt, software, softwareLength);
    memcpy(head.data() + dateAt, date, dateBytes);
    return head;
}

constexpr uint64_t writePiece = 1 << 20;
// A read of this many bytes and more is made in two halves at once: the kernel's copy of the
// second runs on another core.
constexpr size_t splitReadFrom = 8 << 20;

} // namespace

// What the directories tell beyond the handle's fields: checked once the chain is walked.
struct TiffFile::Layout {
    TiffEntry strips{}; // StripOffsets; tag 0 when the file has none
    bool haveRows = false;
    bool tiled = false;
    uint32_t format = unsignedSamples; // of the first sample
};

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
    if (!tiff->readHeader(path, size) || !tiff->readDirectories(path, size) || !tiff->validate(path, size))
        return nullptr;
    return tiff;
}

// The little-endian signature; the line of a file without it is followed by one naming why.
bool TiffFile::readHeader(const char* path, uint64_t fileSize) const {
    unsigned char signature[signatureBytes] = {};
    if (readAt(0, signature, signatureBytes) == signatureBytes &&
        memcmp(signature, littleEndianSignature, signatureBytes) == 0)
        return true;
    base::print("Invalid TIFF header\n");
    if (fileSize < signatureBytes)
        invalid(path, "%llu bytes, shorter than the 4-byte header",
                static_cast<unsigned long long>(fileSize));
    else if (memcmp(signature, bigEndianSignature, signatureBytes) == 0)
        invalid(path, "it is big-endian (MM); only little-endian (II) files are read");
    else
        invalid(path, "it does not begin with the little-endian signature 49 49 2A 00");
    return false;
}

// The value of a one-value tag by its type, or the first of a longer list.
bool TiffFile::readEntry(const TiffEntry& entry, uint32_t& value, const char* path) const {
    if (entry.type != SHORT && entry.type != LONG) {
        invalid(path, "tag %u has type %u, not SHORT or LONG", entry.tag, entry.type);
        return false;
    }
    if (valuesInField(entry)) {
        value = entry.type == SHORT ? shortInField(entry.value, 0) : entry.value;
        return true;
    }
    const uint32_t valueBytes = valueBytesOf(entry.type);
    unsigned char first[valueFieldBytes];
    if (readAt(entry.value, first, valueBytes) != valueBytes) {
        invalid(path, "tag %u points past the end", entry.tag);
        return false;
    }
    value = entry.type == SHORT ? get16(first) : get32(first);
    return true;
}

bool TiffFile::readDirectories(const char* path, uint64_t fileSize) {
    Layout layout;
    if (!walkDirectories(path, layout) || !checkLayout(path, layout)) return false;
    if (!layout.haveRows) rowsPerStrip = wholeImageRows;
    return readStripTable(path, layout.strips, fileSize);
}

// The chain of directories from the header's link to a link of 0; each directory's values
// overwrite those of the ones before it.
bool TiffFile::walkDirectories(const char* path, Layout& layout) {
    std::unordered_set<uint32_t> seen;
    uint64_t linkAt = firstLinkAt;
    for (;;) {
        unsigned char link[linkBytes];
        if (readAt(linkAt, link, linkBytes) != linkBytes) {
            invalid(path, "the directory chain is cut short");
            return false;
        }
        const uint32_t offset = get32(link);
        if (offset == 0) return true;
        if (!seen.insert(offset).second) {
            invalid(path, "the directory chain loops back to offset %u", offset);
            return false;
        }
        if (!readDirectory(path, offset, layout, linkAt)) return false;
    }
}

// The entries of the directory at offset, taken in turn; linkAt becomes where the link to the
// next directory is stored.
bool TiffFile::readDirectory(const char* path, uint32_t offset, Layout& layout, uint64_t& linkAt) {
    unsigned char countField[entryCountBytes];
    if (readAt(offset, countField, entryCountBytes) != entryCountBytes) {
        invalid(path, "directory at offset %u lies past the end", offset);
        return false;
    }
    const unsigned count = get16(countField);
    const uint64_t entriesAt = static_cast<uint64_t>(offset) + entryCountBytes;
    std::vector<unsigned char> entries(count * entryBytes);
    if (readAt(entriesAt, entries.data(), entries.size()) != entries.size()) {
        invalid(path, "directory at offset %u is cut short", offset);
        return false;
    }
    for (unsigned i = 0; i < count; ++i)
        if (!takeEntry(path, getEntry(entries.data() + entryBytes * i), layout)) return false;
    linkAt = entriesAt + entries.size();
    return true;
}

// One entry into the handle's fields, or into the layout for the checks after the walk; other
// tags are skipped.
bool TiffFile::takeEntry(const char* path, const TiffEntry& entry, Layout& layout) {
    uint32_t value = 0;
    switch (entry.tag) {
    case IMAGE_WIDTH:
        if (!readEntry(entry, value, path)) return false;
        width = static_cast<int>(value);
        break;
    case IMAGE_LENGTH:
        if (!readEntry(entry, value, path)) return false;
        height = static_cast<int>(value);
        break;
    case BITS_PER_SAMPLE: // one value per sample; the entry's own count tells where they are
        if (!readEntry(entry, value, path)) return false;
        bitsPerSample = shortInField(value, 0);
        break;
    case COMPRESSION:
        if (!readEntry(entry, value, path)) return false;
        if (value != noCompression) {
            base::print("Error: Image compressed\n");
            invalid(path, "compression %u, not 1 (none)", value);
            return false;
        }
        break;
    case STRIP_OFFSETS: layout.strips = entry; break;
    case SAMPLES_PER_PIXEL:
        if (!readEntry(entry, value, path)) return false;
        samplesPerPixel = value;
        break;
    case ROWS_PER_STRIP:
        if (!readEntry(entry, value, path)) return false;
        rowsPerStrip = value;
        layout.haveRows = true;
        break;
    case TILE_WIDTH:
    case TILE_LENGTH:
    case TILE_OFFSETS:
    case TILE_BYTE_COUNTS: layout.tiled = true; break;
    case SAMPLE_FORMAT: // the first sample's
        if (!readEntry(entry, value, path)) return false;
        layout.format = value;
        break;
    default: break;
    }
    return true;
}

// Only images in strips of unsigned samples are read.
bool TiffFile::checkLayout(const char* path, const Layout& layout) {
    if (layout.tiled) {
        invalid(path, "the image is stored in tiles; only images in strips are read");
        return false;
    }
    if (layout.format != unsignedSamples) {
        invalid(path, "samples of format %u (%s), not unsigned integers", layout.format,
                sampleFormatName(layout.format));
        return false;
    }
    return true;
}

// Bounded by the rows before anything is allocated: a strip holds at least one row. Without the
// tag or the rows the table stays empty, and the size check reports it.
bool TiffFile::readStripTable(const char* path, const TiffEntry& strips, uint64_t fileSize) {
    stripCount = strips.count;
    if (strips.tag == 0) return true;
    if (strips.type != SHORT && strips.type != LONG) {
        invalid(path, "StripOffsets has type %u, not SHORT or LONG", strips.type);
        return false;
    }
    if (height <= 0) return true;
    const uint32_t valueBytes = valueBytesOf(strips.type);
    const bool inField = valuesInField(strips);
    if (stripCount == 0 || stripCount > static_cast<uint32_t>(height) ||
        (!inField && strips.value + static_cast<uint64_t>(stripCount) * valueBytes > fileSize)) {
        invalid(path, "%u strips for %d rows in %llu bytes", stripCount, height,
                static_cast<unsigned long long>(fileSize));
        return false;
    }
    stripOffsets.resize(stripCount);
    if (!inField) return readStripList(path, strips.value, valueBytes);
    for (uint32_t i = 0; i < stripCount; ++i)
        stripOffsets[i] = strips.type == SHORT ? shortInField(strips.value, i) : strips.value;
    return true;
}

// A strip table too long for the value field, read from listAt.
bool TiffFile::readStripList(const char* path, uint32_t listAt, uint32_t valueBytes) {
    std::vector<unsigned char> list(static_cast<size_t>(stripCount) * valueBytes);
    if (readAt(listAt, list.data(), list.size()) != list.size()) {
        invalid(path, "the strip table is cut short");
        return false;
    }
    for (uint32_t i = 0; i < stripCount; ++i) {
        const unsigned char* at = list.data() + static_cast<size_t>(i) * valueBytes;
        stripOffsets[i] = valueBytes == shortBytes ? get16(at) : get32(at);
    }
    return true;
}

bool TiffFile::validate(const char* path, uint64_t fileSize) {
    if (width <= 0 || height <= 0) {
        invalid(path, "size %d x %d", width, height);
        return false;
    }
    if (bitsPerSample != heightBits || samplesPerPixel != heightSamples) {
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
    const uint32_t stripAt = strip < stripOffsets.size() ? stripOffsets[strip] : 0;
    return stripAt +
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
    const auto fits = [](int v) { return v >= 1 && v <= UINT16_MAX; };
    if (!fits(width) || !fits(height) || !fits(samplesPerPixel) || !fits(bitsPerSample)) {
        base::print(
            "Error: TIFF file %s: %d x %d pixels of %d samples of %d bits do not fit its SHORT fields\n",
            path, width, height, samplesPerPixel, bitsPerSample);
        return nullptr;
    }
    const uint64_t imageSize = static_cast<uint64_t>(width) * height * samplesPerPixel * (bitsPerSample / 8);
    if (imageSize > UINT32_MAX - dataOffset) {
        base::print("Error: TIFF file %s: an image of %llu bytes does not fit\n", path,
                    static_cast<unsigned long long>(imageSize));
        return nullptr;
    }
    std::unique_ptr<TiffFile> tiff(new TiffFile);
    // Writing and updating both start an empty file; updating may read it back.
    uint64_t oldSize = 0;
    tiff->file.reset(openRegular(path, openFlags(mode) | O_CREAT | O_TRUNC, oldSize));
    if (!tiff->file) return nullptr;

    const auto head =
        writerHead(width, height, samplesPerPixel, bitsPerSample, static_cast<uint32_t>(imageSize));
    bool written = tiff->writeAt(0, head.data(), head.size()) == head.size();
    if (written && data && (dataSize == 0 || dataSize == imageSize)) {
        written = tiff->writeAt(dataOffset, data, imageSize) == imageSize;
    } else if (written) {
        static const unsigned char zeros[zeroPiece] = {};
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
