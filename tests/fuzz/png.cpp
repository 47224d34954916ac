// Reads any bytes as a PNG image from memory.
#include <base/image.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every rejected input prints its message; keep the fuzzer's output readable.
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::Image image = base::Image::loadPNG(data, size);
    if (image.getData()) {
        // Touch every byte the image claims to hold.
        volatile unsigned sum = 0;
        for (size_t i = 0; i < image.getSize(); ++i) sum = sum + image.getData()[i];
        const base::Image copy(image);
        (void)copy;
    }
    return 0;
}
