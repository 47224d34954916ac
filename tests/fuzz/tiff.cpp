// Opens the input as a heightmap file (written to a scratch file, as the reader takes a path)
// and reads its whole image, one rectangle reaching past each edge and a few pixels.
#include <audio/audio.h>
#include <game/tifffile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// The game library reaches the sound system; its status lines are not wanted here.
void audio::log(const char*) {}

namespace {
std::string scratch;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    char name[] = "/tmp/fuzz_tiff_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    scratch = name;
    atexit([] { unlink(scratch.c_str()); });
    return 0;
}

constexpr uint64_t maxReadPixels = uint64_t(1) << 24;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(scratch.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    auto tiff = TiffFile::open(scratch.c_str(), TiffFile::READ);
    if (!tiff) return 0;
    const int w = tiff->getWidth(), h = tiff->getHeight();
    // An open file holds one 16-bit sample per pixel. Its strips may share bytes, so the image
    // can be larger than the file: one past 16 M pixels is opened but not read, which keeps a
    // run's memory bounded.
    if (w <= 0 || h <= 0 || tiff->getPixelSize() != 2) __builtin_trap();
    if (static_cast<uint64_t>(w) * h > maxReadPixels) return 0;
    std::vector<uint16_t> pixels(static_cast<size_t>(w) * h);
    if (tiff->readRect(0, 0, w, h, pixels.data()) != w * h) __builtin_trap();
    std::vector<uint16_t> edge(static_cast<size_t>(w + 2) * 3);
    tiff->readRect(-1, h - 2, w + 2, 3, edge.data());
    uint16_t pixel = 0;
    tiff->readPixel(w - 1, h - 1, &pixel);
    tiff->readPixel(0, h, &pixel);
    return 0;
}
