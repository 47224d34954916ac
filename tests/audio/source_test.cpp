// Decoding WAV and Ogg Vorbis files into OpenAL buffers, on a real device (the null
// backend under the test command).

#include "audio_support.h"
#include "support/capture.h"

#include <soundgen.h>

#include <AL/al.h>
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

using audio::AudioSystem;
using audio::PcmData;
using audio::Sound;
using audiotest::Scratch;
using soundgen::WavFormat;

namespace {

// Each test runs with an audio system started without its worker thread, while loads go through a
// separate AudioSystem member. Tests take one of two paths: they hand bytes straight to a decoder
// and inspect the PcmData, or they write a scratch file, load it as a sound's source and query the
// resulting OpenAL buffer or the printed text. A Loaded result is a local of the test body, so its
// source is gone before TearDown shuts the system down.
class Sources : public testing::Test {
protected:
    void SetUp() override {
        // Captured and dropped below, so that what init prints doesn't mix with the output of a
        // load.
        test::captureOutput();
        ASSERT_EQ(audio::init(false), 0);
        test::capturedOutput();
    }
    void TearDown() override { audio::shutdown(); }

    // Holds everything a load leaves behind, because the Sound it was loaded into is gone when
    // load returns.
    struct Loaded {
        bool ok;
        std::string output;
        std::unique_ptr<audio::Source> source;
    };
    // Loads a file as a sound's source, with what was printed.
    Loaded load(const std::string& path) {
        Sound sound;
        sound.file = path;
        test::captureOutput();
        const bool ok = system.loadSource(&sound);
        // The source is moved out of the local Sound, which would otherwise destroy it here. It
        // stays null if loading set none, which the refusal tests check.
        return {ok, test::capturedOutput(), std::move(sound.source)};
    }

    // Starts from -1 because OpenAL leaves the variable alone when a query fails, so a bad buffer
    // gives a value that no expectation here matches.
    static int bufferValue(unsigned buffer, int what) {
        ALint v = -1;
        alGetBufferi(buffer, what, &v);
        return v;
    }

