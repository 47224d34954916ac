// The level on fixture maps and object definitions in a scratch data folder: the kinds of
// object, the attribute defaults, the invalid-type message, dialogue sharing and inline
// dialogue, ray queries, and the quit and reload keys.

#include "support/game_support.h"

#include <base/framebuffer.h>
#include <base/input.h>
#include <base/scene.h>
#include <base/statemanager.h>
#include <game/action.h>
#include <game/character.h>
#include <game/dialogue.h>
#include <game/foliage.h>
#include <game/level.h>
#include <game/modelextensions.h>
#include <game/terrain.h>
#include <game/tifffile.h>
#include <gui/root.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Raw scan codes as they are passed to Input::keyEvent. Tests that need a game action also bind
// the matching base::Key to it, while Escape and R are used without a binding.
constexpr int scanEscape = 0x01, scanR = 0x13, scanS = 0x1f, scanE = 0x12;

// Counts occurrences of part, overlapping ones included, because the search resumes one character
// after the last hit: "aa" occurs twice in "aaa". The part must not be empty, since an empty
// string is found at each position.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Takes the keyboard in each step while on, as the console or a text box does.
struct KeyboardTaker : base::GameStateComponent {
    // Switched by the tests through the raw pointer they keep after adding the component to a
    // level.
    bool on = false;
    // The update order of -10 has to put this ahead of the components whose key handling is
    // tested, since the flag must be set before they look at it in the same step.
    KeyboardTaker() : GameStateComponent(-10, 0) {}
    void update() override {
        // The flag is raised anew in each step and nothing here lowers it. The tests count on it
        // lapsing by itself: once on is false, the next key press must reach the level.
        if (on) setStateFlags(KEYBOARD_TAKEN);
    }
    void draw() override {}
};

// Levels built in a scratch folder holding data/object.def, data/map.xml, a flat 17 x 17
// terrain at height 0 and data/dialogue/; models come from the project's data.
class LevelGL : public GameGL {
protected:
    // The working directory before SetUp changed it, needed because the level opens its files by
    // paths relative to the scratch folder.
    std::string oldDir;
    // The level gets this as a bare pointer, so it must outlive the level.
    std::unique_ptr<gui::Root> gui;
    base::Input input;
    // Owned by the fixture until a test gives it to a StateManager. Such a test sets this to null,
    // or TearDown would delete the level a second time.
    Level* level = nullptr;

    // Builds the world a Level expects, in order: the base fixture first, then the key tables and
    // screen size, then the files, and the change of directory before any level is made. A fatal
    // failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        GameGL::SetUp();
        registerModelExtensions();
        base::Input::initKeyTables();
        base::FrameBuffer::setScreenSize(1280, 1024); // the scene component's chain
        std::filesystem::create_directories(dir / "data" / "dialogue");
        // One 16-bit sample for each of the 17 x 17 points, 289 in all. Zero heights let the ray
        // tests know the ground distance exactly.
        std::vector<uint16_t> flat(17 * 17, 0);
        ASSERT_TRUE(TiffFile::create((dir / "data" / "flat.tif").c_str(), 17, 17, 1, 16, TiffFile::WRITE,
                                     flat.data(), 0));
        gui = std::make_unique<gui::Root>(1280, 1024);
        capture([&] { gui->load(PROJECT_DIR "/data/gui.xml"); });
        oldDir = std::filesystem::current_path();
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // The three types cover the cases the tests need: a player, a wandering character with a
        // dialogue file, and a static one without dialogue. Tests that need other types overwrite
        // this file before building.
        write("object.def",
              "player = { model = \"hero.xml\" }\n"
              "villager = { model = \"villager.xml\"; ai = \"wander\"; dialogue = \"talk.txt\" }\n"
              "quiet = { model = \"villager.xml\"; ai = \"static\" }\n");
        // The tab puts the player's line beneath the villager's, which makes it an answer offered
        // after "Hello.". It has no reply beneath it, so choosing it ends the conversation.
        write("dialogue/talk.txt", "npc: Hello.\n\tme: Bye.\n");
    }
    // Runs against the order of SetUp. The level goes first because it was built on gui and input,
    // and deleting it is harmless when a test has nulled the pointer.
    void TearDown() override {
        delete level;
        level = nullptr;
        gui.reset();
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        GameGL::TearDown();
    }

    // Replaces the file's whole content. The path starts at dir, so it does not depend on the
    // working directory, and the temporary stream closes at the end of the statement, so a level
    // built next reads the full text. Subfolders in the name must exist already.
    void write(const char* name, const std::string& text) const {
        std::ofstream(dir / "data" / name) << text;
    }
    // A level on a map of these objects; returns what building it printed.
    std::string build(const std::string& objects, const char* extra = "") {
        // The extra markup goes between the terrain and the objects, as a sibling of both; the
        // foliage test uses it.
        write("map.xml", std::string("<map max=\"10\"><terrain><data file=\"flat.tif\"/></terrain>") + extra +
                             "<objects>" + objects + "</objects></map>");
        // The previous level is not deleted here, so a test calls build once. Tests that load
        // several maps delete the level and construct the next one themselves.
        return capture([&] { level = new Level(script::Value(), gui.get(), &input); });
    }
    // The objects after the player and the terrain.
    std::vector<Object*> placed() const {
        // The player is at index 0 and the terrain at index 1. The min keeps the start of the
        // range within the list when it holds fewer than two objects. The pointers stay the
        // level's and die with it.
        const auto& all = level->getObjects();
        return std::vector<Object*>(all.begin() + std::min<size_t>(2, all.size()), all.end());
    }
};

