// Heightmap files: round trips through the writer, rectangle clipping, the writer's bytes and
// damaged files that must fail to open with their error line.

#include "support/game_support.h"

#include <game/tifffile.h>

#include <base/file.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks TiffFile from three sides: files it writes itself, files put together byte by byte here,
// and stored fixtures, some of them damaged on purpose. Sample values mostly come from formulas,
// so the expected pixels are computed without trusting the reader. Reads often go into buffers
// prefilled with a marker, which shows both what was stored and what was left alone. Calls whose
// messages matter run inside capture, which hands back what they printed. The Tiff fixture gives
// the tests a scratch directory, made before each one and removed after it.
std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins four bytes, lowest first. The top byte is cast before its shift because a byte of 128 or
// more, promoted to int, would not fit after moving up 24 bits. Nothing checks the index, so the
// caller must know that i + 3 lies inside b.
uint32_t at32(const std::vector<unsigned char>& b, size_t i) {
    return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | static_cast<uint32_t>(b[i + 3]) << 24;
}
uint16_t at16(const std::vector<unsigned char>& b, size_t i) {
    return static_cast<uint16_t>(b[i] | b[i + 1] << 8);
}

// TEST_DATA_DIR is joined to the literal beside it at compile time, so the build must define it as
// a quoted string.
std::string fixture(const char* name) {
    return std::string(TEST_DATA_DIR "/tiff/") + name;
}

// The pixels of the 4 x 4 fixtures: byte k of the data is (37 k + 11) mod 256.
std::vector<uint16_t> fixturePixels(int w, int h) {
    // Sample k takes bytes 2k and 2k + 1, low byte first. For k = 0 these are 11 and 48, giving
    // 0x300B; for k = 3 they are 233 and 270 mod 256 = 14, giving 0x0EE9.
    std::vector<uint16_t> out;
    for (int k = 0; k < w * h; ++k) {
        const int lo = (37 * (2 * k) + 11) & 255, hi = (37 * (2 * k + 1) + 11) & 255;
        out.push_back(static_cast<uint16_t>(lo | hi << 8));
    }
    return out;
}

// The process id in the directory name keeps test processes that run at the same time out of each
// other's files. Tests within one process reuse the name, which works because TearDown deletes the
// directory with all its contents.
class Tiff : public testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("tiff_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
};

TEST_F(Tiff, RoundTripsOfSeveralSizes) {
    // 65535 is the largest side tried here; the refusal test below shows that 65536 is turned
    // down.
    const struct { int w, h; } sizes[] = {{1, 1}, {3, 2}, {2, 7}, {257, 257}, {300, 200}, {65535, 1}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        std::vector<uint16_t> pixels(static_cast<size_t>(s.w) * s.h);
        // The cast keeps the value modulo 65536. Since 7919 is odd, 65536 samples in a row all
        // differ, so a shifted or swapped row shows up. Sample 9 is 71284 - 65536 = 5748.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7919 + 13);
        const std::string file = path("round.tif");
        // A size of 0 beside a non-null pointer still writes the pixels, as the comparison below
        // proves. The object returned is a temporary that is gone before the file is opened for
        // reading.
        ASSERT_TRUE(TiffFile::create(file.c_str(), s.w, s.h, 1, 16, TiffFile::WRITE, pixels.data(), 0));
        auto tiff = TiffFile::open(file.c_str(), TiffFile::READ);
        ASSERT_TRUE(tiff);
        EXPECT_EQ(tiff->getWidth(), s.w);
        EXPECT_EQ(tiff->getHeight(), s.h);
        // The writer puts the whole image into one strip, so the rows per strip equal the height.
        EXPECT_EQ(tiff->getRowsPerStrip(), static_cast<uint32_t>(s.h));
        std::vector<uint16_t> back(pixels.size(), 0xdead);
        EXPECT_EQ(tiff->readRect(0, 0, s.w, s.h, back.data()), s.w * s.h);
        EXPECT_EQ(back, pixels);
        uint16_t last = 0;
        EXPECT_EQ(tiff->readPixel(s.w - 1, s.h - 1, &last), 1);
        EXPECT_EQ(last, pixels.back());
    }
}