    AudioSystem system;
    Scratch scratch;
};

// Stereo files carry the same tone on both sides, since makeWav takes its samples interleaved by
// frame.
std::vector<char> toneWav(const WavFormat& f, float seconds) {
    const soundgen::Signal tone = soundgen::sine(f.rate, seconds, 440, 0.5f);
    return soundgen::makeWav(f, f.channels == 2 ? soundgen::interleave(tone, tone) : tone);
}

// Overwrites four bytes in little-endian order, as WAV headers store numbers: 18 becomes 18, 0, 0,
// 0. Nothing is inserted and the range isn't checked, so at + 3 must lie inside the vector.
void put32(std::vector<char>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

TEST_F(Sources, WavFormatsFillBuffersOfTheirLayout) {
    // The index counts channels first, then sample width: (channels - 1) plus 2 for 16 bits.
    // Stereo at 16 bits is therefore 1 + 2 = 3.
    struct Case {
        int channels, bits, formatIndex;
    } cases[] = {{1, 8, 0}, {2, 8, 1}, {1, 16, 2}, {2, 16, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bits");
        const WavFormat f{1, c.channels, 22050, c.bits};
        const std::vector<char> bytes = toneWav(f, 0.1f);
        PcmData pcm;
        ASSERT_TRUE(audio::WaveSource::decode(bytes.data(), bytes.size(), pcm));
        EXPECT_EQ(pcm.formatIndex, c.formatIndex);
        // The plain header takes 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the head
        // of the data chunk. The rest is samples.
        EXPECT_EQ(pcm.size, bytes.size() - 44);
        EXPECT_EQ(0, memcmp(pcm.data, bytes.data() + 44, pcm.size));

        // The same bytes again, this time through a file and into OpenAL, whose own answers are
        // compared with the header.
        Loaded l = load(scratch.write("tone.wav", bytes));
        ASSERT_TRUE(l.ok) << l.output;
        EXPECT_EQ(l.output, "Load " + scratch.path("tone.wav") + "\n");
        EXPECT_EQ(bufferValue(l.source->buffer, AL_CHANNELS), c.channels);
        EXPECT_EQ(bufferValue(l.source->buffer, AL_BITS), c.bits);
        EXPECT_EQ(bufferValue(l.source->buffer, AL_FREQUENCY), 22050);
        EXPECT_EQ(bufferValue(l.source->buffer, AL_SIZE), static_cast<int>(bytes.size() - 44));
        // Durations are in microseconds: 2205 frames at 22050 Hz last 0.1 s. The frame size
        // cancels out, so all four layouts share this value.
        EXPECT_EQ(l.source->duration, 100000u);
    }
}

TEST_F(Sources, SecondOf16BitMonoLastsOneSecond) {
    // 88200 bytes at 2 bytes a frame are 44100 frames, exactly one second at this rate.
    const Loaded l = load(
        scratch.write("second.wav", soundgen::makeWavBytes({1, 1, 44100, 16}, std::vector<char>(88200))));
    ASSERT_TRUE(l.ok) << l.output;
    EXPECT_EQ(l.source->duration, 1000000u);
}

// Each case damages one property of a good file, so that the refusal can be traced to that
// property. The whole output is compared, which means an extra or missing line fails as well.
TEST_F(Sources, RefusedWavFilesPrintTheirLines) {
    const std::vector<char> good = toneWav({1, 1, 8000, 16}, 0.05f);
    struct Case {
        const char* what;
        std::string name;
        std::vector<char> bytes;
        // Null where the refusal prints no reason of its own, only the closing line.
        const char* line; // besides "Failed to load sound"
    };
    std::vector<Case> cases;
    cases.push_back(
        {"24 bits", "deep.wav", toneWav({1, 1, 8000, 24}, 0.05f), "24 bit wav files unsupported\n"});
    std::vector<char> rifx = good;
    // Only the tag changes; RIFX marks the big-endian variant of the container.
    memcpy(rifx.data(), "RIFX", 4);
    cases.push_back({"big-endian", "rifx.wav", rifx, nullptr});
    std::vector<char> format3 = good;
    // Byte 20 is the low byte of the format tag, the first field after the 12-byte RIFF head and
    // the 8-byte chunk head. Plain PCM has 1 there.
    format3[20] = 3;
    cases.push_back({"format 3", "format3.wav", format3, nullptr});
    // 600 bytes are 100 whole frames of 6 bytes, so nothing but the channel count is unusual.
    cases.push_back({"3 channels", "three.wav",
                     soundgen::makeWavBytes({1, 3, 8000, 16}, std::vector<char>(600)), nullptr});
    std::vector<char> rate0 = good;
    // The sample rate sits at offset 24, behind the 2-byte format tag and the 2-byte channel
    // count.
    put32(rate0, 24, 0);
    cases.push_back({"rate 0", "rate0.wav", rate0, "Error: Invalid sample rate 0\n"});
    // Keeps the header alone. Its data size still announces samples, but the file ends where they
    // would begin.
    std::vector<char> empty(good.begin(), good.begin() + 44);
    cases.push_back({"data past the end", "nodata.wav", empty, "Error: No sample data\n"});
    // At 100 bytes this is longer than a plain header, so it isn't merely a file that is too
    // short.
    cases.push_back({"not a RIFF file", "text.wav", std::vector<char>(100, 'x'), nullptr});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = scratch.write(c.name, c.bytes);
        const Loaded l = load(path);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.source, nullptr);
        EXPECT_EQ(l.output,
                  "Load " + path + "\n" + (c.line ? c.line : "") + "Failed to load sound '" + path + "'\n");
    }

    // The bytes are those of a good file, so only the name can cause the refusal: the extension is
    // matched by case, and the message differs from that of a failed decode.
    const std::string upper = scratch.write("LOUD.WAV", good);
    const Loaded l = load(upper);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.output, "Load " + upper + "\nNo plugin for source '" + upper + "'\n");

    const Loaded missing = load(scratch.path("missing.wav"));
    EXPECT_FALSE(missing.ok);
    // Only this part of the text is pinned for a file that doesn't exist, unlike the exact
    // comparisons above.
    EXPECT_NE(missing.output.find("Failed to load sound"), std::string::npos);
}

