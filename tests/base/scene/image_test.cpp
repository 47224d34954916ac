/*
 * Tests reading and writing PNG images and the value semantics of the image class that holds the
 * pixels. Most inputs are built in memory: a spec is encoded by libpng into a byte vector, then
 * loaded back and compared byte for byte, or damaged first to provoke a failure. Others are small
 * seed files read from disk. Failures are checked on two channels, the empty image returned and
 * the exact text captured from the output, so capture has to start before the load it observes.
 */
#include <base/image.h>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/capture.h"

using base::Image;

namespace {

using Bytes = std::vector<unsigned char>;

// Cases fill this by position, so the order of fields matters; those with defaults can be left off
// the end.
struct PNGSpec {
    int width, height, colourType, bitDepth;
    Bytes rows; // packed rows as stored in the file, high byte first for 16 bits
    std::vector<png_color> palette = {};
    Bytes trnsAlpha = {};         // palette alpha entries
    png_color_16 trnsColour = {}; // grey or RGB key
    // Needed beside the colour because a key of all zeros is a valid one and cannot stand for
    // "none".
    bool trnsKey = false;
    bool interlaced = false;
};

// Called by libpng for each piece it writes, with the vector registered in png_set_write_fn as its
// target. Pieces arrive in file order, so appending is enough.
void appendBytes(png_structp png, png_bytep data, size_t size) {
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

Bytes writePNG(const PNGSpec& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must come before the calls that can
    // fail. The empty result then makes the caller's load fail too.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write the test image";
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colourType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.trnsAlpha.empty())
        png_set_tRNS(png, info, s.trnsAlpha.data(), static_cast<int>(s.trnsAlpha.size()), nullptr);
    if (s.trnsKey) png_set_tRNS(png, info, nullptr, 0, &s.trnsColour);
    std::vector<png_bytep> rows(s.height);
    // Derives the packed row length from the data: 4 bytes over 2 rows of 4-bit pixels gives 2
    // bytes a row. The height must not be zero and must divide the size evenly.
    const size_t rowBytes = s.rows.size() / s.height;
    for (int y = 0; y < s.height; ++y) rows[y] = const_cast<png_bytep>(s.rows.data() + y * rowBytes);
    png_set_rows(png, info, rows.data());
    // Writes header, rows and end in one call, using the row pointers set just above; they must
    // stay valid until it returns.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes pixels(const Image& image) {
    return Bytes(image.getData(), image.getData() + image.getSize());
}

std::string tempPath(const char* name) {
    return testing::TempDir() + name;
}

} // namespace

TEST(ImagePNG, ColourTypesAndDepthsBecomeEightBitChannels) {
    struct Case {
        const char* name;
        PNGSpec spec;
        int channels;
        Bytes expected;
    };
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
    png_color_16 greyKey{};
    // A pixel equal to the key becomes fully transparent: in the case below 7 gets alpha 0 while 8
    // gets 255, which adds a channel.
    greyKey.gray = 7;
    png_color_16 rgbKey{};
    rgbKey.red = 1, rgbKey.green = 2, rgbKey.blue = 3;
    // Shallow greys are scaled to the full range: 2-bit values 0 to 3 are multiplied by 85 and
    // 4-bit ones by 17, so 7 becomes 119. Rows start on a whole byte, so three 4-bit pixels leave
    // half a byte of padding that must not show up as a pixel. Palette indices expand to RGB, or
    // to RGBA when alpha entries exist; entries beyond the alpha list are opaque, as with the last
    // two of {0, 128}.
    const Case cases[] = {
        {"grey 8", {2, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 50, 100, 255}}, 1, {0, 50, 100, 255}},
        {"grey 16 keeps the high byte",
         {2, 1, PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xFE, 0xDC}},
         1,
         {0x12, 0xFE}},
        {"grey 1",
         {10, 1, PNG_COLOR_TYPE_GRAY, 1, {0b10110000, 0b01000000}},
         1,
         {255, 0, 255, 255, 0, 0, 0, 0, 0, 255}},
        {"grey 2", {4, 1, PNG_COLOR_TYPE_GRAY, 2, {0b00011011}}, 1, {0, 85, 170, 255}},
        {"grey 4, odd width",
         {3, 2, PNG_COLOR_TYPE_GRAY, 4, {0x0F, 0x70, 0x12, 0x30}},
         1,
         {0, 255, 119, 17, 34, 51}},
        {"grey and alpha", {1, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {9, 200, 10, 100}}, 2, {9, 200, 10, 100}},
        {"grey and alpha 16", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, {1, 2, 3, 4}}, 2, {1, 3}},
        {"RGB odd width",
         {3, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
         3,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"RGB 16", {1, 1, PNG_COLOR_TYPE_RGB, 16, {1, 0, 2, 0, 3, 0}}, 3, {1, 2, 3}},
        {"RGBA", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {1, 2, 3, 4}}, 4, {1, 2, 3, 4}},
        {"RGBA 16", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, {1, 9, 2, 9, 3, 9, 4, 9}}, 4, {1, 2, 3, 4}},
        {"palette",
         {3, 1, PNG_COLOR_TYPE_PALETTE, 8, {2, 0, 3}, palette},
         3,
         {0, 0, 255, 255, 0, 0, 10, 20, 30}},
        {"palette 2-bit with transparency",
         {4, 1, PNG_COLOR_TYPE_PALETTE, 2, {0b00011011}, palette, {0, 128}},
         4,
         {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 255}},
        {"grey with a transparent key",
         {2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 8}, {}, {}, greyKey, true},
         2,
         {7, 0, 8, 255}},
        {"RGB with a transparent key",
         {2, 1, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 1, 2, 4}, {}, {}, rgbKey, true},
         4,
         {1, 2, 3, 0, 1, 2, 4, 255}},
    };
    for (const Case& c : cases) {
        // Names the failing case in the report, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        const Bytes file = writePNG(c.spec);
        const Image image = Image::loadPNG(file.data(), file.size());
        ASSERT_NE(image.getData(), nullptr);
        EXPECT_EQ(image.getWidth(), c.spec.width);
        EXPECT_EQ(image.getHeight(), c.spec.height);
        EXPECT_EQ(image.getBitsPerPixel(), 8 * c.channels);
        EXPECT_EQ(pixels(image), c.expected);
    }
}