// Six elements with six different tags, so only the attributes can decide the kind. "Nod" is
// shorter than the prefix "Node" and "node2" differs from it in case, and both must become static
// props.
TEST_F(LevelGL, ObjectKindsFollowTheNameAttributeWhateverTheElement) {
    const std::string out =
        build("<a name=\"Node1\" position=\"3 1 4\" orientation=\"0 0 1 0\" scale=\"5 5 5\"/>"
              "<b name=\"Node7\" data=\"villager\" position=\"1 0 1\"/>"
              "<c name=\"NodeX\" data=\"quiet\" position=\"2 0 1\"/>"
              "<d name=\"crate\" file=\"crate.xml\" position=\"2 0 2\"/>"
              "<e name=\"Nod\" file=\"rock.xml\"/>"
              "<f name=\"node2\" file=\"crate.xml\"/>");
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    const auto& all = level->getObjects();
    // The player, the terrain and five placed objects. The sixth element, Node1, only moves the
    // player and adds nothing.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0], level->getPlayer());
    EXPECT_STREQ(all[0]->getName(), "Player");
    EXPECT_NE(dynamic_cast<Terrain*>(all[1]), nullptr);

    // The expected node name is the definition's name for a character and the model file for a
    // prop, not the name attribute: Node7 with data "villager" becomes "villager", and "Nod"
    // becomes "rock.xml".
    struct Case {
        const char* kind;
        const char* nodeName;
    } cases[] = {{"character", "villager"},
                 {"character", "quiet"},
                 {"static", "crate.xml"},
                 {"static", "rock.xml"},
                 {"static", "crate.xml"}};
    const auto objects = placed();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const bool character = dynamic_cast<Character*>(objects[i]) != nullptr;
        EXPECT_EQ(character, std::string(cases[i].kind) == "character");
        if (!character) {
            EXPECT_NE(dynamic_cast<StaticObject*>(objects[i]), nullptr);
        }
        EXPECT_STREQ(objects[i]->getName(), cases[i].nodeName);
        EXPECT_EQ(objects[i]->getLevel(), level);
    }
    // Characters run each step; static objects and the terrain do not.
    const auto& active = level->getActiveObjects();
    // An exact count also catches a character entered twice, which a mere search would miss.
    EXPECT_EQ(std::count(active.begin(), active.end(), objects[0]), 1);
    EXPECT_EQ(std::count(active.begin(), active.end(), objects[2]), 0);

    // Node1 places the player without scaling it.
    EXPECT_EQ(level->getPlayer()->getPosition(), vec3(3, 1, 4));
    // The attribute lists w, x, y, z, so "0 0 1 0" gives w = 0 and y = 1, a half turn about the
    // vertical axis.
    const Quaternion& q = level->getPlayer()->getOrientation();
    EXPECT_FLOAT_EQ(q.w, 0);
    EXPECT_FLOAT_EQ(q.y, 1);
    EXPECT_EQ(level->getPlayer()->getScale(), vec3(1, 1, 1));
}