TEST_F(Sources, WavChunksAreWalkedAndSamplesCutToTheFile) {
    const std::vector<char> canonical = toneWav({1, 2, 8000, 16}, 0.05f);
    const std::vector<char> samples(canonical.begin() + 44, canonical.end());

    // An 18-byte format chunk, then LIST and fact chunks (one of odd size, padded) before the samples.
    std::vector<char> walked(canonical.begin(), canonical.begin() + 36);
    // Offset 16 holds the size of the format chunk. Raising it from 16 to 18 makes room for the
    // two zero bytes added next, the empty extension field.
    put32(walked, 16, 18);
    walked.insert(walked.end(), {0, 0});
    // The size says 5, yet six bytes follow the chunk head: the last is padding to an even offset
    // and isn't counted. A reader that stepped by 5 would look for the next chunk one byte early.
    const char list[] = {'L', 'I', 'S', 'T', 5, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 0};
    walked.insert(walked.end(), list, list + sizeof list);
    const char fact[] = {'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 2, 3, 4};
    walked.insert(walked.end(), fact, fact + sizeof fact);
    // Offset 36 is where the data chunk's head starts, so the samples arrive with their own size
    // field. The RIFF size at offset 4 isn't adjusted for the 28 bytes added, and decoding has to
    // succeed regardless.
    walked.insert(walked.end(), canonical.begin() + 36, canonical.end());
    PcmData pcm;
    ASSERT_TRUE(audio::WaveSource::decode(walked.data(), walked.size(), pcm));
    EXPECT_EQ(std::vector<char>(pcm.data, pcm.data + pcm.size), samples);
    EXPECT_EQ(pcm.formatIndex, 3);

    // A data size beyond the file: what the file holds, in whole frames of 4 bytes.
    std::vector<char> cut = canonical;
    // Offset 40 is the size field of the data chunk; it now claims 1 GiB.
    put32(cut, 40, 1u << 30);
    // Leaves 401 bytes of samples. One byte past 100 whole frames makes the rounding visible: 401
    // is cut to 400.
    cut.resize(44 + 401);
    test::captureOutput();
    ASSERT_TRUE(audio::WaveSource::decode(cut.data(), cut.size(), pcm));
    EXPECT_EQ(test::capturedOutput(), "Warning: Sample data cut to 400 bytes\n");
    EXPECT_EQ(pcm.size, 400u);
    // 400 bytes are 100 frames, which at 8000 Hz give 12500 microseconds. The duration follows the
    // cut size, not the size in the header.
    EXPECT_EQ(pcm.duration, 400u * 1000000 / 4 / 8000);
}

TEST_F(Sources, OggFilesDecodeTo16BitBuffers) {
    const soundgen::Signal tone = soundgen::sine(44100, 1.f, 440, 0.5f);
    const Loaded mono = load(scratch.write("mono.ogg", soundgen::encodeOgg(1, 44100, tone)));
    ASSERT_TRUE(mono.ok) << mono.output;
    EXPECT_EQ(mono.source->duration, 1000000u);
    EXPECT_EQ(bufferValue(mono.source->buffer, AL_CHANNELS), 1);
    EXPECT_EQ(bufferValue(mono.source->buffer, AL_BITS), 16);
    // 44100 mono samples at 2 bytes each; the decoder always delivers 16 bits here, whatever the
    // encoder was fed.
    EXPECT_EQ(bufferValue(mono.source->buffer, AL_SIZE), 88200);

    const soundgen::Signal shortTone = soundgen::sine(22050, 0.5f, 440, 0.5f);
    const auto stereoBytes = soundgen::encodeOgg(2, 22050, soundgen::interleave(shortTone, shortTone));
    PcmData pcm;
    ASSERT_TRUE(audio::OggSource::decode(stereoBytes.data(), stereoBytes.size(), pcm));
    EXPECT_EQ(pcm.formatIndex, 3);
    EXPECT_EQ(pcm.frequency, 22050);
    // Half a second at 22050 Hz is 11025 frames of 4 bytes, 44100 bytes in all.
    EXPECT_EQ(pcm.size, 22050u * 2);
    EXPECT_EQ(pcm.duration, 500000u);
}

TEST_F(Sources, OggOfMoreThanTwoChannelsIsRefused) {
    const soundgen::Signal tone = soundgen::sine(8000, 0.1f, 440, 0.5f);
    soundgen::Signal three;
    // Repeats each sample three times, which gives three identical interleaved channels.
    for (float s : tone) three.insert(three.end(), {s, s, s});
    const std::string path = scratch.write("three.ogg", soundgen::encodeOgg(3, 8000, three));
    const Loaded l = load(path);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.output, "Load " + path + "\nError: 3 channel ogg files unsupported\nFailed to load sound '" +
                            path + "'\n");

    // The name picks the Ogg decoder, but the content holds no Ogg page at all. Only the refusal
    // is checked, not its text.
    const std::string junk = scratch.write("junk.ogg", std::vector<char>(500, 'O'));
    EXPECT_FALSE(load(junk).ok);
}