TEST(ImagePNG, InterlacedImageReadsWhole) {
    // Interlacing works on 8 by 8 tiles, so a 9 by 9 image also has partial tiles at its right and
    // bottom edges.
    PNGSpec spec{9, 9, PNG_COLOR_TYPE_RGB, 8, {}};
    // The values wrap at 256 but neighbouring bytes differ, so a misplaced pixel or row is
    // noticed.
    for (int i = 0; i < 9 * 9 * 3; ++i) spec.rows.push_back(static_cast<unsigned char>(i * 7));
    spec.interlaced = true;
    const Bytes file = writePNG(spec);
    const Image image = Image::loadPNG(file.data(), file.size());
    EXPECT_EQ(pixels(image), spec.rows);
}

TEST(ImagePNG, FileAndMemoryReadersAgree) {
    const PNGSpec spec{2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {1, 2, 3, 4}};
    const Bytes file = writePNG(spec);
    const std::string path = tempPath("image_test.png");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    const Image image = Image::loadPNG(path.c_str());
    EXPECT_EQ(image.getBitsPerPixel(), 16);
    EXPECT_EQ(pixels(image), spec.rows);
    // Deleting the file also sets up the next check, which loads the same path as a missing file.
    remove(path.c_str());
    // A missing file gives the empty image and no message.
    test::captureOutput();
    const Image missing = Image::loadPNG(path.c_str());
    EXPECT_EQ(test::capturedOutput(), "");
    EXPECT_EQ(missing.getData(), nullptr);
}

TEST(ImagePNG, BadFilesGiveTheEmptyImageAndAMessage) {
    PNGSpec spec{8, 8, PNG_COLOR_TYPE_PALETTE, 8, Bytes(64, 1), {{1, 2, 3}, {4, 5, 6}}, {50}};
    const Bytes good = writePNG(spec);
    auto expectRejected = [](const Bytes& file, const std::string& message) {
        test::captureOutput();
        const Image image = Image::loadPNG(file.data(), file.size());
        const std::string out = test::capturedOutput();
        EXPECT_EQ(image.getData(), nullptr);
        EXPECT_EQ(image.getWidth() + image.getHeight() + image.getBitsPerPixel(), 0);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix; the rest of the message is left open.
        EXPECT_EQ(out.rfind(message, 0), 0u) << out;
        EXPECT_EQ(out.back(), '\n');
    };
    // Every cut of the file, including inside the last chunk.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The signature is 8 bytes long. Shorter cuts fail that check, while longer ones pass it
        // and fail later, with the other message.
        expectRejected(Bytes(good.begin(), good.begin() + cut), cut < 8 ? "Invalid PNG image" : "Error: ");
    }
    Bytes signature = good;
    signature[1] = 'X';
    expectRejected(signature, "Invalid PNG image");
    Bytes crc = good;
    // Skips the signature (8), the chunk's length and type (8) and its data (13), which makes 29,
    // the first checksum byte.
    crc[8 + 8 + 13] ^= 0xFF; // the IHDR's checksum
    expectRejected(crc, "Error: ");
    // A huge width whose IHDR checksum is correct.
    Bytes wide = good;
    wide[16] = 0x00, wide[17] = 0x01, wide[18] = 0x00, wide[19] = 0x00; // 65536
    // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes from
    // offset 12. It is stored high byte first, hence the falling shifts in the next line. With the
    // sum correct, the rejection has to come from something else.
    const uLong sum = crc32(crc32(0, nullptr, 0), wide.data() + 12, 17);
    for (int i = 0; i < 4; ++i) wide[29 + i] = static_cast<unsigned char>(sum >> (24 - 8 * i));
    expectRejected(wide, "Error: ");
    EXPECT_EQ(Image::loadPNG(nullptr, 100).getData(), nullptr);
}