TEST_F(Tiff, ReadRectClipsToTheImage) {
    // A 3 x 2 image whose pixel (x, y) holds 10 y + x + 1; the buffer starts at 0xffff.
    const uint16_t image[] = {1, 2, 3, 11, 12, 13};
    const std::string file = path("clip.tif");
    // Here the size is given and matches the image exactly: 3 x 2 samples of 2 bytes are 12.
    ASSERT_TRUE(TiffFile::create(file.c_str(), 3, 2, 1, 16, TiffFile::WRITE, image, sizeof image));
    auto tiff = TiffFile::open(file.c_str(), TiffFile::READ);
    ASSERT_TRUE(tiff);
    // Marks a buffer element that the read must leave untouched; no pixel of the image has this
    // value.
    constexpr uint16_t _ = 0xffff;
    // The buffer keeps the layout of the whole requested rectangle, w samples to a row, and the
    // count returned covers just the pixels inside the image. With x = -2 and w = 4, columns -2
    // and -1 are skipped and pixels 1 and 2 land at elements 2 and 3. In the 5 x 4 case the
    // image's first row starts at row 1, column 1, which is element 6.
    const struct {
        int x, y, w, h, read;
        std::vector<uint16_t> buffer;
    } cases[] = {
        {0, 0, 3, 2, 6, {1, 2, 3, 11, 12, 13}},
        {-2, 0, 4, 1, 2, {_, _, 1, 2}},
        {1, 1, 4, 2, 2, {12, 13, _, _, _, _, _, _}},
        {-1, -1, 5, 4, 6, {_, _, _, _, _, _, 1, 2, 3, _, _, 11, 12, 13, _, _, _, _, _, _}},
        {2, -1, 1, 2, 1, {_, 3}},
        {3, 0, 2, 1, 0, {_, _}},  // starts at the right edge
        {0, 2, 1, 1, 0, {_}},     // starts at the bottom edge
        {-2, 0, 2, 1, 0, {_, _}}, // ends at the left edge
        {0, -3, 1, 3, 0, {_, _, _}},
        {1, 0, -1, 1, 0, {_}}, // a negative width moves nothing
        {1, 0, 1, -2, 0, {_}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.w << ", " << c.h);
        // Sized from the expected buffer rather than from w * h, so the cases with a negative side
        // still have an element that would show a stray write.
        std::vector<uint16_t> buffer(c.buffer.size(), _);
        EXPECT_EQ(tiff->readRect(c.x, c.y, c.w, c.h, buffer.data()), c.read);
        EXPECT_EQ(buffer, c.buffer);
    }
}