TEST_F(Sources, DamagedOggPageKeepsWhatDecodedBefore) {
    // Noise, so that the stream spans many pages.
    soundgen::Signal noise(88200);
    uint32_t state = 1;
    for (float& s : noise) {
        // A linear congruential step that wraps at 32 bits. The fixed seed gives the same noise,
        // and so the same pages, on each run.
        state = state * 1103515245u + 12345u;
        // Takes 15 of the upper bits and maps them to the range from -0.5 up to just below 0.5.
        // The first state is 1103527590, which shifts down to 16838 and yields about 0.014.
        s = static_cast<float>((state >> 16) & 0x7FFF) / 32768.f - 0.5f;
    }
    std::vector<char> bytes = soundgen::encodeOgg(1, 44100, noise, 0.5f);
    const std::vector<size_t> pages = soundgen::oggPages(bytes);
    // With six pages or more the middle one has index 3 or higher, away from the start of the
    // stream, where the Vorbis headers are.
    ASSERT_GE(pages.size(), 6u);
    const size_t middle = pages[pages.size() / 2];
    // Flips 40 bytes inside the page but leaves its leading capture pattern intact. The page is
    // still found, but its checksum no longer matches, so libogg discards it.
    for (size_t i = middle + 40; i < middle + 80; ++i) bytes[i] = static_cast<char>(~bytes[i]);

    PcmData pcm;
    test::captureOutput();
    ASSERT_TRUE(audio::OggSource::decode(bytes.data(), bytes.size(), pcm));
    EXPECT_EQ(test::capturedOutput(), "Warning: truncated\n");
    EXPECT_GT(pcm.size, 0u);
    // A complete decode would be 88200 samples of 2 bytes, so something has to be missing.
    EXPECT_LT(pcm.size, 88200u * 2);
    EXPECT_EQ(pcm.duration, 2000000u); // from the stream's length, not what decoded
}

namespace {

// What libvorbisfile itself gives for the stream, read to its end past holes.
std::vector<char> referenceSamples(const std::vector<char>& bytes) {
    // The stream position for the callbacks below. It stays between 0 and the size of the bytes,
    // which the read relies on when it subtracts.
    struct Memory {
        const std::vector<char>* bytes;
        size_t at = 0;
    } memory{&bytes};
    // Seek and tell are supplied so that libvorbisfile treats the memory as a seekable file. The
    // close callback is null because the bytes belong to the caller.
    const ov_callbacks callbacks{
        [](void* out, size_t size, size_t count, void* m) -> size_t {
            auto* mem = static_cast<Memory*>(m);
            // Counts whole items, as fread does: with 10 bytes left, a request for three items of
            // 4 bytes returns 2 and advances by 8. A size of zero must not reach the division.
            const size_t n = std::min(count * size, mem->bytes->size() - mem->at) / (size ? size : 1);
            memcpy(out, mem->bytes->data() + mem->at, n * size);
            mem->at += n * size;
            return n;
        },
        [](void* m, ogg_int64_t offset, int whence) -> int {
            auto* mem = static_cast<Memory*>(m);
            const ogg_int64_t base = whence == SEEK_CUR   ? static_cast<ogg_int64_t>(mem->at)
                                     : whence == SEEK_END ? static_cast<ogg_int64_t>(mem->bytes->size())
                                                          : 0;
            // A target outside the bytes is refused and leaves the position unchanged; the end
            // itself is allowed.
            if (base + offset < 0 || base + offset > static_cast<ogg_int64_t>(mem->bytes->size())) return -1;
            mem->at = static_cast<size_t>(base + offset);
            return 0;
        },
        nullptr, [](void* m) -> long { return static_cast<long>(static_cast<Memory*>(m)->at); }};
    OggVorbis_File vf;
    std::vector<char> out;
    if (ov_open_callbacks(&memory, &vf, nullptr, 0, callbacks) < 0) return out;
    char chunk[4096];
    int section = 0;
    // Asks for little-endian, 2-byte, signed samples, to match the 16-bit data it is compared
    // with. Zero means the end of the stream.
    for (long n; (n = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section)) != 0;) {
        if (n > 0) out.insert(out.end(), chunk, chunk + n);
        // A hole is only a gap in the data, so reading goes on after it. Any other error ends the
        // loop and keeps what was read so far.
        if (n < 0 && n != OV_HOLE) break;
    }
    ov_clear(&vf);
    return out;
}

