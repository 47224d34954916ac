// Decodes the input as a WAV file in memory.
#include <audio/audio.h>
#include <audio/source.h>

#include <cstdint>
#include <cstdio>

// Decodes each input once and traps unless the samples reported lie inside the input itself, in
// whole frames and with a positive frequency.
void audio::log(const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio::PcmData pcm;
    if (audio::WaveSource::decode(data, size, pcm)) {
        // Odd formats double the frame, and so do formats from 2 up: 0 gives 1 byte, 1 and 2 give
        // 2, 3 gives 4.
        const size_t frame = static_cast<size_t>(pcm.formatIndex % 2 + 1) * (pcm.formatIndex >= 2 ? 2 : 1);
        const auto* in = reinterpret_cast<const char*>(data);
        if (pcm.size == 0 || pcm.size % frame != 0 || pcm.data < in || pcm.data + pcm.size > in + size ||
            pcm.frequency <= 0)
            __builtin_trap();
    }
    return 0;
}