TEST_F(Tiff, WriterBytes) {
    const uint16_t image[] = {0x0201, 0x0403, 0x0605, 0x0807};
    const std::string file = path("bytes.tif");
    ASSERT_TRUE(TiffFile::create(file.c_str(), 2, 2, 1, 16, TiffFile::WRITE, image, 0));
    const std::vector<unsigned char> b = readBytes(file);
    // The 258 bytes before the pixels are the 8-byte header, a 2-byte entry count, 16 entries of
    // 12 bytes (10 to 202), the 4-byte link to a next directory, two 8-byte fractions (206 and
    // 214), 16 bytes of text (222) and 20 of date (238). The pixels add 2 x 2 x 2 = 8.
    ASSERT_EQ(b.size(), 258u + 8);
    // The little-endian signature, the first directory at offset 8, and that directory's count of
    // 16 entries.
    const unsigned char head[] = {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0, 16, 0};
    EXPECT_EQ(memcmp(b.data(), head, sizeof head), 0);
    // Each row is tag, type, count and value. Where the data does not fit in four bytes the value
    // is a file offset: 206 and 214 for the two resolutions, 222 for the text and 238 for the
    // date. Entry 273 points at the pixels, 279 gives their length in bytes.
    const uint32_t entries[16][4] = {
        {254, 4, 1, 0},   {256, 3, 1, 2}, {257, 3, 1, 2},    {258, 3, 1, 16},
        {259, 3, 1, 1},   {262, 3, 1, 1}, {273, 4, 1, 258},  {274, 3, 1, 1},
        {277, 3, 1, 1},   {278, 3, 1, 2}, {279, 4, 1, 8},    {282, 5, 1, 206},
        {283, 5, 1, 214}, {296, 3, 1, 2}, {305, 2, 16, 222}, {306, 2, 20, 238},
    };
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(entries[i][0]);
        const size_t e = 10 + 12 * i;
        EXPECT_EQ(at16(b, e), entries[i][0]);
        EXPECT_EQ(at16(b, e + 2), entries[i][1]);
        EXPECT_EQ(at32(b, e + 4), entries[i][2]);
        // A 16-bit value sits in the low half of the four-byte field, so reading all 32 bits also
        // checks that the other two bytes are zero.
        EXPECT_EQ(at32(b, e + 8), entries[i][3]);
    }
    // A zero link ends the chain of directories.
    EXPECT_EQ(at32(b, 202), 0u);
    // Resolutions are stored as numerator and denominator: 720000 / 10000 is 72 per unit, and
    // entry 296 with value 2 makes the unit an inch.
    EXPECT_EQ(at32(b, 206), 720000u);
    EXPECT_EQ(at32(b, 210), 10000u);
    EXPECT_EQ(at32(b, 214), 720000u);
    EXPECT_EQ(at32(b, 218), 10000u);
    EXPECT_EQ(std::string(b.begin() + 222, b.begin() + 238), "Heightmap Editor");
    // "YYYY:MM:DD hh:mm:ss" and a zero byte.
    const std::string date(b.begin() + 238, b.begin() + 257);
    // The date differs from run to run, so its shape is checked, not its value: colons at 4, 7, 13
    // and 16, a space at 10 and digits elsewhere.
    for (size_t i = 0; i < date.size(); ++i) {
        const bool separator = i == 4 || i == 7 || i == 13 || i == 16 || i == 10;
        if (separator)
            EXPECT_EQ(date[i], i == 10 ? ' ' : ':') << date;
        else
            EXPECT_TRUE(isdigit(static_cast<unsigned char>(date[i]))) << date;
    }
    EXPECT_EQ(b[257], 0);
    // Samples are stored low byte first, so 0x0201 becomes the bytes 1, 2.
    const unsigned char data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(b.data() + 258, data, 8), 0);
}