TEST(Image, ConstructionCopyAndMove) {
    const Image white(2, 2, 4);
    EXPECT_EQ(white.getBitsPerPixel(), 32);
    // Without source pixels the image starts filled with 255: 2 x 2 x 4 = 16 bytes.
    EXPECT_EQ(pixels(white), Bytes(16, 255));
    const unsigned char grey[] = {1, 2, 3, 4, 5, 6};
    Image a(3, 2, 1, grey);
    EXPECT_EQ(pixels(a), Bytes(grey, grey + 6));
    // A zero channel count or width gives the empty image instead of a zero-sized allocation.
    EXPECT_EQ(Image(2, 2, 0).getData(), nullptr);
    EXPECT_EQ(Image(0, 2, 1).getData(), nullptr);

    Image copy(a);
    // A copy owns its own pixels, so equal contents must sit at a different address.
    EXPECT_NE(copy.getData(), a.getData());
    EXPECT_EQ(pixels(copy), pixels(a));
    Image assigned;
    assigned = a;
    EXPECT_EQ(pixels(assigned), pixels(a));
    Image& self = assigned;
    // Self-assignment has to leave the pixels intact, so they may not be released before they are
    // read.
    assigned = self;
    EXPECT_EQ(pixels(assigned), pixels(a));

    const unsigned char* data = a.getData();
    Image moved(std::move(a));
    // Moving hands over the buffer itself, so the address is kept and the source is left empty
    // with its sizes at zero.
    EXPECT_EQ(moved.getData(), data);
    EXPECT_EQ(a.getData(), nullptr);
    EXPECT_EQ(a.getWidth(), 0);
    // Here the target already holds pixels, which the moved buffer replaces.
    copy = std::move(moved);
    EXPECT_EQ(copy.getData(), data);
    EXPECT_EQ(moved.getData(), nullptr);
    copy.clear();
    EXPECT_EQ(copy.getData(), nullptr);
    EXPECT_EQ(copy.getBitsPerPixel(), 0);
}

TEST(Image, SaveAndLoadEveryChannelCount) {
    const std::string path = tempPath("image_save_test.png");
    for (int channels = 1; channels <= 4; ++channels) {
        Bytes data;
        // Bytes wrap past 255, so the data covers high and low values in each channel layout from
        // grey to RGBA.
        for (int i = 0; i < 5 * 3 * channels; ++i) data.push_back(static_cast<unsigned char>(i * 13));
        const Image image(5, 3, channels, data.data());
        ASSERT_EQ(image.savePNG(path.c_str()), 0);
        const Image back = Image::loadPNG(path.c_str());
        EXPECT_EQ(back.getBitsPerPixel(), 8 * channels);
        EXPECT_EQ(pixels(back), data);
    }
    remove(path.c_str());
    // The result tells failures apart: -2 for an image without pixels, -1 when the file cannot be
    // opened or the writer refuses the image.
    EXPECT_EQ(Image().savePNG(path.c_str()), -2);
    EXPECT_EQ(Image(1, 1, 1).savePNG((testing::TempDir() + "missing/dir/x.png").c_str()), -1);
    // More channels than a PNG holds: the image keeps them, the writer refuses them.
    const unsigned char five[2 * 5] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Image wide(2, 1, 5, five);
    ASSERT_NE(wide.getData(), nullptr);
    EXPECT_EQ(wide.getChannels(), 5);
    EXPECT_EQ(wide.getSize(), 10u);
    EXPECT_EQ(wide.getData()[9], 10);
    EXPECT_EQ(wide.savePNG(path.c_str()), -1);
}