// The seed restarts on each call, so a shorter result equals the beginning of a longer one.
soundgen::Signal noise(size_t n) {
    soundgen::Signal s(n);
    uint32_t state = 7;
    for (float& x : s) {
        state = state * 1103515245u + 12345u;
        x = static_cast<float>((state >> 16) & 0x7FFF) / 32768.f - 0.5f;
    }
    return s;
}

} // namespace

TEST_F(Sources, OggHolesAndBadPagesAreReportedOnceAndDecodingGoesOn) {
    const std::vector<char> whole = soundgen::encodeOgg(1, 44100, noise(88200), 0.5f);
    const size_t pages = soundgen::oggPages(whole).size();
    // Eight pages keep the two indexes below apart, at least 2 and 4, and both beyond the first
    // pages.
    ASSERT_GE(pages, 8u);
    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    // For two holes the later page is taken out first. Removing the earlier one first would shift
    // the numbering and make pages / 2 name a different page.
    const Case cases[] = {
        {"hole", soundgen::withoutOggPage(whole, pages / 2)},
        {"two holes", soundgen::withoutOggPage(soundgen::withoutOggPage(whole, pages / 2), pages / 4)},
        {"bad page", soundgen::withDamagedOggPage(whole, pages / 2)},
    };
    PcmData full;
    ASSERT_TRUE(audio::OggSource::decode(whole.data(), whole.size(), full));
    for (const Case& c : cases) {
        PcmData pcm;
        test::captureOutput();
        ASSERT_TRUE(audio::OggSource::decode(c.bytes.data(), c.bytes.size(), pcm)) << c.name;
        // Two holes still give a single warning.
        EXPECT_EQ(test::capturedOutput(), "Warning: truncated\n") << c.name;
        const std::vector<char> reference = referenceSamples(c.bytes);
        // Byte for byte what libvorbisfile yields when it reads past holes, so neither silence nor
        // repeated samples may fill the gap.
        EXPECT_EQ(std::vector<char>(pcm.data, pcm.data + pcm.size), reference) << c.name;
        // Past the break: the end of the sound is there.
        EXPECT_GT(pcm.size, full.size / 2) << c.name;
        ASSERT_GE(pcm.size, 1000u);
        // The last 500 samples equal those of the undamaged stream: once past the gap, the decoder
        // is back in step.
        EXPECT_TRUE(std::equal(pcm.data + pcm.size - 1000, pcm.data + pcm.size, full.data + full.size - 1000))
            << c.name;
    }
}