TEST_F(Tiff, CreateWritesZerosWithoutMatchingDataAndRefusesWhatItCannotWrite) {
    const uint16_t image[] = {1, 2, 3, 4};
    // The image needs 8 bytes. One size falls short of that and the other exceeds it, and in both
    // cases the data given is ignored and zeros are written.
    for (const uint64_t size : {uint64_t(3), uint64_t(9)}) {
        ASSERT_TRUE(TiffFile::create(path("z.tif").c_str(), 2, 2, 1, 16, TiffFile::WRITE, image, size));
        const auto b = readBytes(path("z.tif"));
        ASSERT_EQ(b.size(), 266u);
        EXPECT_EQ(std::vector<unsigned char>(b.begin() + 258, b.end()), std::vector<unsigned char>(8, 0));
    }
    // 100 x 70 samples are 14000 bytes, which is no multiple of 6000, so the last chunk is a short
    // one of 2000 and a wrong remainder would change the file size.
    ASSERT_TRUE(TiffFile::create(path("none.tif").c_str(), 100, 70, 1, 16, TiffFile::WRITE, nullptr, 0));
    EXPECT_EQ(readBytes(path("none.tif")).size(), 258u + 14000); // zeros in chunks of 6000

    // The last case has a valid size but a bit count one above what a 16-bit field can hold.
    const struct {
        int w, h, samples, bits, mode;
        const char* message;
    } refused[] = {
        {2, 2, 1, 16, TiffFile::READ, "mode 1 does not write"},
        {65536, 2, 1, 16, TiffFile::WRITE, "65536 x 2 pixels"},
        {2, 70000, 1, 16, TiffFile::WRITE, "2 x 70000 pixels"},
        {0, 2, 1, 16, TiffFile::WRITE, "0 x 2 pixels"},
        {2, -1, 1, 16, TiffFile::WRITE, "2 x -1 pixels"},
        {2, 2, 1, 65536, TiffFile::UPDATE, "of 65536 bits"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.message);
        const std::string file = path("refused.tif");
        std::unique_ptr<TiffFile> tiff;
        const std::string out = capture(
            [&] { tiff = TiffFile::create(file.c_str(), r.w, r.h, r.samples, r.bits, r.mode, nullptr, 0); });
        EXPECT_FALSE(tiff);
        // Finding the text at position 0 with rfind is a test for a prefix: the error line must
        // come first in the output.
        EXPECT_EQ(out.rfind("Error: TIFF file ", 0), 0u) << out;
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
        // A refusal has to come before the file is created. This also keeps the cases independent,
        // since they share one file name.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(Tiff, UpdateModeFillsAnImageAfterCreate) {
    const std::string file = path("fill.tif");
    // With no data given the image starts as zeros, which the pixels not written below must still
    // hold at the end.
    auto tiff = TiffFile::create(file.c_str(), 4, 3, 1, 16, TiffFile::UPDATE, nullptr, 0);
    ASSERT_TRUE(tiff);
    const uint16_t row[] = {7, 8, 9};
    // Columns 2, 3 and 4 are asked for in an image 4 wide, so 7 and 8 are stored and 9 is dropped
    // instead of running on into the next row.
    EXPECT_EQ(tiff->writeRect(2, 1, 3, 1, row), 2); // the third pixel lies outside
    const uint16_t one = 0x1234;
    EXPECT_EQ(tiff->writePixel(0, 2, &one), 1);
    uint16_t back = 0;
    EXPECT_EQ(tiff->readPixel(3, 1, &back), 1);
    EXPECT_EQ(back, 8);
    // Releases the first object before the file is opened again, so the check below reads through
    // a fresh one.
    tiff.reset();

    tiff = TiffFile::open(file.c_str(), TiffFile::UPDATE);
    ASSERT_TRUE(tiff);
    // Prefilled with 0xffff so that the expected zeros must come from the file. The row written at
    // (2, 1) shows up at elements 6 and 7, and the single pixel at (0, 2) at element 8.
    std::vector<uint16_t> all(12, 0xffff);
    EXPECT_EQ(tiff->readRect(0, 0, 4, 3, all.data()), 12);
    EXPECT_EQ(all, (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 7, 8, 0x1234, 0, 0, 0}));
}

TEST_F(Tiff, ValidFixtures) {
    const struct {
        const char* name;
        int w, h;
        uint32_t strips;
    } cases[] = {
        {"valid.tif", 4, 4, 1},
        {"short_high_bytes.tif", 4, 4, 1}, // a SHORT is its low 16 bits
        {"two_strips.tif", 4, 4, 2},
        {"two_directories.tif", 2, 2, 1}, // the later directory's size wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TiffFile> tiff;
        const std::string out =
            capture([&] { tiff = TiffFile::open(fixture(c.name).c_str(), TiffFile::READ); });
        ASSERT_TRUE(tiff) << out;
        // Opening a good file must print nothing, not even a warning.
        EXPECT_EQ(out, "");
        EXPECT_EQ(tiff->getWidth(), c.w);
        EXPECT_EQ(tiff->getHeight(), c.h);
        EXPECT_EQ(tiff->getStripCount(), c.strips);
        std::vector<uint16_t> pixels(static_cast<size_t>(c.w) * c.h);
        EXPECT_EQ(tiff->readRect(0, 0, c.w, c.h, pixels.data()), c.w * c.h);
        EXPECT_EQ(pixels, fixturePixels(c.w, c.h));
    }
}

// Strips may share bytes: the image then holds more pixels than its file has room for.
TEST_F(Tiff, StripsThatShareTheirBytesReadTheSameRows) {
    // The image has 16 pixels but its strips lead to just eight stored samples, so rows 2 and 3
    // must equal rows 0 and 1. A check that compares the image's size with the file's would
    // wrongly refuse it.
    std::unique_ptr<TiffFile> tiff;
    const std::string out =
        capture([&] { tiff = TiffFile::open(fixture("shared_strips.tif").c_str(), TiffFile::READ); });
    ASSERT_TRUE(tiff) << out;
    EXPECT_EQ(out, "");
    std::vector<uint16_t> pixels(16);
    EXPECT_EQ(tiff->readRect(0, 0, 4, 4, pixels.data()), 16);
    std::vector<uint16_t> twice = fixturePixels(4, 2);
    twice.insert(twice.end(), twice.begin(), twice.end());
    EXPECT_EQ(pixels, twice);
}