// The fuzz target's seed files live beside the test data folder.
static std::string seedDir(const char* kind) {
    std::string dir = TEST_DATA_DIR;
    // Replaces the last path component: "a/data" with "png" gives "a/fuzz/corpus/png/". The
    // setting must not end in a slash, or only that slash would be cut off.
    return dir.substr(0, dir.rfind('/')) + "/fuzz/corpus/" + kind + "/";
}

// Read from a file, libpng's complaint names it (a seed whose header has width 0).
TEST(ImagePNG, ErrorsOfAFileNameIt) {
    const std::string path = seedDir("png") + "bad_ihdr.png";
    test::captureOutput();
    EXPECT_EQ(Image::loadPNG(path.c_str()).getData(), nullptr);
    const std::string named = test::capturedOutput();
    EXPECT_EQ(named.rfind("Error: PNG image " + path + ": ", 0), 0u) << named;
    // Exactly one newline means that the complaint is a single line, with nothing printed after
    // it.
    EXPECT_EQ(std::count(named.begin(), named.end(), '\n'), 1) << named;
}

// A file without the signature is named on a line after the reader's own; an image in memory
// has no file to name.
TEST(ImagePNG, AFileWithoutTheSignatureIsNamed) {
    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    const std::string path = testing::TempDir() + "image_test_" + std::to_string(getpid()) + ".png";
    const std::string good = "\x89PNG\r\n\x1a\n";
    // An empty file, a signature one byte short, another format, and a correct signature pushed
    // back by a UTF-8 byte order mark.
    for (const std::string& bytes :
         {std::string(), good.substr(0, 7), std::string("GIF89a and more"), "\xEF\xBB\xBF" + good}) {
        SCOPED_TRACE(bytes);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        test::captureOutput();
        EXPECT_EQ(Image::loadPNG(path.c_str()).getData(), nullptr);
        EXPECT_EQ(test::capturedOutput(), "Invalid PNG image\nError: PNG image " + path +
                                              ": it does not begin with the PNG signature\n");
        test::captureOutput();
        EXPECT_EQ(Image::loadPNG(bytes.data(), bytes.size()).getData(), nullptr);
        EXPECT_EQ(test::capturedOutput(), "Invalid PNG image\n");
    }
    remove(path.c_str());
}

TEST(ImagePNG, FuzzSeedsLoad) {
    const char* names[] = {"grey1",         "grey16",   "grey4", "grey8",     "greyalpha", "interlaced",
                           "palette2_trns", "palette8", "rgb",   "rgb16_key", "rgba"};
    for (const char* name : names) {
        const std::string path = seedDir("png") + name + ".png";
        EXPECT_NE(Image::loadPNG(path.c_str()).getData(), nullptr) << path;
    }
}

// A 50-byte file whose text, palette or profile chunk promises about 2 GiB fails at once,
// without libpng first allocating that much.
TEST(ImagePNG, ChunksLongerThanTheFileFailAtOnce) {
    for (const char* kind : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
        SCOPED_TRACE(kind);
        const std::string path = seedDir("png") + "huge_" + kind + ".png";
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Larger than the expected file, so a seed of the wrong length shows up in the size check
        // below instead of being cut to fit.
        Bytes file(256);
        file.resize(fread(file.data(), 1, file.size(), f));
        fclose(f);
        ASSERT_EQ(file.size(), 50u);
        const std::string message =
            std::string("Error: PNG image: chunk ") + kind + " is longer than the file\n";
        const std::string named =
            "Error: PNG image " + path + ": chunk " + kind + " is longer than the file\n";
        const auto start = std::chrono::steady_clock::now();
        test::captureOutput();
        EXPECT_EQ(Image::loadPNG(path.c_str()).getData(), nullptr);
        EXPECT_EQ(Image::loadPNG(file.data(), file.size()).getData(), nullptr);
        // The file is loaded first and the memory copy second, so the message with the path comes
        // first.
        EXPECT_EQ(test::capturedOutput(), named + message);
        // Cut short, down to the chunk's bare header.
        test::captureOutput();
        // The signature takes 8 bytes, the complete IHDR chunk 25 and the next chunk's length and
        // type 8, so 41 is the shortest cut that still shows the promised length.
        for (size_t cut = 41; cut < file.size(); ++cut)
            EXPECT_EQ(Image::loadPNG(file.data(), cut).getData(), nullptr) << cut;
        EXPECT_EQ(test::capturedOutput().find("Error: PNG image: chunk"), 0u);
        // The time covers every load in this round, including the shortened ones, so the limit of
        // one second is for all of them together.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), 1.0);
    }
}