// Numbers are taken from the front until one cannot be read, and the components not reached keep
// their defaults. So "x 3" leaves the scale at 1 1 1 instead of taking 3 as its y, "5" sets x
// alone, and a fourth position number is dropped. " 7 -1.5e1" shows that leading blanks and
// exponents are accepted, giving 7 and -15.
TEST_F(LevelGL, ShortOrMissingAttributesKeepTheirDefaults) {
    struct Case {
        const char* attributes;
        vec3 position;
        float orientation[4];
        vec3 scale;
    } cases[] = {
        {"", vec3(0, 0, 0), {1, 0, 0, 0}, vec3(1, 1, 1)},
        {"position=\"5\" scale=\"2\"", vec3(5, 0, 0), {1, 0, 0, 0}, vec3(2, 1, 1)},
        {"position=\"1 2\" orientation=\"0.5\"", vec3(1, 2, 0), {0.5f, 0, 0, 0}, vec3(1, 1, 1)},
        {"position=\"1 2 3 4\" orientation=\"0 1 0 0 9\" scale=\"1 2 3\"",
         vec3(1, 2, 3),
         {0, 1, 0, 0},
         vec3(1, 2, 3)},
        {"position=\"abc\" orientation=\"\" scale=\"x 3\"", vec3(0, 0, 0), {1, 0, 0, 0}, vec3(1, 1, 1)},
        {"position=\" 7 -1.5e1\"", vec3(7, -15, 0), {1, 0, 0, 0}, vec3(1, 1, 1)},
    };
    std::string objects;
    // One prop for each case, in table order, so that the index into placed() is also the index
    // into cases.
    for (const Case& c : cases)
        objects += std::string("<p name=\"crate\" file=\"crate.xml\" ") + c.attributes + "/>";
    build(objects);
    const auto placedObjects = placed();
    ASSERT_EQ(placedObjects.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].attributes);
        const Object* o = placedObjects[i];
        EXPECT_EQ(o->getPosition(), cases[i].position);
        const Quaternion& q = o->getOrientation();
        // Compared exactly, which also shows that the rotation is stored as written: "0.5" stays w
        // = 0.5 and is not scaled to unit length.
        EXPECT_EQ((std::vector<float>{q.w, q.x, q.y, q.z}),
                  std::vector<float>(cases[i].orientation, cases[i].orientation + 4));
        EXPECT_EQ(o->getScale(), cases[i].scale);
    }
}

// The message gives x and z and leaves the height out: "-1.5 2 0.25" is reported as (-1.5, 0.25).
// A missing data attribute reads as the empty type name.
TEST_F(LevelGL, UnknownTypesAreReportedAndSkipped) {
    const std::string out = build("<c name=\"Node2\" position=\"4 0 6\" data=\"dragon\"/>"
                                  "<c name=\"Node3\" position=\"-1.5 2 0.25\"/>"
                                  "<c name=\"Node4\" data=\"quiet\"/>");
    EXPECT_NE(out.find("Error: Node2 at (4, 6) has invalid type 'dragon'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Node3 at (-1.5, 0.25) has invalid type ''\n"), std::string::npos) << out;
    // Two bad elements, two errors: the valid Node4 after them must cause none, and it is still
    // placed.
    EXPECT_EQ(count(out, "Error:"), 2u) << out;
    ASSERT_EQ(placed().size(), 1u);
    EXPECT_STREQ(placed()[0]->getName(), "quiet");
}

// Without definitions the player still exists, since the level makes it itself, but it has no
// model and so no animation.
TEST_F(LevelGL, AScriptThatCannotBeReadLeavesEveryTypeInvalid) {
    std::filesystem::remove(dir / "data" / "object.def");
    const std::string out = build("<c name=\"Node2\" data=\"villager\"/>");
    EXPECT_NE(out.find("Error: Failed to load script data/object.def\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: Node2 at (0, 0) has invalid type 'villager'\n"), std::string::npos) << out;
    ASSERT_NE(level->getPlayer(), nullptr);
    EXPECT_EQ(level->getPlayer()->getAnimation(), nullptr);
    EXPECT_EQ(level->getObjects().size(), 2u);
}