TEST_F(Sources, ChainedOggLinksMustShareRateAndChannels) {
    // Noise, so that each link spans several pages.
    const soundgen::Signal a = noise(22050), b = noise(13230);
    std::vector<char> chain = soundgen::encodeOgg(1, 22050, a, 0.2f, 1);
    const std::vector<char> second = soundgen::encodeOgg(1, 22050, b, 0.2f, 2);
    // Chained Ogg streams are simply placed one after the other.
    chain.insert(chain.end(), second.begin(), second.end());
    PcmData pcm;
    test::captureOutput();
    ASSERT_TRUE(audio::OggSource::decode(chain.data(), chain.size(), pcm));
    EXPECT_EQ(test::capturedOutput(), "");
    EXPECT_EQ(std::vector<char>(pcm.data, pcm.data + pcm.size), referenceSamples(chain));
    // 22050 + 13230 samples at 2 bytes make 70560 bytes, so both links are decoded in full.
    EXPECT_EQ(pcm.size, (a.size() + b.size()) * 2);
    EXPECT_EQ(pcm.frequency, 22050);

    struct Case {
        const char* name;
        int channels, rate;
    };
    // Each case differs from the first link in one property only, the rate or the channel count.
    for (const Case& c : {Case{"rate", 1, 44100}, Case{"channels", 2, 22050}}) {
        std::vector<char> mixed = soundgen::encodeOgg(1, 22050, a, 0.2f, 1);
        const soundgen::Signal tone = soundgen::sine(c.rate, 0.2f, 660, 0.5f);
        const std::vector<char> other = soundgen::encodeOgg(
            c.channels, c.rate, c.channels == 2 ? soundgen::interleave(tone, tone) : tone, 0.2f, 2);
        mixed.insert(mixed.end(), other.begin(), other.end());
        const Loaded l = load(scratch.write("mixed.ogg", mixed));
        EXPECT_FALSE(l.ok) << c.name;
        EXPECT_NE(l.output.find("Error: Chained ogg links differ in rate or channels\n"), std::string::npos)
            << c.name << l.output;
    }
}

TEST_F(Sources, ExtensiblePcmAndUnpaddedOddChunksReadLikePlainFiles) {
    const soundgen::Signal tone = soundgen::sine(8000, 0.05f, 440, 0.5f);
    struct Case {
        const char* name;
        WavFormat format;
        // Builds the variant under test. Both builders share makeWav's parameters, so the plain
        // file can be made from the same format and samples.
        std::vector<char> (*make)(const WavFormat&, const soundgen::Signal&);
    };
    const Case cases[] = {
        {"extensible mono 16", {1, 1, 8000, 16}, soundgen::makeExtensibleWav},
        {"extensible stereo 8", {1, 2, 8000, 8}, soundgen::makeExtensibleWav},
        {"unpadded mono 8", {1, 1, 8000, 8}, soundgen::makeUnpaddedWav},
        {"unpadded stereo 16", {1, 2, 8000, 16}, soundgen::makeUnpaddedWav},
    };
    for (const Case& c : cases) {
        const soundgen::Signal s = c.format.channels == 2 ? soundgen::interleave(tone, tone) : tone;
        // The plain file serves as the reference: the variant must decode to the same samples,
        // layout and duration.
        const std::vector<char> plain = soundgen::makeWav(c.format, s);
        const std::vector<char> bytes = c.make(c.format, s);
        PcmData expected, pcm;
        ASSERT_TRUE(audio::WaveSource::decode(plain.data(), plain.size(), expected));
        ASSERT_TRUE(audio::WaveSource::decode(bytes.data(), bytes.size(), pcm)) << c.name;
        EXPECT_EQ(std::vector<char>(pcm.data, pcm.data + pcm.size),
                  std::vector<char>(expected.data, expected.data + expected.size))
            << c.name;
        EXPECT_EQ(pcm.formatIndex, expected.formatIndex) << c.name;
        EXPECT_EQ(pcm.duration, expected.duration) << c.name;
    }
    // An extensible file of another sub-format (IEEE float) stays refused.
    std::vector<char> floats = soundgen::makeExtensibleWav({1, 1, 8000, 16}, tone);
    // In an extensible header the sub-format begins at byte 44: after 16 basic bytes come the
    // extension size, the valid bits and the channel mask. The format tag at byte 20 still says
    // extensible, so the decoder has to look at the sub-format to refuse it.
    floats[44] = 3;
    PcmData pcm;
    EXPECT_FALSE(audio::WaveSource::decode(floats.data(), floats.size(), pcm));
}
