// Decoding a sound file whole: audio::OggSource against bare libvorbisfile calls, and
// audio::WaveSource (the file read whole by the core's reader, its chunks walked) against a
// plain read of the samples after a fixed header. Both sides read the file from disk (the
// page cache) each time and end with the samples in memory, ready for a buffer. After the runs the ratios are
// printed.

#include <audio/audio.h>
#include <audio/source.h>
#include <base/file.h>

#include <soundgen.h>

#include "results.h"

#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

void audio::log(const char*) {}

namespace {

// Ten seconds of stereo at 44.1 kHz: a chord with some noise, so the encoder has work.
soundgen::Signal music() {
    const size_t frames = 441000;
    soundgen::Signal s(frames * 2);
    uint32_t noise = 1;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100;
        noise = noise * 1103515245u + 12345u;
        const double n = ((noise >> 16) & 0x7FFF) / 32768.0 - 0.5;
        const double chord = std::sin(2 * M_PI * 220 * t) + 0.6 * std::sin(2 * M_PI * 277 * t) +
                             0.4 * std::sin(2 * M_PI * 330 * t);
        s[2 * i] = static_cast<float>(0.25 * chord + 0.05 * n);
        s[2 * i + 1] = static_cast<float>(0.25 * chord - 0.05 * n);
    }
    return s;
}

struct Files {
    std::string dir, ogg, wav;
    Files() {
        char pattern[] = "/tmp/bench_audio_XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        ogg = dir + "/music.ogg";
        wav = dir + "/music.wav";
        const soundgen::Signal s = music();
        soundgen::writeFile(ogg, soundgen::encodeOgg(2, 44100, s, 0.4f));
        soundgen::writeFile(wav, soundgen::makeWav({1, 2, 44100, 16}, s));
    }
    ~Files() {
        unlink(ogg.c_str());
        unlink(wav.c_str());
        rmdir(dir.c_str());
    }
};

const Files& files() {
    static const Files f;
    return f;
}

void BM_OggEngine(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        base::File file;
        audio::PcmData pcm;
        if (!file.open(files().ogg.c_str(), base::File::DATA) ||
            !audio::OggSource::decode(file.getData(), file.getSize(), pcm)) {
            state.SkipWithError("decode failed");
            return;
        }
        bytes = pcm.size;
        benchmark::DoNotOptimize(pcm.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_OggVorbisfile(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        OggVorbis_File vf;
        if (ov_fopen(files().ogg.c_str(), &vf) < 0) {
            state.SkipWithError("open failed");
            return;
        }
        const vorbis_info* info = ov_info(&vf, -1);
        const size_t size =
            static_cast<size_t>(ov_pcm_total(&vf, -1)) * static_cast<size_t>(info->channels) * 2;
        std::vector<char> block(size);
        size_t got = 0;
        int section = 0;
        while (got < size) {
            const long n = ov_read(&vf, block.data() + got,
                                   static_cast<int>(std::min<size_t>(8192, size - got)), 0, 2, 1, &section);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ov_clear(&vf);
        bytes = got;
        benchmark::DoNotOptimize(block.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_WavEngine(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        base::File file;
        audio::PcmData pcm;
        if (!file.open(files().wav.c_str(), base::File::DATA) ||
            !audio::WaveSource::decode(file.getData(), file.getSize(), pcm)) {
            state.SkipWithError("decode failed");
            return;
        }
        bytes = pcm.size;
        benchmark::DoNotOptimize(pcm.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The fixed 44-byte header, then the samples read straight into their block.
void BM_WavPlainRead(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        FILE* f = fopen(files().wav.c_str(), "rb");
        unsigned char header[44];
        if (!f || fread(header, 1, 44, f) != 44) {
            if (f) fclose(f);
            state.SkipWithError("read failed");
            return;
        }
        const size_t size = header[40] | (header[41] << 8) | (header[42] << 16) | (size_t(header[43]) << 24);
        std::unique_ptr<char[]> block(new char[size]);
        bytes = fread(block.get(), 1, size, f);
        fclose(f);
        benchmark::DoNotOptimize(block.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_OggEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OggVorbisfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WavEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WavPlainRead)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // Freed blocks stay in the heap between runs, as in a long-running program, so that
    // neither side pays for the page faults of fresh memory each time.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    files();
    bench::Results results;
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();
    const auto rate = [&](const char* name) {
        const bench::Result* r = results.find(name);
        return r ? r->last().counter("bytes_per_second") : 0.0;
    };
    const double ogg = rate("BM_OggEngine"), vorbisfile = rate("BM_OggVorbisfile");
    const double wav = rate("BM_WavEngine"), plain = rate("BM_WavPlainRead");
    printf("\nOgg MB/s of samples: engine %.1f, libvorbisfile %.1f", ogg / 1e6, vorbisfile / 1e6);
    if (vorbisfile > 0) printf("; engine/libvorbisfile %.2f", ogg / vorbisfile);
    printf("\nWAV MB/s of samples: engine %.0f, plain read %.0f", wav / 1e6, plain / 1e6);
    if (plain > 0) printf("; engine/plain read %.2f", wav / plain);
    printf("\n");
    return 0;
}