// A map that cannot be used is named; the level goes on with the player and a terrain
// without heights.
TEST_F(LevelGL, AMapThatCannotBeReadIsNamed) {
    const std::filesystem::path map = dir / "data" / "map.xml";
    // Each make leaves something different at the map's path. The binary text is given its length
    // of 16 because it holds zero bytes, at which a plain C string would end. The pipe has no
    // writer, so a level that opened it for reading would hang the test.
    const struct {
        const char* kind;
        std::function<void()> make;
        const char* message;
    } cases[] = {
        {"missing", [] {}, "Error: Map data/map.xml not found\n"},
        {"empty", [&] { std::ofstream(map).flush(); }, "Error: Map data/map.xml is empty\n"},
        {"blank", [&] { std::ofstream(map) << " \n\t\n"; }, "Error: Map data/map.xml is empty\n"},
        {"binary",
         [&] { std::ofstream(map, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); },
         "Error: Map data/map.xml is no XML document\n"},
        {"text", [&] { std::ofstream(map) << "just words"; }, "Error: Map data/map.xml is no XML document\n"},
        {"folder", [&] { std::filesystem::create_directory(map); },
         "Error: Map data/map.xml is not a readable file\n"},
        {"fifo", [&] { ASSERT_EQ(mkfifo(map.c_str(), 0600), 0); },
         "Error: Map data/map.xml is not a readable file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Clears what the case before left, be it a file or a folder, so that each make starts
        // from an empty path and the missing case is truly missing.
        std::filesystem::remove_all(map);
        c.make();
        delete level;
        const std::string out = capture([&] { level = new Level(script::Value(), gui.get(), &input); });
        EXPECT_EQ(count(out, c.message), 1u) << out;
        // With no map there is no terrain file name either, so the path in the message stops at
        // the folder.
        EXPECT_EQ(count(out, "Error: Failed to open terrain ./data/\n"), 1u) << out;
        EXPECT_EQ(level->getObjects().size(), 2u);
    }
    std::filesystem::remove_all(map);
}

// A prop that draws nothing says why, naming its model.
TEST_F(LevelGL, PropsThatDrawNothingSayWhy) {
    // Each of the first five props fails at a different stage: a file that is no model, XML
    // without a mesh, a file that does not exist, no file attribute at all, and a mesh name the
    // model lacks. The last is a good prop as a control.
    const std::string out = build("<p name=\"tif\" file=\"terrain.tif\" position=\"1 0 2\"/>"
                                  "<p name=\"gui\" file=\"gui.xml\" position=\"3 0 4\"/>"
                                  "<p name=\"gone\" file=\"nosuch.xml\"/>"
                                  "<p name=\"unnamed\"/>"
                                  "<p name=\"nosuchmesh\" file=\"crate.xml\" mesh=\"0\"/>"
                                  "<p name=\"crate\" file=\"crate.xml\"/>");
    for (const char* line :
         {"Error: tif at (1, 2) has no model 'terrain.tif'\n",
          "Error: gui at (3, 4): 'gui.xml' holds no mesh\n",
          "Error: gone at (0, 0) has no model 'nosuch.xml'\n", "Error: unnamed at (0, 0) has no model ''\n",
          "Error: nosuchmesh at (0, 0): model 'crate.xml' has no mesh of that name\n"})
        EXPECT_EQ(count(out, line), 1u) << line << out;
    // One error for each bad prop and none for the good one. All six still become objects, since a
    // prop without a drawable is kept.
    EXPECT_EQ(count(out, "Error:"), 5u) << out;
    EXPECT_EQ(placed().size(), 6u);
}

// A prop whose model is a pipe: the pipe is named, never opened (it has no writer), and the
// map loads on without it.
TEST_F(LevelGL, PropWhoseModelIsAPipeIsNamed) {
    ASSERT_EQ(mkfifo((dir / "pipe.xml").c_str(), 0600), 0);
    const std::string out =
        build("<p name=\"pipe\" file=\"pipe.xml\"/><p name=\"crate\" file=\"crate.xml\"/>");
    EXPECT_EQ(count(out, "Error: Model " + (dir / "pipe.xml").string() + " is not a readable file\n"), 1u)
        << out;
    EXPECT_EQ(count(out, "Error: pipe at (0, 0) has no model 'pipe.xml'\n"), 1u) << out;
    // One error comes from loading the model, with the full path, and one from the level, with the
    // prop's name and place.
    EXPECT_EQ(count(out, "Error:"), 2u) << out;
    ASSERT_EQ(placed().size(), 2u);
    // A drawable on the second prop shows that its model was loaded after the pipe had been
    // refused.
    EXPECT_GT(placed()[1]->getDrawableCount(), 0u);
}

// Each line the definitions' run prints comes once, with its count, and the file is named.
TEST_F(LevelGL, RepeatedScriptErrorsAreSaidOnceWithTheirCount) {
    std::string definitions = "player = { model = \"hero.xml\" }\n";
    // The player's definition counts as a member too: 65540 + 1 = 65541, which is 7 over the limit
    // of 65534. That is the count expected in both messages.
    const int types = 65540; // six more than an object holds
    for (int i = 0; i < types; ++i) definitions += "t" + std::to_string(i) + " = 1\n";
    write("object.def", definitions);
    const std::string out = build("");
    EXPECT_EQ(count(out, "Error: An object holds at most 65534 members (7 times)\n"), 1u)
        << out.substr(0, 2000);
    // The same message without its count must not appear on a line of its own as well.
    EXPECT_EQ(count(out, "Error: An object holds at most"), 1u);
    EXPECT_EQ(count(out, "Error: Script data/object.def gave 7 errors while it ran\n"), 1u)
        << out.substr(0, 2000);
    // The player is defined first, so it is among the members that fit and keeps its model.
    EXPECT_NE(level->getPlayer()->getAnimation(), nullptr);
}

// A UTF-8 byte-order mark at the start of any of the level's text files reads as nothing.
TEST_F(LevelGL, AByteOrderMarkBeforeAnyTextFileIsReadAsNothing) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::string objects = "<c name=\"Node2\" data=\"villager\" position=\"1 0 1\"/>";
    const std::string map = "<map max=\"10\"><terrain><data file=\"flat.tif\"/></terrain><objects>" +
                            objects + "</objects></map>";
    // The villager comes first here, unlike in SetUp, so that a mark taken as part of the first
    // name would spoil the very type the map asks for.
    const std::string definitions = "villager = { model = \"villager.xml\"; ai = \"wander\"; dialogue = "
                                    "\"talk.txt\" }\nplayer = { model = \"hero.xml\" }\n";
    const std::string dialogue = "npc: Hello.\n\tme: Bye.\n";
    // One file carries the mark in each round. "none" matches no file name and is the control
    // round with plain files.
    for (const char* marked : {"none", "object.def", "map.xml", "dialogue/talk.txt"}) {
        SCOPED_TRACE(marked);
        // Puts the mark before the text only for the file under test. Making a std::string of one
        // side compares the characters and not the two pointers.
        const auto text = [&](const char* name, const std::string& t) {
            return (name == std::string(marked) ? mark : "") + t;
        };
        write("object.def", text("object.def", definitions));
        write("dialogue/talk.txt", text("dialogue/talk.txt", dialogue));
        write("map.xml", text("map.xml", map));
        delete level;
        const std::string out = capture([&] { level = new Level(script::Value(), gui.get(), &input); });
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
        // A mark left in the dialogue would stick to "npc" and make it a speaker nobody knows.
        EXPECT_EQ(out.find("Unknown speaker"), std::string::npos) << out;
        ASSERT_EQ(placed().size(), 1u);
        EXPECT_STREQ(placed()[0]->getName(), "villager");
        EXPECT_EQ(placed()[0]->getPosition(), vec3(1, 0, 1));
        const script::Value& lines = placed()[0]->getData().get("dialogue");
        ASSERT_TRUE(lines.isArray());
        EXPECT_STREQ(lines.get(0).get("text").getString(), "Hello.");
    }
}