TEST_F(Tiff, DamagedFilesFailToOpenWithTheirError) {
    // The messages are fragments looked for anywhere in the output; those ending in a line break
    // also pin the end of their line.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"big_endian.tif", "Invalid TIFF header\n"},
        {"header_only.tif", "Invalid TIFF header\n"},
        {"compressed.tif", "Error: Image compressed\n"},
        {"second_compressed.tif", "Error: Image compressed\n"},
        {"rows_per_strip_0.tif", "RowsPerStrip is 0"},
        {"width_0.tif", "size 0 x 4"},
        {"width_negative.tif", "size -2147483648 x 4"},
        {"size_overflow.tif", "size 65536 x 65536 is too large"},
        {"strip_count_huge.tif", "2147483647 strips for 4 rows"},
        {"no_strips.tif", "0 strips for 4 rows"},
        {"directory_loop.tif", "directory chain loops back to offset 8"},
        {"truncated_data.tif", "strip 0 ends past the end of the file"},
        {"truncated_directory.tif", "directory at offset 8 is cut short"},
        // The bits come from the entry's own list, not from the samples read after it.
        {"three_samples.tif", "3 samples of 16 bits per pixel, not one of 16 bits"},
        {"eight_bits.tif", "1 samples of 8 bits per pixel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TiffFile> tiff;
        const std::string out =
            capture([&] { tiff = TiffFile::open(fixture(c.name).c_str(), TiffFile::READ); });
        EXPECT_FALSE(tiff);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Header failures print their own line first and are left out here; the test below checks
        // their full output. Any other failure must begin with the error prefix.
        if (out.find("Invalid TIFF header") != 0) {
            EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
        }
    }
}

