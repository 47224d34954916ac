#pragma once

// Uncompressed little-endian TIFF heightmaps: reads the size, sample layout and strip table
// from the file's directories, then reads or writes pixels at computed offsets with the file
// left open between calls. Opening accepts only one unsigned 16-bit sample per pixel in
// strips; a damaged file prints an "Error: ..." line and fails the open. Only regular files
// open (a pipe or a device never blocks the caller); pixels move with positional reads and
// writes, whole rows of neighbouring strips in one call (a large read in two halves at once,
// the second on a thread of its own).

#include <cstdint>
#include <memory>
#include <vector>

// One 12-byte directory entry. A value that fits in four bytes is stored in value itself (a
// SHORT in its low two bytes), a longer one at the file offset held there.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

void setTiffEntry(TiffEntry* entry, int tag, int type, int count, int value);

class TiffFile {
public:
    enum Mode { READ = 1, WRITE = 2, UPDATE = 3 };
    // The writer's file: header, directory, resolutions, software name and date.
    static constexpr uint32_t dataOffset = 258;

    // Mode 1 reads, 3 reads and writes; mode 2 is refused, as it would empty the file. Null
    // when the file cannot be opened, is no regular file or is no heightmap this reads. A
    // relative name is looked up in the core's search folders first.
    static std::unique_ptr<TiffFile> open(const char* path, int mode);
    // Writes a one-strip file and returns its handle, open for filling with the writers.
    // Mode 2 writes, 3 writes and reads; mode 1 and sizes outside 1..65535 are refused. Data
    // is written when dataSize is 0 or the image size, zeros otherwise.
    static std::unique_ptr<TiffFile> create(const char* path, int width, int height, int samplesPerPixel,
                                            int bitsPerSample, int mode, const void* data, uint64_t dataSize);

    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    ~TiffFile() { close(); }

    // Samples read or written; 0 for a pixel whose row has no strip.
    int readPixel(int x, int y, void* out);
    int writePixel(int x, int y, const void* in);
    // The part of the rectangle inside the image, into or from a buffer of w × h pixels with
    // rows of w pixels; pixels outside the image are left alone. Returns the pixels moved.
    int readRect(int x, int y, int w, int h, uint16_t* out);
    int writeRect(int x, int y, int w, int h, const void* data);
    void close();

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    uint32_t getBitsPerSample() const { return bitsPerSample; }
    uint32_t getSamplesPerPixel() const { return samplesPerPixel; }
    uint32_t getRowsPerStrip() const { return rowsPerStrip; }
    uint32_t getStripCount() const { return stripCount; }
    const std::vector<uint32_t>& getStripOffsets() const { return stripOffsets; }
    uint32_t getPixelSize() const { return bitsPerSample / 8 * samplesPerPixel; }
    uint32_t getPixelOffset(int x, unsigned y) const;

private:
    // The open file's descriptor, closed with its owner.
    class Descriptor {
    public:
        Descriptor() = default;
        ~Descriptor() { reset(); }
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        void reset(int fd = -1);
        int get() const { return m_fd; }
        explicit operator bool() const { return m_fd >= 0; }

    private:
        int m_fd = -1;
    };

    TiffFile() = default;
    // Bytes moved at a file offset, fewer only at the end of the file or on an error.
    size_t readAt(uint64_t offset, void* buffer, size_t length) const;
    // readAt, a large read in two halves at once.
    size_t readSplit(uint64_t offset, unsigned char* buffer, size_t length) const;
    size_t writeAt(uint64_t offset, const void* buffer, size_t length) const;
    // What the directories tell beyond the fields below, gathered while walking them.
    struct Layout;
    // Each step of opening prints what is wrong with the file and returns false.
    bool readHeader(const char* path, uint64_t fileSize) const;
    bool readDirectories(const char* path, uint64_t fileSize);
    bool walkDirectories(const char* path, Layout& layout);
    bool readDirectory(const char* path, uint32_t offset, Layout& layout, uint64_t& linkAt);
    bool takeEntry(const char* path, const TiffEntry& entry, Layout& layout);
    bool readEntry(const TiffEntry& entry, uint32_t& value, const char* path) const;
    static bool checkLayout(const char* path, const Layout& layout);
    bool readStripTable(const char* path, const TiffEntry& strips, uint64_t fileSize);
    bool readStripList(const char* path, uint32_t listAt, uint32_t valueBytes);
    bool validate(const char* path, uint64_t fileSize);
    uint64_t rowOffset(uint32_t y) const;
    // Moves count pixels of row y from x on: reading into or writing from buffer.
    size_t moveRow(int x, int y, int count, unsigned char* buffer, bool write);
    // Moves rows whole rows from row y on, those of neighbouring strips in one call.
    size_t moveRows(int y, int rows, unsigned char* buffer, bool write);
    int moveRect(int x, int y, int w, int h, unsigned char* buffer, bool write);

    Descriptor file;
    int width = 0;
    int height = 0;
    uint32_t bitsPerSample = 0;
    uint32_t samplesPerPixel = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t stripCount = 0;
    std::vector<uint32_t> stripOffsets;
};