// A map that stops early is named after the reader's own line; the level goes on with what
// was read.
TEST_F(LevelGL, AMapCutShortOrNestedTooDeepIsNamed) {
    // With map and objects around them, 1030 open elements reach a depth of 1032, past the limit
    // of 1024. Node2 stands before the nesting, so it is read before the fault.
    std::string deep = "<map max=\"10\"><objects><c name=\"Node2\" data=\"quiet\"/>";
    for (int i = 0; i < 1030; ++i) deep += "<x>";
    const std::string whole =
        "<map max=\"10\"><terrain><data file=\"flat.tif\"/></terrain><objects>"
        "<c name=\"Node2\" data=\"quiet\"/><c name=\"Node3\" data=\"quiet\"/></objects></map>";
    // The name Node3 starts 9 characters after its "<", so cutting 8 before it keeps just that "<"
    // and the reader fails inside a tag. The second cut ends cleanly after Node2, so the reader
    // prints nothing itself and the level's own line must say what is missing.
    const struct {
        const char* kind;
        std::string text;
        std::string lines;
    } cases[] = {
        {"cut in a tag", whole.substr(0, whole.find("Node3") - 8), "XML Parse Error: Expected '>' []\n"},
        {"cut between tags", whole.substr(0, whole.find("<c name=\"Node3")), ""},
        {"nested too deep", deep, "XML Parse Error: Elements nested deeper than 1024 ["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        write("map.xml", c.text);
        delete level;
        const std::string out = capture([&] { level = new Level(script::Value(), gui.get(), &input); });
        const size_t named = out.find("Error: Invalid XML file data/map.xml: ");
        ASSERT_NE(named, std::string::npos) << out;
        EXPECT_EQ(count(out, "Error: Invalid XML file"), 1u) << out;
        if (c.lines.empty()) {
            EXPECT_EQ(out.find("XML Parse Error"), std::string::npos) << out;
            // Finding the full text at the same offset ties the reason to the very line found
            // above.
            EXPECT_EQ(out.find("Error: Invalid XML file data/map.xml: the text ends before </objects>\n"),
                      named)
                << out;
        } else {
            const size_t part = out.find(c.lines);
            ASSERT_NE(part, std::string::npos) << out;
            // The first newline after the reader's message ends its line, so the level's line has
            // to start at the next character.
            EXPECT_EQ(out.find('\n', part) + 1, named) << out; // the file's line follows the reader's
        }
        // What came before the fault is placed.
        ASSERT_GE(placed().size(), 1u);
        EXPECT_STREQ(placed()[0]->getName(), "quiet");
    }
}

// A definition's AI that is no mode is named with the character and the file it came from.
TEST_F(LevelGL, AnInvalidAIOfADefinitionNamesTheFile) {
    // The player and a placed character both name a mode that does not exist, since the player's
    // definition is used without any element in the map.
    write("object.def", "player = { model = \"hero.xml\"; ai = \"fly\" }\n"
                        "dancer = { model = \"villager.xml\"; ai = \"dance\" }\n");
    const std::string out = build("<c name=\"Node2\" data=\"dancer\" position=\"4 0 6\"/>");
    EXPECT_NE(out.find("Invalid AI fly\nError: Player at (0, 0) has invalid AI 'fly' in data/object.def\n"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("Invalid AI dance\nError: dancer at (4, 6) has invalid AI 'dance' in data/object.def\n"),
        std::string::npos)
        << out;
    // The "Invalid AI" lines do not contain "Error:", so just the two lines that name the
    // character are counted.
    EXPECT_EQ(count(out, "Error:"), 2u) << out;
    ASSERT_EQ(placed().size(), 1u);
    // A mode that is not recognised leaves the character standing still. The cast holds because a
    // known type under a Node name makes a Character.
    EXPECT_EQ(static_cast<Character*>(placed()[0])->getAI(), Character::STATIC);
}

// The dialogue is named in two ways, through the villager's definition and through a prop's own
// data attribute. Both must lead to the same single read, and a file that is missing is tried just
// once.
TEST_F(LevelGL, ObjectsNamingOneDialogueShareOneRead) {
    const std::string out = build("<c name=\"Node2\" data=\"villager\"/>"
                                  "<c name=\"Node3\" data=\"villager\" position=\"3 0 3\"/>"
                                  "<p name=\"crate\" file=\"crate.xml\" data=\"talk.txt\"/>"
                                  "<p name=\"crate\" file=\"crate.xml\" data=\"gone.txt\"/>");
    EXPECT_EQ(count(out, "Loading dialogue ./data/dialogue/talk.txt\n"), 1u) << out;
    EXPECT_EQ(count(out, "Loading dialogue ./data/dialogue/gone.txt\n"), 1u) << out;
    const auto objects = placed();
    ASSERT_EQ(objects.size(), 4u);
    const script::Value& first = objects[0]->getData().get("dialogue");
    ASSERT_TRUE(first.isArray());
    EXPECT_STREQ(first.get(0).get("text").getString(), "Hello.");
    for (int i : {1, 2}) {
        const script::Value& other = objects[i]->getData().get("dialogue");
        ASSERT_TRUE(other.isArray()) << i;
        // The same record, not merely equal text: the objects refer to one shared dialogue.
        EXPECT_EQ(other.getRecord(), first.getRecord()) << i;
    }
    // A file that cannot be read gives no dialogue member.
    EXPECT_FALSE(objects[3]->getData().has("dialogue"));
}

// The space is what marks the attribute as spoken text instead of a file name, so no file is
// looked for.
TEST_F(LevelGL, ADialogueNameWithASpaceIsOneLineOfTheOtherParty) {
    const std::string out =
        build("<p name=\"crate\" file=\"crate.xml\" data=\"An old crate, nailed shut.\"/>");
    EXPECT_EQ(out.find("Loading dialogue"), std::string::npos) << out;
    // Using at() makes the test fail with an exception if the prop was not placed, where indexing
    // an empty list would be undefined.
    const script::Value& lines = placed().at(0)->getData().get("dialogue");
    ASSERT_TRUE(lines.isArray());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.get(0).get("speaker").asInt(), 0);
    EXPECT_STREQ(lines.get(0).get("text").getString(), "An old crate, nailed shut.");
    EXPECT_FALSE(lines.get(0).has("condition"));
    EXPECT_FALSE(lines.get(0).has("effect"));
    EXPECT_FALSE(lines.get(0).has("children"));
}

TEST_F(LevelGL, RaycastFindsTheNearestObjectOrNothing) {
    build("<p name=\"crate\" file=\"crate.xml\" position=\"8 0 8\"/>");
    // No level update runs in this test, so the scene is updated by hand before the rays are cast.
    level->getScene()->update();

    // A ray into the sky hits nothing. The result then holds the range limit as its distance and
    // an upward normal, so a caller has to look at object to tell a miss from a hit.
    const RaycastResult none = level->raycast(Ray(vec3(8, 50, 8), vec3(0, 1, 0)), 0, 25);
    EXPECT_EQ(none.object, nullptr);
    EXPECT_FLOAT_EQ(none.distance, 25);
    EXPECT_EQ(none.normal, vec3(0, 1, 0));

    // Straight down onto the crate, above the terrain.
    const RaycastResult hit = level->raycast(Ray(vec3(8, 50, 8), vec3(0, -1, 0)), 0, 100);
    ASSERT_EQ(hit.object, placed()[0]);
    // The ray starts 50 above the flat ground, so a hit on the crate must come sooner than that.
    EXPECT_LT(hit.distance, 50);
    EXPECT_NEAR(hit.normal.length(), 1, 1e-5f);
    // Beside it, the terrain.
    const RaycastResult ground = level->raycast(Ray(vec3(3, 50, 3), vec3(0, -1, 0)), 0, 100);
    EXPECT_EQ(ground.object, level->getObjects()[1]);
    EXPECT_NEAR(ground.distance, 50, 1e-3f);
}

TEST_F(LevelGL, FoliageNodeBelongsToTheSceneNotTheObjects) {
    build("",
          "<foliage><layer type=\"grass\" name=\"g\" range=\"8\" density=\"1\"><sprite file=\"grass.png\"/>"
          "</layer></foliage>");
    ASSERT_NE(level->getFoliage(), nullptr);
    EXPECT_STREQ(level->getFoliage()->getName(), "Foliage");
    EXPECT_EQ(level->getFoliage()->getParent(), level->getScene()->getRoot());
    // Just the player and the terrain; the foliage is not counted.
    EXPECT_EQ(level->getObjects().size(), 2u);
    // Deleting the level stops the workers before the terrain they read goes.
    for (int i = 0; i < 30; ++i) capture([&] { level->update(); });
}

TEST_F(LevelGL, EscAndRAreIgnoredWhileAnEarlierComponentHasTheKeyboard) {
    build("<c name=\"Node2\" data=\"quiet\"/>");
    base::StateManager manager;
    auto* taker = new KeyboardTaker;
    level->addComponent(taker);
    Level* first = level;
    // The manager deletes the states it leaves, so the fixture must let go of the level here.
    level = nullptr; // the manager's from here on
    manager.setNext(first);
    // One step with the key down. The input is updated after the manager, so the level sees the
    // press as new, and the key is up again before the next call.
    auto press = [&](int scan) {
        input.keyEvent(scan, true);
        const std::string out = capture([&] { manager.update(); });
        input.update();
        input.keyEvent(scan, false);
        return out;
    };
    // setNext only notes the level; the update makes it current.
    capture([&] { manager.update(); });
    ASSERT_EQ(manager.getCurrent(), first);

    taker->on = true;
    press(scanR);
    EXPECT_EQ(first->getReloaded(), nullptr);
    press(scanEscape);
    // The next state is still the level itself, so Escape asked for no change.
    EXPECT_EQ(manager.getNext(), first);

    // Without the flag R builds a new level from the files as they are now.
    taker->on = false;
    // The map on disk now differs from the one the first level was built on: two crates give four
    // objects in all, which shows that R read the files again.
    write("map.xml", "<map><terrain><data file=\"flat.tif\"/></terrain><objects>"
                     "<p name=\"crate\" file=\"crate.xml\"/><p name=\"crate\" file=\"crate.xml\"/>"
                     "</objects></map>");
    press(scanR);
    Level* second = first->getReloaded();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(manager.getNext(), second);
    capture([&] { manager.update(); }); // the switch deletes the first level
    ASSERT_EQ(manager.getCurrent(), second);
    EXPECT_EQ(second->getObjects().size(), 4u);
    EXPECT_FALSE(second->hasComponent(taker)) << "not persistent, so it stays behind";

    press(scanEscape);
    // No next state means that the game is to end, but the level stays current until the following
    // update.
    EXPECT_EQ(manager.getNext(), nullptr);
    capture([&] { manager.update(); });
    EXPECT_EQ(manager.getCurrent(), nullptr);
}

TEST_F(LevelGL, TheConversationAnswersNoKeyAnEarlierComponentHolds) {
    // The console is down while the villager talks: "se" typed there neither selects nor
    // confirms the answer; once the keyboard is the game's, they do.
    input.bindKey(Action::Down, base::Key::S);
    input.bindKey(Action::Use, base::Key::E);
    build("<c name=\"Node2\" data=\"villager\" position=\"1 0 1\"/>");
    base::StateManager manager;
    auto* taker = new KeyboardTaker;
    level->addComponent(taker);
    Object* villager = placed().at(0);
    Level* only = level;
    level = nullptr; // the manager's from here on
    manager.setNext(only);
    // Runs one step, with a key held during it if a scan code is given; 0 stands for no key. The
    // input is updated first, so that the same key in two steps running counts as two presses.
    auto step = [&](int scan = 0) {
        input.update();
        if (scan) input.keyEvent(scan, true);
        capture([&] { manager.update(); });
        if (scan) input.keyEvent(scan, false);
    };
    step();
    ASSERT_EQ(manager.getCurrent(), only);
    ASSERT_TRUE(only->startTalk(only->getPlayer(), villager));
    // This reference is into the level, so it must not be used once Escape has led to the level's
    // deletion below.
    DialogueView& view = *only->getDialogue();
    // The answer is offered only some steps after the talk starts, so this runs until it appears.
    // The bound of 200 turns an answer that never comes into a failure instead of an endless loop.
    for (int i = 0; i < 200 && view.getOptions().empty(); ++i) step();
    ASSERT_EQ(view.getOptions().size(), 1u) << "the answer was never offered";

    taker->on = true;
    // The second E would confirm an answer if S had selected one and the first E had been missed.
    for (int scan : {scanS, scanE, scanE}) step(scan);
    EXPECT_TRUE(view.isActive()) << "a key the console held ended the conversation";
    EXPECT_EQ(view.getSelected(), -1) << "a key the console held chose an answer";

    taker->on = false;
    step(scanS);
    // From no selection, -1, one press of Down goes to the first answer, 0.
    EXPECT_EQ(view.getSelected(), 0);
    step(scanE);
    EXPECT_FALSE(view.isActive()) << "the answer without a reply ends the conversation";
    step(scanEscape); // the level is left and deleted
    step();
    EXPECT_EQ(manager.getCurrent(), nullptr);
}

// The resources are rebuilt without the set constants before the level is made. The output of
// three updates is joined, so a warning repeated in each step would be counted three times.
TEST_F(LevelGL, WithoutTheSetConstantsTheShadowMatrixIsSkippedWithOneWarning) {
    resources.reset();
    resources = makeResources(false);
    build("");
    std::string out;
    for (int i = 0; i < 3; ++i) out += capture([&] { level->update(); });
    EXPECT_EQ(count(out, "Warning: No shader variable set constants: shadows are off\n"), 1u) << out;
}

TEST_F(LevelGL, StartTalkNeedsADialogueAndNoRunningConversation) {
    build("<c name=\"Node2\" data=\"villager\" position=\"1 0 1\"/><c name=\"Node3\" data=\"quiet\"/>");
    const auto objects = placed();
    ASSERT_EQ(objects.size(), 2u);
    Player* player = level->getPlayer();
    EXPECT_FALSE(level->startTalk(player, objects[1])) << "no dialogue";
    EXPECT_FALSE(level->getDialogue()->isActive());
    EXPECT_TRUE(level->startTalk(player, objects[0]));
    EXPECT_TRUE(level->getDialogue()->isActive());
    // Starting the talk also makes the player the villager's target.
    EXPECT_EQ(static_cast<Character*>(objects[0])->getTarget(), player);
    EXPECT_FALSE(level->startTalk(player, objects[0])) << "one conversation at a time";
}

// The map's terrain holds the level's characters: the player held against its edge, and one
// placed outside it that walks back to its place beyond the edge.
TEST_F(LevelGL, CharactersKeepToTheTerrainOfTheMap) {
    constexpr int scanA = 0x1e;
    input.bindKey(Action::Left, base::Key::A);
    // The player starts 2 inside the lower x edge and the quiet character 14 beyond the upper one,
    // so the two limits are tested from opposite sides.
    build("<p name=\"Node1\" position=\"3 0 8\"/><c name=\"Node2\" data=\"quiet\" position=\"30 0 8\"/>");
    auto* terrain = dynamic_cast<Terrain*>(level->getObjects().at(1));
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(level->getTerrain(), terrain);
    const BoundingBox area = terrain->getWalkArea();
    // The expected end positions below, 1 and 16, come from this area. It is checked first so that
    // a change to it fails here and not as a puzzling position later.
    ASSERT_TRUE(area.min.x == 1 && area.min.z == 1 && area.max.x == 16 && area.max.z == 16);
    Player* player = level->getPlayer();
    Object* outside = placed().at(0);
    input.keyEvent(scanA, true);
    // The key stays down throughout, so the player keeps pushing at the edge long after reaching
    // it. The bounds are checked after each step, not just at the end, and the outside character
    // must be within them from the first step on.
    for (int i = 0; i < 120; ++i) {
        capture([&] { level->update(); });
        input.update();
        // The cast gives both list entries the type Object*, without which the list's type could
        // not be deduced.
        for (const Object* o : {static_cast<Object*>(player), outside}) {
            const vec3 p = o->getPosition();
            ASSERT_TRUE(p.x >= area.min.x && p.x <= area.max.x && p.z >= area.min.z && p.z <= area.max.z)
                << o->getName() << " at " << p.x << " " << p.z << ", step " << i;
        }
    }
    input.keyEvent(scanA, false);
    EXPECT_NEAR(player->getPosition().x, 1, 0.05f);
    // Its own place is at x = 30, so it comes to rest at the nearest point the terrain allows, x =
    // 16.
    EXPECT_NEAR(outside->getPosition().x, 16, 0.05f);

    // A terrain taken out of the level is not its ground any more.
    const std::unique_ptr<Object> taken(terrain);
    // A removed object is no longer the level's to delete, so the unique_ptr above takes it over
    // and frees it when the test ends, before TearDown deletes the level.
    level->removeObject(terrain);
    EXPECT_EQ(level->getTerrain(), nullptr);
}

} // namespace
