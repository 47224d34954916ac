#pragma once

// Shared by the sound tests: the application's log function (its lines are kept), a
// scratch folder, and pumping the queue of a sound system without a thread.

#include "system_local.h"
#include <audio/audio.h>

#include <string>
#include <vector>

namespace audiotest {

// Lines passed to audio::log so far, and forgetting them.
std::vector<std::string> logLines();
void clearLog();

// A folder of the test's own, removed with its contents at the end.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // Writes a file into the folder and returns its path.
    std::string write(const std::string& name, const std::vector<char>& bytes) const;
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string m_dir;
};

// Runs the queue of a system without a thread for a while (every millisecond).
void pump(int milliseconds);

// Counts the occurrences of a text.
int count(const std::string& text, const std::string& part);

} // namespace audiotest
