// Reads arbitrary text as the level's map (terrain, foliage and objects) into a level built
// on a tiny data folder of its own, with a real GL context (run under Xvfb); models and
// materials come from the game's data. The definitions are read once per process; the level
// works in its folder only while it is built.

#include <audio/audio.h>
#include <base/input.h>
#include <base/resources.h>
#include <base/x11window.h>
#include <base/xml.h>
#include <game/level.h>
#include <game/modelextensions.h>
#include <game/tifffile.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The game library reaches the sound system; its status lines are not wanted here.
void audio::log(const char*) {}

namespace {

base::X11Window* window = nullptr; // the GL context, kept for the whole run
base::Resources* resources = nullptr;
base::Input* input = nullptr;
script::Value* definitions = nullptr;
std::string* scratch = nullptr; // the level's working folder
std::string* home = nullptr;    // the fuzzer's, whose relative paths name its corpus

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

} // namespace

// fontconfig keeps a little of each new match in process-wide caches until it is finished at exit.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    window = new base::X11Window(64, 64, false, 32, 24, 0);
    if (!window->create() || !window->makeCurrent()) {
        fprintf(stderr, "map: no GL context (run under xvfb-run)\n");
        exit(1);
    }
    // A data folder of its own: definitions, a small flat heightmap and a dialogue.
    char folder[] = "/tmp/fuzz_map_XXXXXX";
    if (!mkdtemp(folder)) exit(1);
    const std::filesystem::path data = std::filesystem::path(folder) / "data";
    std::filesystem::create_directories(data / "dialogue");
    write(data / "object.def",
          "player = { model = \"hero.xml\"; equip = \"sword.xml\" }\n"
          "villager = { model = \"villager.xml\"; ai = \"wander\"; dialogue = \"talk.txt\" }\n"
          "guard = { model = \"villager.xml\"; ai = \"follow\" }\n"
          "coward = { model = \"villager.xml\"; ai = \"flee\" }\n"
          "brute = { model = \"hero.xml\"; ai = \"attack\"; equip = \"sword.xml\" }\n");
    write(data / "map.xml", "<map/>");
    write(data / "dialogue" / "talk.txt", "npc: Hello.\n\tme: Bye.\n");
    std::vector<uint16_t> heights(17 * 17);
    for (size_t i = 0; i < heights.size(); ++i) heights[i] = static_cast<uint16_t>(i * 97);
    if (!TiffFile::create((data / "flat.tif").c_str(), 17, 17, 1, 16, TiffFile::WRITE, heights.data(), 0))
        exit(1);
    scratch = new std::string(folder);
    home = new std::string(std::filesystem::current_path());
    if (chdir(folder) != 0) exit(1);

    resources = new base::Resources();
    resources->addPath(PROJECT_DIR "/data");
    registerModelExtensions();
    base::Input::initKeyTables();
    input = new base::Input();
    definitions = new script::Value(Level::loadScript("data/object.def"));
    if (chdir(home->c_str()) != 0) exit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::XMLDocument document =
        base::XMLDocument::parse(std::string(reinterpret_cast<const char*>(data), size).c_str());
    // The level reads its files from the working folder.
    if (chdir(scratch->c_str()) != 0) abort();
    {
        Level level(script::Value(), nullptr, input);
        level.loadMap(document.getRoot(), *definitions);
    }
    if (chdir(home->c_str()) != 0) abort();
    return 0;
}
