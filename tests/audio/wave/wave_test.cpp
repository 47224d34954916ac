// What is played, as OpenAL Soft's wave backend writes it to a file: mixer volumes scale
// the output and nothing sounds after every voice is stopped.

#include "audio_support.h"
#include "support/capture.h"

#include <soundgen.h>

#include <base/file.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

using audiotest::pump;
using audiotest::Scratch;

namespace {

// The 16-bit samples of the written file (its chunks walked), or none.
std::vector<int16_t> readOutput(const std::string& path, int& channels) {
    base::File file;
    std::vector<int16_t> samples;
    // Twelve bytes are the RIFF header that precedes the first chunk. A file that cannot be opened
    // or is shorter gives no samples and leaves channels as the caller set it.
    if (!file.open(path.c_str(), base::File::DATA) || file.getSize() < 12) return samples;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.getData());
    const size_t size = file.getSize();
    const auto le32 = [bytes](size_t at) {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t(bytes[at + 3]) << 24);
    };
    for (size_t at = 12; at + 8 <= size;) {
        const size_t length = le32(at + 4);
        if (memcmp(bytes + at, "fmt ", 4) == 0) {
            // Offsets count from the chunk's name: the channel count lies 2 bytes into the
            // payload, at 8 + 2, and the bits per sample 14 bytes in, at 8 + 14.
            channels = bytes[at + 10];
            EXPECT_EQ(bytes[at + 22], 16) << "bits per sample";
        } else if (memcmp(bytes + at, "data", 4) == 0) {
            // A length larger than what is left of the file is cut to the bytes really there, and
            // the division drops an odd last byte.
            const size_t n = std::min(length, size - at - 8) / 2;
            samples.resize(n);
            memcpy(samples.data(), bytes + at + 8, n * 2);
            break;
        }
        // RIFF pads a chunk of odd length with one byte, so a length of 5 moves on by 8 + 5 + 1 =
        // 14.
        at += 8 + length + (length & 1);
    }
    return samples;
}

// Runs of 10 ms windows louder than a threshold: {first window, windows, peak}.
struct LoudRun {
    size_t start, length;
    int peak;
};
std::vector<LoudRun> loudRuns(const std::vector<int16_t>& samples, size_t window) {
    std::vector<LoudRun> runs;
    for (size_t w = 0; w * window < samples.size(); ++w) {
        int peak = 0;
        for (size_t i = w * window; i < std::min(samples.size(), (w + 1) * window); ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        if (peak < 200) continue;
        // A window that does not follow directly on the last run opens a new one with length 0,
        // and the lines below then count it and its peak. One quiet window is therefore enough to
        // split a sound.
        if (runs.empty() || runs.back().start + runs.back().length != w) runs.push_back({w, 0, 0});
        runs.back().length++;
        runs.back().peak = std::max(runs.back().peak, peak);
    }
    return runs;
}

} // namespace

TEST(WaveOutput, MixerVolumeScalesThePeakAndStopAllSilences) {
    Scratch scratch;
    const std::string out = scratch.path("out.wav");
    // Mono keeps one sample per frame, so 441 samples are 10 ms. With the limiter off, the peaks
    // keep the ratio of the volumes.
    const std::string conf =
        scratch.write("alsoft.conf", "[general]\ndrivers=wave\nchannels=mono\nsample-type=int16\n"
                                     "frequency=44100\ndither=false\noutput-limiter=false\n"
                                     "[wave]\nfile=" +
                                         out + "\n");
    // Both variables must be set before audio::init, since OpenAL Soft reads its configuration
    // when it is first used.
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);

    const soundgen::WavFormat f{1, 1, 44100, 16};
    const std::string tone =
        scratch.write("tone.wav", soundgen::makeWav(f, soundgen::sine(44100, 0.2f, 500, 0.5f)));
    // The three sounds share one tone file and differ in mixer and looping, so their peaks can be
    // compared directly.
    const std::string bank = scratch.write(
        "bank.xml",
        "<bank><mixer name='full'><volume value='1'/></mixer><mixer name='half'><volume value='0.5'/></mixer>"
        "<sound name='loud'><source file='" +
            tone +
            "'/><target mixer='full'/></sound>"
            "<sound name='soft'><source file='" +
            tone +
            "'/><target mixer='half'/></sound>"
            "<sound name='hum'><source file='" +
            tone + "'/><target mixer='full'/><loop/></sound></bank>");

    test::captureOutput();
    ASSERT_EQ(audio::init(false), 0);
    audio::loadSoundbank(bank.c_str());
    ASSERT_EQ(audio::createObject(), 0);
    pump(100);
    audio::play(0, "loud");
    // The tone lasts 200 ms, so it ends well before the next sound starts and quiet windows
    // separate the runs.
    pump(400);
    audio::play(0, "soft");
    pump(400);
    audio::play(0, "hum");
    pump(500);
    audio::stopAll(0);
    pump(500);
    audio::shutdown();
    const std::string output = test::capturedOutput();
    ASSERT_EQ(output.find("Failed"), std::string::npos) << output;

    int channels = 0;
    const std::vector<int16_t> samples = readOutput(out, channels);
    ASSERT_EQ(channels, 1);
    ASSERT_GT(samples.size(), 44100u); // about 1.9 s were played
    const std::vector<LoudRun> runs = loudRuns(samples, 441);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NEAR(runs[0].length, 20u, 2u); // 200 ms
    EXPECT_NEAR(runs[1].length, 20u, 2u);
    EXPECT_GT(runs[0].peak, 8000);
    EXPECT_NEAR(static_cast<double>(runs[1].peak) / runs[0].peak, 0.5, 0.02);
    EXPECT_NEAR(static_cast<double>(runs[2].peak) / runs[0].peak, 1.0, 0.02);
    // After stopAll: silence to the end, for about 0.5 s.
    const size_t silentFrom = (runs[2].start + runs[2].length) * 441;
    // 0.4 s, or 17640 samples, allows some slack under the 500 ms pumped after stopAll.
    EXPECT_GT(samples.size() - silentFrom, 44100u * 4 / 10);
    for (size_t i = silentFrom; i < samples.size(); ++i)
        ASSERT_LT(std::abs(static_cast<int>(samples[i])), 200) << i;
}
