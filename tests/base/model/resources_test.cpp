/*
 * Tests how resource names are parsed and how the managers inside a Resources object turn names
 * into textures, shader parts and models. The name tests run tables of strings straight through
 * the parsers. The loading tests create a Resources, give it a search folder and then ask a
 * manager for a name, so the path has to be added before the first get. Failures are recognised by
 * a null result together with the text printed between captureOutput and capturedOutput. A
 * Resources object is the global instance while it lives, so the tests hold it as a local that is
 * gone before the next test starts.
 */
#include <base/resources.h>
#include <base/shader.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "support/capture.h"

using base::Resources;
using base::ShaderPart;

namespace {

// TEST_DATA_DIR has to come from the build as a string literal without a trailing slash.
const std::string shaderDir = std::string(TEST_DATA_DIR) + "/shaders";

// A copy of the text in a buffer of exactly its length, so that reading past the end is
// caught by the address sanitizer.
std::unique_ptr<char[]> exact(const char* text) {
    // The extra one is the terminating zero. An empty text therefore gets a one-byte buffer, and
    // reading its second byte is already out of bounds.
    const size_t n = strlen(text) + 1;
    std::unique_ptr<char[]> out(new char[n]);
    memcpy(out.get(), text, n);
    return out;
}

// Reads through stream buffer iterators, which keep white space. A file that cannot be opened
// gives an empty string, not an error, so a missing data file shows up as a failed comparison in
// the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder that exists as long as the object does. The process id keeps test programs running side
// by side apart, but two objects alive in one process would share the folder, and the second
// constructor would empty it.
class TempDir {
public:
    TempDir() : m_path(std::filesystem::temp_directory_path() / ("res_" + std::to_string(getpid()))) {
        // A run that was killed may have left a folder under the same id; its old files would
        // change the results.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string path() const { return m_path.string(); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends and can
    // be read at once.
    void write(const char* name, const std::string& content) const {
        std::ofstream(m_path / name, std::ios::binary) << content;
    }

private:
    std::filesystem::path m_path;
};

} // namespace

// The digits after "#" are read as one hexadecimal number. In the table up to six digits give
// three channels and an alpha of 255; seven or eight give four channels, with the top byte as
// alpha.
TEST(ResourceNames, ColourNames) {
    struct Case {
        const char* name;
        bool ok;
        int channels = 0;
        unsigned char r = 0, g = 0, b = 0, a = 0;
    };
    // "#FFF" is 0x000FFF, so red is 0x00, green 0x0F = 15 and blue 0xFF = 255. "#1234567" is
    // 0x01234567, so alpha is 0x01 and red 0x23.
    const Case cases[] = {
        {"#FF0000", true, 3, 255, 0, 0, 255},
        {"#80FF0000", true, 4, 255, 0, 0, 128},
        {"#00ff80", true, 3, 0, 255, 128, 255},
        {"#FFF", true, 3, 0, 15, 255, 255}, // a number, not a shorthand
        {"#1234567", true, 4, 0x23, 0x45, 0x67, 0x01},
        {"#0", true, 3, 0, 0, 0, 255},
        {"#12G", false},
        {"#", false},
        {"#+12", false},
        {"#-12", false},
        {"# 12", false},
        {"#0x12", false},
        {"#12 ", false},
        {"#123456789", false}, // more than 32 bits
        {"FF0000", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start values that differ from the result of "#0" in all four places, so a channel the
        // parser leaves unwritten is noticed.
        unsigned char rgba[4] = {1, 2, 3, 4};
        int channels = 0;
        auto name = exact(c.name);
        ASSERT_EQ(base::parseColourName(name.get(), rgba, channels), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(rgba[0], c.r);
        EXPECT_EQ(rgba[1], c.g);
        EXPECT_EQ(rgba[2], c.b);
        // Three-channel names must come back opaque, whatever the table holds for alpha.
        EXPECT_EQ(rgba[3], c.channels == 4 ? c.a : 255);
    }
    unsigned char rgba[4];
    int channels;
    EXPECT_FALSE(base::parseColourName(nullptr, rgba, channels));
}

// A known prefix decides the stage and is cut off the file name; otherwise the stage comes from
// texts such as ".vert" or ".gs" in the part before "|". The unknown prefix "XS:" stays in the
// file name.
TEST(ResourceNames, ShaderPartNames) {
    struct Case {
        const char* name;
        int stage; // -1: cannot be told
        const char* file = "";
        const char* defines = nullptr; // null: no "|"
    };
    // "VS:water.glsl|A;B" splits into stage VERTEX, file "water.glsl" and defines "A;B", which are
    // kept as one text. In "dir.vs/a.frag" the ".vs" of the folder decides, since the match is not
    // limited to the end of the name.
    const Case cases[] = {
        {"VS:water.glsl", ShaderPart::VERTEX, "water.glsl", nullptr},
        {"FS:water.glsl", ShaderPart::FRAGMENT, "water.glsl", nullptr},
        {"GS:water.glsl", ShaderPart::GEOMETRY, "water.glsl", nullptr},
        {"XS:water.glsl", ShaderPart::FRAGMENT, "XS:water.glsl", nullptr},
        {"water.frag|FOAM,WAVES", ShaderPart::FRAGMENT, "water.frag", "FOAM,WAVES"},
        {"VS:water.glsl|A;B", ShaderPart::VERTEX, "water.glsl", "A;B"},
        {"water.frag|", ShaderPart::FRAGMENT, "water.frag", ""},
        {"a.vert", ShaderPart::VERTEX, "a.vert", nullptr},
        {"a.vs", ShaderPart::VERTEX, "a.vs", nullptr},
        {"a.fs", ShaderPart::FRAGMENT, "a.fs", nullptr},
        {"a.geom", ShaderPart::GEOMETRY, "a.geom", nullptr},
        {"a.gs", ShaderPart::GEOMETRY, "a.gs", nullptr},
        {"a.frag.vert", ShaderPart::VERTEX, "a.frag.vert", nullptr}, // vertex texts are tested first
        {"dir.vs/a.frag", ShaderPart::VERTEX, "dir.vs/a.frag", nullptr},
        {"a.frag|X=.vs", ShaderPart::FRAGMENT, "a.frag", "X=.vs"}, // defines tell no stage
        {"a.glsl|X=.vert", -1},
        {"noextension", -1},
        {"water.glsl", -1},
        {"V", -1},
        {"VS", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::ShaderPartName out;
        auto name = exact(c.name);
        ASSERT_EQ(base::parseShaderPartName(name.get(), out), c.stage >= 0);
        if (c.stage < 0) continue;
        EXPECT_EQ(out.stage, c.stage);
        EXPECT_EQ(out.file, c.file);
        // "water.frag|" and "water.frag" both give an empty defines text; this flag is what tells
        // them apart.
        EXPECT_EQ(out.hasDefines, c.defines != nullptr);
        EXPECT_EQ(out.defines, c.defines ? c.defines : "");
    }
    base::ShaderPartName out;
    EXPECT_FALSE(base::parseShaderPartName(nullptr, out));
}

// In the accepted names the last word is "n", "norm" or "normal", set off by "_", "-", a space or
// a dot, with or without an extension after it. A slash or the start of the name does not count as
// such a separator, so "data/normal.png" is refused.
TEST(ResourceNames, PlaceholderKindOfBackgroundTextures) {
    struct Case {
        const char* path;
        bool normal;
    };
    const Case cases[] = {
        {"data/rock_n.png", true},
        {"data/rock-norm.png", true},
        {"data/rock normal.png", true},
        {"data/rock.normal.png", true},
        {"_n.png", true},
        {"data/rockn.png", false},
        {"data/normal.png", false},
        {"normal.png", false},
        {"n.png", false},
        {"data/rock_nor.png", false},
        {"rock_n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The buffer from exact lives until the full expression ends, so the pointer is valid
        // during the call.
        EXPECT_EQ(base::TextureLoader::isNormalMapName(exact(c.path).get()), c.normal);
    }
}

// The inner scope destroys the object before the last check, which shows that the destructor
// clears the instance pointer.
TEST(Resources, ConstructionAndSearchPaths) {
    EXPECT_EQ(Resources::getInstance(), nullptr);
    {
        Resources r;
        EXPECT_EQ(Resources::getInstance(), &r);
        EXPECT_EQ(r.getProgress(), 1.0f);
        r.addPath("data");
        r.addPath("");
        r.addPath(nullptr);
        // Size 1 after three addPath calls shows that the empty and the null path were dropped.
        // The list type is spelled out because the managers are of different types and share just
        // the base class.
        for (const base::ResourceManagerBase* m : std::initializer_list<const base::ResourceManagerBase*>{
                 &r.models, &r.textures, &r.materials, &r.shaders}) {
            ASSERT_EQ(m->getPaths().size(), 1u);
            EXPECT_STREQ(m->getPaths()[0], "data");
        }
        // These two managers do not receive the path, although shader part files are found after
        // addPath in ShaderPartNamesLoadFiles.
        EXPECT_TRUE(r.shaderParts.getPaths().empty());
        EXPECT_TRUE(r.shaderVars.getPaths().empty());
        EXPECT_NE(r.textures.getDefaultLoader(), nullptr);
        EXPECT_NE(r.shaders.getDefaultLoader(), nullptr);
        EXPECT_NE(r.shaderParts.getDefaultLoader(), nullptr);
        EXPECT_NE(r.materials.getDefaultLoader(), nullptr);
        EXPECT_NE(r.models.getDefaultLoader(), nullptr);
        EXPECT_EQ(r.shaderVars.getDefaultLoader(), nullptr);
        EXPECT_EQ(r.compositors.getDefaultLoader(), nullptr);
        EXPECT_EQ(r.graphs.getDefaultLoader(), nullptr);
    }
    EXPECT_EQ(Resources::getInstance(), nullptr);
}

// A new object reports a progress of 1, so the 0 seen here was written by update.
TEST(Resources, UpdateWithNothingToDoSetsProgressToZero) {
    Resources r;
    EXPECT_EQ(r.update(), 0u);
    EXPECT_EQ(r.getProgress(), 0.0f);
}

// Texture files that fail before anything reaches GL.
TEST(Resources, TextureFilesThatCannotLoad) {
    // Declared before the Resources, so it is destroyed after it and the files outlast their user.
    TempDir dir;
    // The upper-case extension is refused as a format, so the content never matters.
    dir.write("wall.PNG", "not looked at");
    dir.write("noextension", "x");
    dir.write("bad.png", "this is not a PNG file");
    dir.write("bad.dds", "DDS but far too short");
    Resources r;
    r.addPath(dir.path().c_str());
    struct Case {
        const char* name;
        // Holds the full path of the temporary folder, hence a std::string. Empty means that
        // nothing may be printed at all.
        std::string message;
    };
    const std::string p = dir.path() + "/";
    const Case cases[] = {
        {"missing.png", ""},
        {"#12G", ""}, // not a colour: a file name that is not there
        {"wall.PNG", "Resource Error: Invalid image format '" + p + "wall.PNG'\n"},
        {"noextension", "Resource Error: Invalid image format '" + p + "noextension'\n"},
        {"bad.png", "Resource Error: Invalid png file '" + p + "bad.png'\n"},
        {"bad.dds", "Resource Error: Invalid png file '" + p + "bad.dds'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::captureOutput();
        EXPECT_EQ(r.textures.get(c.name), nullptr);
        EXPECT_EQ(r.textures.get(c.name), nullptr) << "a failed name is not tried again";
        // The image readers may say more first; the loader's own line comes last, once.
        const std::string out = test::capturedOutput();
        if (c.message.empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_TRUE(out.ends_with(c.message)) << out;
            // find gives the first occurrence. Had the second get printed the line again, the
            // first one would start earlier than one message length before the end.
            EXPECT_EQ(out.find(c.message), out.size() - c.message.size()) << out;
        }
    }
}

TEST(Resources, ShaderPartNamesLoadFiles) {
    Resources r;
    r.addPath(shaderDir.c_str());

    ShaderPart* vs = r.shaderParts.get("VS:water.glsl");
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->getStage(), ShaderPart::VERTEX);
    // The source is the file text unchanged; defines are kept apart from it.
    EXPECT_EQ(std::string(vs->getSource()), readFile(shaderDir + "/water.glsl"));
    EXPECT_TRUE(vs->getDefines().empty());

    // With defines and the base file not held: a part of its own read from the file.
    ShaderPart* foam = r.shaderParts.get("water.frag|FOAM,WAVES");
    ASSERT_NE(foam, nullptr);
    EXPECT_EQ(foam->getStage(), ShaderPart::FRAGMENT);
    EXPECT_EQ(foam->getDefines(), (std::vector<std::string>{"FOAM", "WAVES"}));
    // getEntry looks a name up without loading it, so null means that the variant left no entry
    // for its base file.
    EXPECT_EQ(r.shaderParts.getEntry("water.frag"), nullptr);

    // Once the base file is held, a variant is a copy sharing its source.
    ShaderPart* plain = r.shaderParts.get("water.frag");
    ASSERT_NE(plain, nullptr);
    ShaderPart* waves = r.shaderParts.get("water.frag|WAVES");
    ASSERT_NE(waves, nullptr);
    // For C strings EXPECT_EQ compares addresses, so equal text in a second buffer would not pass.
    EXPECT_EQ(waves->getSource(), plain->getSource());
    EXPECT_EQ(waves->getDefines(), std::vector<std::string>{"WAVES"});
    EXPECT_EQ(r.shaderParts.getEntry("water.frag")->count, 1) << "the variant fetched the base";
}

// Each name is requested twice but its message expected once, so a failure is remembered. It is
// remembered under the full name: "nope.frag|A" reports the missing file again after "nope.frag"
// has already failed.
TEST(Resources, ShaderPartFailures) {
    Resources r;
    r.addPath(shaderDir.c_str());
    struct Case {
        const char* name;
        const char* message;
    };
    // "water.glsl" does exist in the folder but has no stage. "VS:" has a stage but an empty file
    // name, so it gets past the name parser and fails at the file.
    const Case cases[] = {
        {"water.glsl", "Error: Could not determine type of shader part 'water.glsl'\n"},
        {"nope.frag", "Error: Missing shader file: 'nope.frag'\n"},
        {"nope.frag|A", "Error: Missing shader file: 'nope.frag'\n"},
        {"VS:", "Error: Missing shader file: ''\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::captureOutput();
        EXPECT_EQ(r.shaderParts.get(c.name), nullptr);
        EXPECT_EQ(r.shaderParts.get(c.name), nullptr);
        EXPECT_EQ(test::capturedOutput(), c.message);
    }
}

TEST(Resources, ReadSourceUsesTheManagersPaths) {
    Resources r;
    // Without a path the file is not found. This failure is not remembered, as the same call
    // succeeds once the path is added.
    EXPECT_EQ(base::ShaderLoader::readSource("water.frag", &r.shaders), nullptr);
    r.addPath(shaderDir.c_str());
    char* text = base::ShaderLoader::readSource("water.frag", &r.shaders);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), readFile(shaderDir + "/water.frag"));
    // The caller owns the returned array and must free it with delete[].
    delete[] text;
    EXPECT_EQ(base::ShaderLoader::readSource(nullptr, &r.shaders), nullptr);
    EXPECT_EQ(base::ShaderLoader::readSource("water.frag", nullptr), nullptr);
}

// A model name that finds a pipe or a folder is named in an error line instead of being
// opened (a pipe without a writer would wait for one); the load gives null and goes on.
TEST(Resources, ModelThatIsNoRegularFileIsNamed) {
    TempDir dir;
    // Mode 0600 lets the owner read the pipe, so the refusal is due to the kind of file and not to
    // its permissions.
    ASSERT_EQ(mkfifo((dir.path() + "/pipe.xml").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() + "/folder.xml");
    Resources r;
    r.addPath(dir.path().c_str());
    // Something found but unusable is reported with its full path, a name found nowhere with the
    // name as it was requested.
    const struct {
        const char* name;
        std::string message;
    } cases[] = {
        {"pipe.xml", "Error: Model " + dir.path() + "/pipe.xml is not a readable file\n"},
        {"folder.xml", "Error: Model " + dir.path() + "/folder.xml is not a readable file\n"},
        {"none.xml", "ModelLoader: File not found none.xml\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::captureOutput();
        EXPECT_EQ(r.models.get(c.name), nullptr);
        EXPECT_EQ(test::capturedOutput(), c.message);
    }
}
