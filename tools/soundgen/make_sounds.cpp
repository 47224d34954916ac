// Writes the game's sounds into a data folder and small seed files for the WAV and Ogg
// fuzz targets into a corpus folder. Re-running it gives the same files.
//
//   make_sounds <data folder> [<fuzz corpus folder>]

#include "soundgen.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace soundgen;

namespace {

constexpr int rate = 22050;

// Deterministic noise in [-1, 1].
struct Noise {
    uint32_t state = 12345;
    float next() {
        state = state * 1103515245u + 12345u;
        return static_cast<float>((state >> 8) & 0xFFFF) / 32767.5f - 1.f;
    }
};

Signal blank(float seconds) {
    return Signal(static_cast<size_t>(seconds * rate), 0.f);
}

// A short tone with a quick attack and an exponential decay.
Signal blip() {
    Signal s = blank(0.08f);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        s[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 880 * t) * std::exp(-t * 40) *
                                  std::min(1.0, t * 2000));
    }
    return s;
}

// A low-passed noise burst: a footstep on soft ground.
Signal step(uint32_t seed, float tone) {
    Signal s = blank(0.12f);
    Noise noise{seed};
    float low = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        low += tone * (noise.next() - low);
        s[i] = static_cast<float>(1.6 * low * std::exp(-t * 35));
    }
    return s;
}

// Noise through a sweeping one-pole filter, swelling and fading: a swing through air.
Signal swing() {
    Signal s = blank(0.25f);
    Noise noise{777};
    float low = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double shape = std::sin(M_PI * t / 0.25);
        low += static_cast<float>(0.05 + 0.3 * shape) * (noise.next() - low);
        s[i] = static_cast<float>(1.2 * low * shape * shape);
    }
    return s;
}

// A falling low tone with a noisy click: a blow landing.
Signal hit() {
    Signal s = blank(0.2f);
    Noise noise{4242};
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2 * M_PI * (60 + 140 * std::exp(-t * 30)) / rate;
        s[i] = static_cast<float>(0.7 * std::sin(phase) * std::exp(-t * 18) +
                                  0.4 * noise.next() * std::exp(-t * 90));
    }
    return s;
}

// Four bars of a slow tune over a drone, made to loop.
Signal music() {
    const float beat = 0.5f;
    const int notes[16] = {57, 60, 64, 62, 60, 64, 67, 65, 64, 62, 60, 59, 57, 60, 59, 57};
    Signal s = blank(beat * 16);
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const int n = static_cast<int>(t / beat);
        const double local = t - n * beat;
        const double f = 440 * std::pow(2.0, (notes[n] - 69) / 12.0);
        const double envelope = std::min(1.0, local * 50) * std::exp(-local * 3);
        const double drone = 0.12 * std::sin(2 * M_PI * 110 * t) + 0.06 * std::sin(2 * M_PI * 165 * t);
        s[i] = static_cast<float>(
            0.35 * envelope * (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(4 * M_PI * f * t)) + drone);
    }
    return s;
}

// Creates the folders on the way first.
bool write(const std::string& path, const std::vector<char>& bytes) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    if (writeFile(path, bytes)) return true;
    fprintf(stderr, "Error: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_sounds <data folder> [<fuzz corpus folder>]\n");
        return 2;
    }
    const std::string data = argv[1];
    const WavFormat mono16{1, 1, rate, 16};
    bool ok = write(data + "/music.ogg", encodeOgg(1, rate, music(), 0.0f));
    ok &= write(data + "/blip.wav", makeWav(mono16, blip()));
    ok &= write(data + "/step1.wav", makeWav(mono16, step(11, 0.08f)));
    ok &= write(data + "/step2.wav", makeWav(mono16, step(23, 0.12f)));
    ok &= write(data + "/swing.wav", makeWav(mono16, swing()));
    ok &= write(data + "/hit.wav", makeWav(mono16, hit()));

    if (argc > 2) {
        const std::string corpus = argv[2];
        const Signal tone = sine(8000, 0.02f, 440, 0.5f);
        ok &= write(corpus + "/wav/mono8.wav", makeWav({1, 1, 8000, 8}, tone));
        ok &= write(corpus + "/wav/stereo16.wav", makeWav({1, 2, 8000, 16}, interleave(tone, tone)));
        // A LIST chunk between the format and the samples.
        std::vector<char> listed = makeWav({1, 1, 8000, 16}, tone);
        const char list[] = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
        listed.insert(listed.begin() + 36, list, list + sizeof list);
        ok &= write(corpus + "/wav/list.wav", listed);
        ok &= write(corpus + "/ogg/mono.ogg", encodeOgg(1, 8000, sine(8000, 0.1f, 440, 0.5f), 0.0f));
        const Signal left = sine(8000, 0.1f, 440, 0.5f), right = sine(8000, 0.1f, 660, 0.5f);
        ok &= write(corpus + "/ogg/stereo.ogg", encodeOgg(2, 8000, interleave(left, right), 0.0f));
        // Broken and chained streams.
        const std::vector<char> longer = encodeOgg(1, 8000, sine(8000, 1.f, 440, 0.5f), 0.0f);
        const size_t middle = oggPages(longer).size() / 2;
        ok &= write(corpus + "/ogg/hole.ogg", withoutOggPage(longer, middle));
        ok &= write(corpus + "/ogg/badpage.ogg", withDamagedOggPage(longer, middle));
        std::vector<char> chain = encodeOgg(1, 8000, left, 0.0f, 1);
        const std::vector<char> link = encodeOgg(1, 8000, right, 0.0f, 2);
        chain.insert(chain.end(), link.begin(), link.end());
        ok &= write(corpus + "/ogg/chain.ogg", chain);
        std::vector<char> mixed = encodeOgg(1, 8000, left, 0.0f, 1);
        const std::vector<char> other = encodeOgg(2, 11025, interleave(left, right), 0.0f, 2);
        mixed.insert(mixed.end(), other.begin(), other.end());
        ok &= write(corpus + "/ogg/chain-mixed.ogg", mixed);
        ok &= write(corpus + "/wav/extensible.wav",
                    makeExtensibleWav({1, 2, 8000, 16}, interleave(tone, tone)));
        ok &= write(corpus + "/wav/unpadded.wav", makeUnpaddedWav({1, 1, 8000, 8}, tone));
    }
    return ok ? 0 : 1;
}
