// Writes the game's sounds (a 24-second music loop and the effects) into a data folder and
// small seed files for the WAV and Ogg fuzz targets into a corpus folder. Re-running it gives
// the same files.
//
//   make_sounds <data folder> [<fuzz corpus folder>]

#include "soundgen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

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

double midiToHz(int note) {
    return 440 * std::pow(2.0, (note - 69) / 12.0);
}

// Adds a voice into a looping signal: what runs past the end comes in again at the start.
template <class Voice>
void addLooped(Signal& s, double start, double seconds, Voice voice) {
    const auto first = static_cast<size_t>(start * rate);
    const auto count = static_cast<size_t>(seconds * rate);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        s[(first + i) % s.size()] += static_cast<float>(voice(t));
    }
}

struct Note {
    double beat, beats;
    int pitch;
};

// Eight bars in A minor at 80 beats a minute (24 s), made to loop: a flute-like melody over a
// plucked bass, a soft chord pad, a harp arpeggio and a hand drum with a shaker.
Signal music() {
    const double beat = 0.75;
    const int bars = 8;
    Signal s = blank(static_cast<float>(beat * 4 * bars));
    // Chords: bass root, then three pad notes.
    const int chords[bars][4] = {{45, 57, 60, 64}, {41, 57, 60, 65}, {48, 55, 60, 64}, {43, 55, 59, 62},
                                 {45, 57, 60, 64}, {38, 57, 62, 65}, {40, 56, 59, 64}, {40, 56, 59, 62}};
    const Note melody[] = {
        {0, 1.5, 76},  {1.5, 0.5, 74},  {2, 1, 72},      {3, 1, 69},                      // Am
        {4, 1, 72},    {5, 1, 69},      {6, 1.5, 65},    {7.5, 0.5, 67},                  // F
        {8, 1.5, 67},  {9.5, 0.5, 69},  {10, 1, 72},     {11, 1, 76},                     // C
        {12, 2, 74},   {14, 1, 71},     {15, 1, 67},                                      // G
        {16, 1, 69},   {17, 0.5, 72},   {17.5, 0.5, 76}, {18, 1.5, 81},  {19.5, 0.5, 79}, // Am
        {20, 1, 77},   {21, 1, 76},     {22, 1, 74},     {23, 1, 72},                     // Dm
        {24, 1.5, 71}, {25.5, 0.5, 72}, {26, 1, 74},     {27, 1, 71},                     // E
        {28, 1, 76},   {29, 1, 74},     {30, 2, 68},                                      // E
    };
    for (const Note& n : melody) {
        const double f = midiToHz(n.pitch), held = n.beats * beat;
        addLooped(s, n.beat * beat, held + 0.15, [f, held](double t) {
            const double vibrato = 1 + 0.004 * std::sin(2 * M_PI * 5 * t) * std::min(1.0, t / 0.4);
            const double phase = 2 * M_PI * f * vibrato * t;
            const double envelope = std::min(1.0, t / 0.03) *
                                    (t < held ? 1 - 0.25 * t / held : 0.75 * std::exp(-(t - held) * 25));
            return 0.3 * envelope * (std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase));
        });
    }
    for (int bar = 0; bar < bars; ++bar) {
        const double start = bar * 4 * beat;
        // The bass: root on beats 1 and 3, its fifth on the "and" of 4.
        const int root = chords[bar][0];
        const std::pair<double, int> bass[] = {{0, root}, {2, root}, {3.5, root + 7}};
        for (const auto& [at, pitch] : bass) {
            const double f = midiToHz(pitch);
            addLooped(s, start + at * beat, 1.4, [f](double t) {
                const double phase = 2 * M_PI * f * t;
                return 0.2 * std::min(1.0, t / 0.005) * std::exp(-t * 3.5) *
                       (std::sin(phase) + 0.35 * std::sin(2 * phase));
            });
        }
        // The pad: swells in, overlaps the next chord as it fades.
        for (int k = 1; k < 4; ++k) {
            const double f = midiToHz(chords[bar][k]);
            const double length = 4 * beat + 0.6;
            addLooped(s, start, length, [f, length](double t) {
                const double envelope = std::min(1.0, t / 0.5) * std::min(1.0, (length - t) / 0.6);
                return 0.045 * envelope *
                       (std::sin(2 * M_PI * f * t) + 0.2 * std::sin(4 * M_PI * f * t + 0.5));
            });
        }
        // The harp: eighths up and down the chord, below the melody.
        const int order[8] = {1, 2, 3, 2, 1, 2, 3, 2};
        for (int e = 0; e < 8; ++e) {
            const double f = midiToHz(chords[bar][order[e]]);
            addLooped(s, start + e * beat / 2, 0.9, [f](double t) {
                const double phase = 2 * M_PI * f * t;
                return 0.06 * std::min(1.0, t / 0.003) * std::exp(-t * 6) *
                       (std::sin(phase) + 0.25 * std::sin(3 * phase));
            });
        }
        // The drum on 1 and 3, softer on 4; the shaker on every off-beat.
        for (const auto& [at, level] : {std::pair{0.0, 1.0}, std::pair{2.0, 0.8}, std::pair{3.0, 0.45}}) {
            const double loud = level;
            addLooped(s, start + at * beat, 0.35, [loud](double t) {
                const double phase = 2 * M_PI * (70 * t + 40 * (1 - std::exp(-t * 25)) / 25);
                return 0.25 * loud * std::exp(-t * 12) * std::sin(phase);
            });
        }
        for (int e = 1; e < 8; e += 2) {
            Noise noise{static_cast<uint32_t>(1000 + bar * 8 + e)};
            float previous = 0;
            addLooped(s, start + e * beat / 2, 0.08, [&noise, &previous](double t) {
                const float n = noise.next();
                const float high = n - previous; // a rough high pass
                previous = n;
                return 0.05 * high * std::exp(-t * 60);
            });
        }
    }
    float peak = 0;
    for (float v : s) peak = std::max(peak, std::fabs(v));
    if (peak > 0)
        for (float& v : s) v *= 0.85f / peak;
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