// The header's own line is followed by one naming the file and why.
TEST_F(Tiff, AnInvalidHeaderIsNamedWithItsFile) {
    // The stream is a temporary, so the file is written and closed by the end of the statement,
    // before anything opens it.
    std::ofstream(path("words.tif"), std::ios::binary) << "not a TIFF file";
    // Opening the stream is what creates the file; nothing is written, so it stays at 0 bytes.
    std::ofstream(path("empty.tif"), std::ios::binary).flush();
    const struct {
        std::string file;
        const char* reason;
    } cases[] = {
        {fixture("big_endian.tif"), "it is big-endian (MM); only little-endian (II) files are read"},
        {fixture("header_only.tif"), "3 bytes, shorter than the 4-byte header"},
        {path("empty.tif"), "0 bytes, shorter than the 4-byte header"},
        {path("words.tif"), "it does not begin with the little-endian signature 49 49 2A 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<TiffFile> tiff;
        const std::string out = capture([&] { tiff = TiffFile::open(c.file.c_str(), TiffFile::READ); });
        EXPECT_FALSE(tiff);
        // Compared as a whole, so any further line or a change in wording fails the test.
        EXPECT_EQ(out, "Invalid TIFF header\nError: Invalid TIFF file " + c.file + ": " + c.reason + "\n");
    }
}

TEST_F(Tiff, OpenFailures) {
    // A missing file fails without a message; the writing mode is refused and leaves the file.
    std::string out =
        capture([&] { EXPECT_FALSE(TiffFile::open(path("missing.tif").c_str(), TiffFile::READ)); });
    EXPECT_EQ(out, "");
    // A directory exists but is no file to read; it fails as quietly as a missing one.
    out = capture([&] { EXPECT_FALSE(TiffFile::open(dir.c_str(), TiffFile::READ)); });
    EXPECT_EQ(out, "");
    // Works on a copy because opening for writing could empty the file, and the fixture is shared
    // with other tests.
    const std::string copy = path("keep.tif");
    std::filesystem::copy_file(fixture("valid.tif"), copy);
    out = capture([&] { EXPECT_FALSE(TiffFile::open(copy.c_str(), TiffFile::WRITE)); });
    EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
    EXPECT_EQ(readBytes(copy), readBytes(fixture("valid.tif")));
    // Mode 0 names neither reading nor writing and is refused as well.
    EXPECT_FALSE(TiffFile::open(copy.c_str(), 0));
}

// A file of w x h 16-bit samples (pixel i holds i * 40503 + 7) in strips of rowsPerStrip rows,
// stored in the order given (strip numbers), each followed by gap bytes.
std::vector<uint16_t> writeStrips(const std::string& path, uint32_t w, uint32_t h, uint32_t rowsPerStrip,
                                  const std::vector<uint32_t>& order, uint32_t gap) {
    // The order must name each strip from 0 up to its size less one exactly once, and hold enough
    // strips to cover h rows; nothing here checks this.
    std::vector<uint16_t> pixels(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 40503 + 7);
    std::vector<unsigned char> out = {0x49, 0x49, 0x2A, 0x00, 8, 0, 0, 0};
    // Writes the low 16 bits of its argument, low byte first, and drops the rest, so put32 can
    // pass its upper half after a shift.
    const auto put16 = [&](uint32_t v) {
        out.push_back(static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(v >> 8));
    };
    const auto put32 = [&](uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    const uint32_t strips = static_cast<uint32_t>(order.size());
    // The directory ends at 8 + 2 + 84 + 4 = 98. With several strips a table of their offsets
    // follows, so four strips put the data at 114; a single strip has no table and its data starts
    // at 98.
    const uint32_t entries = 7, tableAt = 8 + 2 + 12 * entries + 4,
                   dataAt = tableAt + (strips > 1 ? 4 * strips : 0);
    put16(entries);
    // Entries stand in ascending tag order, as TIFF asks. No strip lengths are given, so the
    // reader must work them out from the width and the rows per strip. The 0 for tag 273 is a
    // filler that the loop replaces.
    const uint32_t tags[entries][3] = {{256, 4, w}, {257, 4, h}, {258, 3, 16},          {259, 3, 1},
                                       {273, 4, 0}, {277, 3, 1}, {278, 4, rowsPerStrip}};
    for (const auto& t : tags) {
        put16(t[0]);
        put16(t[1]);
        put32(t[0] == 273 ? strips : 1);
        // A single offset fits into the entry itself; several do not, so the entry then holds the
        // position of their table.
        put32(t[0] == 273 ? (strips == 1 ? dataAt : tableAt) : t[2]);
    }
    put32(0);
    const uint32_t stripBytes = rowsPerStrip * w * 2;
    std::vector<uint32_t> offsets(strips);
    // Place k in the file belongs to strip order[k], while the table is indexed by strip number.
    // For order 0, 1, 3, 2 with 20-byte strips from 114 and no gap, strip 3 lies at 154 and strip
    // 2 at 174, so the table reads 114, 134, 174, 154.
    for (uint32_t k = 0; k < strips; ++k) offsets[order[k]] = dataAt + k * (stripBytes + gap);
    if (strips > 1)
        for (uint32_t o : offsets) put32(o);
    // Strips are written at full length even when the image ends inside one. With 7 rows in strips
    // of 2, the last strip's second row is filled with 0xbeef, which must not reach a reader's
    // buffer.
    for (uint32_t k = 0; k < strips; ++k) {
        const size_t first = static_cast<size_t>(order[k]) * rowsPerStrip * w;
        for (size_t i = 0; i < static_cast<size_t>(rowsPerStrip) * w; ++i)
            put16(first + i < pixels.size() ? pixels[first + i] : 0xbeef);
        // Filler between strips; a reader that took strips lying apart for one run would pick
        // these bytes up as pixels.
        out.insert(out.end(), gap, 0xee);
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return pixels;
}

TEST_F(Tiff, StripLayoutsReadTheSamePixels) {
    // Strips right after one another are read together; strips apart or out of order are not.
    const struct {
        const char* what;
        uint32_t w, h, rows;
        std::vector<uint32_t> order;
        uint32_t gap;
    } layouts[] = {
        {"one strip", 5, 7, 7, {0}, 0},
        {"rows of one row in order", 5, 7, 1, {0, 1, 2, 3, 4, 5, 6}, 0},
        {"strips of two rows in order, the last one short", 5, 7, 2, {0, 1, 2, 3}, 0},
        {"strips reversed", 5, 7, 2, {3, 2, 1, 0}, 0},
        {"strips apart", 5, 7, 3, {0, 1, 2}, 6},
        {"two in order, then apart", 5, 7, 2, {0, 1, 3, 2}, 0},
        // Files of a megabyte and more; a run of 8 MB and more is read in two halves at once.
        {"a large file of rows of one row in order", 80000, 7, 1, {0, 1, 2, 3, 4, 5, 6}, 0},
        {"a large file of strips reversed and apart", 5, 7, 2, {3, 2, 1, 0}, 400000},
        {"a run of 9 MB", 640000, 7, 1, {0, 1, 2, 3, 4, 5, 6}, 0},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.what);
        const std::string file = path("layout.tif");
        const std::vector<uint16_t> pixels = writeStrips(file, l.w, l.h, l.rows, l.order, l.gap);
        std::unique_ptr<TiffFile> tiff;
        EXPECT_EQ(capture([&] { tiff = TiffFile::open(file.c_str(), TiffFile::READ); }), "");
        ASSERT_TRUE(tiff);
        const int w = static_cast<int>(l.w), h = static_cast<int>(l.h);
        std::vector<uint16_t> all(pixels.size(), 0xffff);
        EXPECT_EQ(tiff->readRect(0, 0, w, h, all.data()), w * h);
        EXPECT_EQ(all, pixels);
        // Whole rows from the middle on, past the bottom, and a window of each row.
        std::vector<uint16_t> tail(static_cast<size_t>(w) * 6, 0xffff);
        // Six rows are asked for from row 3 of 7, so four are read and the last two rows of the
        // buffer keep their 0xffff.
        EXPECT_EQ(tiff->readRect(0, 3, w, 6, tail.data()), w * (h - 3));
        EXPECT_TRUE(std::equal(pixels.begin() + 3 * w, pixels.end(), tail.begin()));
        EXPECT_EQ(tail.back(), 0xffff);
        std::vector<uint16_t> window(3 * 4, 0xffff);
        // Columns 1 to 3 of rows 2 to 5, so no row is read whole, and in the layouts with strips
        // of one, two or three rows the window spans several strips.
        EXPECT_EQ(tiff->readRect(1, 2, 3, 4, window.data()), 12);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(window[y * 3 + x], pixels[(y + 2) * w + x + 1]) << x << ", " << y;
    }
}

TEST_F(Tiff, RefusedLayoutsNameTheFileAndTheReason) {
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"signed_samples.tif", "samples of format 2 (signed integers), not unsigned integers"},
        {"tiled.tif", "the image is stored in tiles"},
        {"compressed.tif", "compression 5, not 1 (none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TiffFile> tiff;
        const std::string out =
            capture([&] { tiff = TiffFile::open(fixture(c.name).c_str(), TiffFile::READ); });
        EXPECT_FALSE(tiff);
        // Searched for rather than compared with the whole output, because a compressed file also
        // prints a line of its own, as the test of damaged files shows.
        EXPECT_NE(out.find("Error: Invalid TIFF file " + fixture(c.name) + ": " + c.reason),
                  std::string::npos)
            << out;
    }
}

TEST_F(Tiff, OnlyRegularFilesOpen) {
    // A pipe would block the open until someone writes to it; it is no heightmap.
    const std::string fifo = path("pipe.tif");
    // The pipe has no other end, so an open that waited for one would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const int mode : {TiffFile::READ, TiffFile::UPDATE}) {
        SCOPED_TRACE(mode);
        const std::string out = capture([&] { EXPECT_FALSE(TiffFile::open(fifo.c_str(), mode)); });
        EXPECT_EQ(out, "");
    }
    std::unique_ptr<TiffFile> created;
    // Creating over an existing pipe must fail too. The output is dropped, so this test does not
    // fix whether a message appears.
    capture([&] { created = TiffFile::create(fifo.c_str(), 2, 2, 1, 16, TiffFile::WRITE, nullptr, 0); });
    EXPECT_FALSE(created);
    // A device is no regular file either, and this one would deliver zero bytes without end.
    EXPECT_FALSE(TiffFile::open("/dev/zero", TiffFile::READ));
}

} // namespace
