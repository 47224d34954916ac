/*
 * Supplies the log function the audio code calls and the helpers its tests share. Each message is
 * stored under a lock and printed, so a test can clear the store, run the system and compare the
 * lines. Scratch gives a test a temporary folder that lives as long as the object, and pump drives
 * a system without a thread by moving the listener.
 */
#include "audio_support.h"

#include <base/thread.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace {
// Never destroyed: the system may log while the process exits.
std::mutex& logMutex = *new std::mutex;
std::vector<std::string>& lines = *new std::vector<std::string>;
// Without a sound card OpenAL Soft opens no device: play into its null backend unless the
// caller chose another.
const int nullBackend = setenv("ALSOFT_DRIVERS", "null", 0);
} // namespace

void audio::log(const char* message) {
    {
        std::lock_guard<std::mutex> lock(logMutex);
        lines.emplace_back(message);
    }
    printf("Audio: %s\n", message);
}

namespace audiotest {

std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(logMutex);
    return lines;
}

void clearLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    lines.clear();
}

Scratch::Scratch() {
    std::string pattern = testing::TempDir() + "audio_XXXXXX";
    // mkdtemp fills in the pattern in place. On failure m_dir stays empty, which the destructor
    // checks before it removes anything.
    if (mkdtemp(pattern.data())) m_dir = pattern;
    EXPECT_FALSE(m_dir.empty());
}

Scratch::~Scratch() {
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

std::string Scratch::write(const std::string& name, const std::vector<char>& bytes) const {
    const std::string p = path(name);
    FILE* f = fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr) << p;
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return p;
}

std::string Scratch::write(const std::string& name, const std::string& text) const {
    return write(name, std::vector<char>(text.begin(), text.end()));
}

void pump(int milliseconds) {
    const uint64_t end = audio::getTime() + static_cast<uint64_t>(milliseconds) * 1000;
    // The body runs before the time is checked, so pump(0) still moves the listener twice.
    do {
        audio::setListenerPosition(vec3(0, 0, 0));
        base::Thread::sleep(1);
    } while (audio::getTime() < end);
    audio::setListenerPosition(vec3(0, 0, 0));
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    // Matches don't overlap: "aa" counts once in "aaa". An empty part would never advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

} // namespace audiotest
