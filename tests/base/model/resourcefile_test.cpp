// Resource, material, compositor and model files read without a GL context: materials
// without shaders, compositors and graphs, and model text.

#include <base/animation.h>
#include <base/compositor.h>
#include <base/compositorfile.h>
#include <base/compositorpass.h>
#include <base/material.h>
#include <base/mesh.h>
#include <base/model.h>
#include <base/modelfile.h>
#include <base/resourcefile.h>
#include <base/resources.h>
#include <base/shadervars.h>
#include <base/skeleton.h>
#include <base/xml.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/capture.h"

using namespace base;

namespace {

// Runs f between the start and the end of the capture and returns the text printed meanwhile. The
// tests mostly compare that text whole, so a message that is missing, repeated or out of order
// fails them. A fatal ASSERT inside f leaves just the lambda, so the capture is still ended;
// values needed afterwards are passed out through captured references.
std::string capture(const std::function<void()>& f) {
    test::captureOutput();
    f();
    return test::capturedOutput();
}

// A scratch directory that exists as long as the object does. Its name comes from the process id,
// so test processes running side by side keep apart, but two objects alive in one process would
// share the directory and the second constructor would empty it under the first. Each test here
// makes one at most.
class TempDir {
public:
    TempDir() : m_path(std::filesystem::temp_directory_path() / ("resfile_" + std::to_string(getpid()))) {
        // Process ids are reused, so a directory left by a run that ended early is emptied before
        // new files go in.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string path(const char* name = nullptr) const {
        return name ? (m_path / name).string() : m_path.string();
    }
    void write(const char* name, const std::string& content) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file can be read straight after. Binary mode keeps the line ends as written.
        std::ofstream(m_path / name, std::ios::binary) << content;
    }

private:
    std::filesystem::path m_path;
};

// A material read from text under its own resources.
struct MaterialCase {
    // Declared before the material so that it is destroyed after it: members go in reverse order,
    // and the material was read under these resources.
    Resources resources;
    std::unique_ptr<Material> material;
    std::string out;
    // The scope makes this object's resources the current ones just while the text is read. Scope
    // and document both end with the constructor, so the tests look at the material when the
    // parsed document is already gone.
    explicit MaterialCase(const char* text) {
        const ResourceReaderScope scope(&resources);
        const XMLDocument doc = XMLDocument::parse(text);
        out = capture([&] { material.reset(readMaterial(&doc, "test")); });
    }
    // Gives null when the reading gave no material, so a test can assert on the scheme without
    // first asking for the material.
    MaterialScheme* scheme(int i = 0) const { return material ? material->getScheme(i) : nullptr; }
};

// Copies a float variable out as a vector, with getSize as the number of floats: 3 for a vec3, 16
// for a mat4. A name without float values gives an empty vector, so "not there" and "wrong values"
// can be checked by the same comparison.
std::vector<float> floatsOf(const ShaderVars& vars, const char* name) {
    const float* f = vars.getFloats(name);
    if (!f) return {};
    return std::vector<float>(f, f + vars.getSize(name));
}

} // namespace

TEST(ResourceFile, ReadFloatsAndFindEnum) {
    struct Case {
        const char* text;
        // The most numbers to read, while expected holds those that should come back. Reading
        // stops at the first word that is not wholly a number and keeps what came before: "1 2 x
        // 3" gives 1 and 2, but "1 2abc" gives just 1, as the 2 runs into letters. Words such as
        // nan and inf, and hexadecimal, count as no number.
        int count;
        std::vector<float> expected;
    } cases[] = {
        {"1 2 3", 3, {1, 2, 3}},
        {" \t1.5\n-2e1\r\n.25", 5, {1.5f, -20, 0.25f}},
        {"1 2 x 3", 4, {1, 2}},
        {"1 2abc", 4, {1}},
        {"nan inf 1", 3, {}},
        {"0x10 1", 2, {}},
        {"1 2 3", 2, {1, 2}},
        {"1 2", 0, {}},
        {"", 4, {}},
        {"-", 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        float values[8] = {};
        const int n = readFloats(c.text, values, c.count);
        // This must be fatal, since the loop below uses n to index the expected values.
        ASSERT_EQ(n, static_cast<int>(c.expected.size()));
        for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(values[i], c.expected[i]);
    }
    // With no text the result is 0 and the destination is not written to, which is why it can be
    // null as well.
    EXPECT_EQ(readFloats(nullptr, nullptr, 3), 0);
    // The same values as the C library's reading, short and long forms alike.
    for (const char* number : {"0.1", "-0.70711", "0.99500", "1.84", "123456789012345678", "1e-30", "3.4e38",
                               "-0.5e+2", "7.", "1e39", "0.000000000000000000000000001"}) {
        SCOPED_TRACE(number);
        float v = 0;
        ASSERT_EQ(readFloats(number, &v, 1), 1);
        // An exact comparison, not one within a few units in the last place, so the rounding has
        // to match strtof. For 1e39, which is past the float range, that means infinity is
        // accepted here although the word "inf" is not.
        EXPECT_EQ(v, strtof(number, nullptr));
    }
    // Eighty digits are turned down for their length, not their size: 1e39 is also too large for a
    // float and is read above, while this gives a count of 0.
    const std::string longNumber(80, '1');
    float v = 0;
    EXPECT_EQ(readFloats(longNumber.c_str(), &v, 1), 0);

    const char* const words[] = {"none", "back", "front"};
    std::string out = capture([&] {
        // The result is the position in the word list. An empty or null word gives -1 in silence,
        // as for an attribute that was left out, and the empty output checked below is what tells
        // this from a wrong word.
        EXPECT_EQ(findEnum("front", 3, words), 2);
        EXPECT_EQ(findEnum("", 3, words), -1);
        EXPECT_EQ(findEnum(nullptr, 3, words), -1);
    });
    EXPECT_EQ(out, "");
    // The comparison minds case, so "Back" does not match "back": it gives the same -1 but with a
    // message.
    out = capture([&] { EXPECT_EQ(findEnum("Back", 3, words), -1); });
    EXPECT_EQ(out, "Error: Invalid resource enum value 'Back'\n");
}

TEST(ResourceFile, VariablesReachTheSchemeWithTheirMessages) {
    struct Case {
        // One variable element, put inside a material. Components can be given singly or as a
        // list, and those left out are 0. In the vec4 row x and r name the same component and r
        // wins, so x=1 y=2 r=3 w=4 is read as 3 2 0 4. A list that is too long is cut: "7 8 9" as
        // a vec2 gives 7 8.
        const char* body;
        const char* name;
        std::vector<float> floats; // empty: not a float variable
        // The whole output expected. A bad type is reported in two wordings: "vec5" gets the
        // material's own message, while "vec10", "double" and a missing type get the one that also
        // names the variable.
        const char* out;
    } cases[] = {
        {R"(<variable name="v" type="vec3" r="1"/>)", "v", {1, 0, 0}, ""},
        {R"(<variable name="v" type="vec3" value="0.5 0.25"/>)", "v", {0.5f, 0.25f, 0}, ""},
        {R"(<variable name="v" type="vec4" x="1" y="2" r="3" w="4"/>)", "v", {3, 2, 0, 4}, ""},
        {R"(<variable name="v" type="vec2" value="7 8 9"/>)", "v", {7, 8}, ""},
        {R"(<variable name="f" type="float" value="2.5"/>)", "f", {2.5f}, ""},
        {R"(<variable name="f" type="float"/>)", "f", {0}, ""},
        {R"(<variable name="v" type="vec5" value="1"/>)",
         "v",
         {},
         "Material Error: Invalid variable type 'vec5'\n"},
        {R"(<variable name="v" type="vec10"/>)",
         "v",
         {},
         "Error: Invalid shader variable type vec10 for v\n"},
        {R"(<variable name="v" type="double"/>)",
         "v",
         {},
         "Error: Invalid shader variable type double for v\n"},
        {R"(<variable name="v"/>)", "v", {}, "Error: Invalid shader variable type  for v\n"},
        {R"(<variable name="a" type="auto" value="Time"/>)",
         "a",
         {},
         "Material Error: No such auto variable 'Time'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string text = std::string("<material>") + c.body + "</material>";
        MaterialCase m(text.c_str());
        // A variable that cannot be read costs just itself; the material and its scheme are there
        // in the failing rows too.
        ASSERT_TRUE(m.scheme());
        EXPECT_EQ(m.out, c.out);
        // For the rows with a message the expected list is empty, which shows that the bad
        // variable was not added with zeros in place of its values.
        EXPECT_EQ(floatsOf(m.scheme()->getVars(), c.name), c.floats);
    }
    // Three kinds the table does not hold, read together without a message. Auto variables are
    // found by names such as camera_position; "Time" in the table above is not one.
    MaterialCase ints(R"(<material><variable name="i" type="int" value="#10"/>)"
                      R"(<variable name="m" type="mat4" value="1 2 3"/>)"
                      R"(<variable name="t" type="auto" value="camera_position"/></material>)");
    EXPECT_EQ(ints.out, "");
    const ShaderVars& vars = ints.scheme()->getVars();
    ASSERT_TRUE(vars.getInts("i"));
    // The leading # makes the number hexadecimal, so "#10" is 1 * 16 + 0 = 16.
    EXPECT_EQ(vars.getInts("i")[0], 16);
    std::vector<float> m(16, 0.f);
    // The thirteen values not given stay 0. A short matrix variable is not filled up from the
    // identity, unlike a short bone matrix in a model.
    m[0] = 1, m[1] = 2, m[2] = 3;
    EXPECT_EQ(floatsOf(vars, "m"), m);
    ASSERT_TRUE(vars.getVariable("t"));
    EXPECT_EQ(vars.getVariable("t")->type, ShaderVars::AUTO);
}

TEST(ResourceFile, BlendAndStateElementsSetTheSchemeFields) {
    // The three results the rows can end in. A mode alone sets colour and alpha alike, so
    // mode="alpha" must equal ALPHA for both, and an alpha attribute changes the second part
    // alone.
    BlendState alphaAlpha, addNone, off;
    alphaAlpha.setModes(BlendState::ALPHA, BlendState::ALPHA);
    addNone.setModes(BlendState::ADD, BlendState::NONE);
    off.setMode(BlendState::NONE);
    struct Case {
        const char* body;
        BlendState blend;
        const char* out;
    } blends[] = {
        {R"(<blend mode="alpha"/>)", alphaAlpha, ""},
        {R"(<blend mode="add" alpha="none"/>)", addNone, ""},
        {R"(<blend alpha="add"/>)", off, ""},
        {R"(<blend mode="alpha" alpha="Add"/>)", alphaAlpha, "Error: Invalid resource enum value 'Add'\n"},
        {R"(<blend mode="over"/>)", off, "Error: Invalid resource enum value 'over'\n"},
    };
    for (const Case& c : blends) {
        SCOPED_TRACE(c.body);
        // The additive blend comes first so that the element under test has something to replace.
        // An element without a mode, or with an unknown one, must give no blending and not leave
        // ADD standing; an unknown alpha word falls back to the mode, as in the row with "Add".
        const std::string text = std::string("<material><blend mode=\"add\"/>") + c.body + "</material>";
        MaterialCase m(text.c_str());
        EXPECT_EQ(m.out, c.out);
        EXPECT_TRUE(m.scheme()->getBlend() == c.blend);
    }

    struct StateCase {
        const char* body;
        // The first row names the default values and the later rows give the same ones as the
        // numbers 1 and 2, so a change to the order of either enum shows up here.
        int cull, depth;
        // The attribute is read as a number and anything but 0 sets the flag in these rows:
        // wireframe="2" gives true and depthWrite="0" gives false.
        bool depthWrite, wireframe;
        float offset;
        // One bit for each colour letter. "rgb" gives 7 and "ba" gives 12, so b is 4 and a is 8. A
        // missing attribute writes all four channels, 15, while an empty one writes none, 0; the
        // two must not be treated alike.
        int mask;
        const char* out;
    } states[] = {
        {R"(<state/>)", MaterialState::CULL_BACK, MaterialState::LEQUAL, true, false, 0, 15, ""},
        {R"(<state colour="rgb"/>)", 1, 2, true, false, 0, 7, ""},
        {R"(<state colour=""/>)", 1, 2, true, false, 0, 0, ""},
        {R"(<state colour="ba"/>)", 1, 2, true, false, 0, 12, ""},
        {R"(<state cull="none" depth="disabled" depthWrite="0" wireframe="2" offset="1.5"/>)", 0, 6, false,
         true, 1.5f, 15, ""},
        {R"(<state cull="front" depth="greater"/>)", 2, 3, true, false, 0, 15, ""},
        {R"(<state cull="sideways"/>)", 1, 2, true, false, 0, 15,
         "Error: Invalid resource enum value 'sideways'\n"},
        {R"(<state depth="LEQUAL"/>)", 1, 2, true, false, 0, 15,
         "Error: Invalid resource enum value 'LEQUAL'\n"},
    };
    for (const StateCase& c : states) {
        SCOPED_TRACE(c.body);
        // A first element that changes everything, so that defaults are seen to be set.
        const std::string text = std::string(R"(<material><state cull="none" depth="always" depthWrite="0" )"
                                             R"(wireframe="1" offset="3"/>)") +
                                 c.body + "</material>";
        MaterialCase m(text.c_str());
        EXPECT_EQ(m.out, c.out);
        const MaterialState& s = m.scheme()->getState();
        // A wrong word gives the default and not the value from the earlier element: the first
        // state sets cull to none, which is 0, and cull="sideways" after it ends at 1.
        EXPECT_EQ(s.cull, c.cull);
        EXPECT_EQ(s.depth, c.depth);
        EXPECT_EQ(s.depthWrite, c.depthWrite);
        EXPECT_EQ(s.wireframe, c.wireframe);
        EXPECT_FLOAT_EQ(s.offset, c.offset);
        EXPECT_EQ(s.colourMask, c.mask);
    }
}

TEST(ResourceFile, SchemesCopyTheFilledFirstScheme) {
    // The elements directly under the material fill the first scheme, and a scheme without a
    // material attribute starts as a copy of it. An empty material attribute asks for a fresh
    // scheme instead. The element spelled "Scheme" is passed over without a message.
    MaterialCase m(R"(<material name="self"><state cull="front"/><variable name="f" type="float" value="1"/>
        <scheme name="copy"><variable name="g" type="float" value="2"/></scheme>
        <scheme name="empty" material=""/>
        <scheme name="lost" material="missing.mat"/>
        <Scheme name="ignored"/></material>)");
    // The message speaks of material "test", the name handed to readMaterial, and not of "self"
    // from the text.
    EXPECT_EQ(m.out, "MaterialLoader: File not found missing.mat\n"
                     "Could not locate material missing.mat referenced by material test\n");
    // The three are default, copy and empty. The scheme whose material was not found is left out,
    // not added blank.
    ASSERT_EQ(m.material->getSchemeCount(), 3);
    EXPECT_STREQ(m.scheme(0)->getName(), "default");
    MaterialScheme* copy = m.material->findScheme("copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getState().cull, MaterialState::CULL_FRONT);
    EXPECT_EQ(floatsOf(copy->getVars(), "f"), std::vector<float>{1});
    EXPECT_EQ(floatsOf(copy->getVars(), "g"), std::vector<float>{2});
    // The copy has its own variables: g was added to it after copying and must not show up in the
    // scheme it came from.
    EXPECT_FALSE(m.scheme(0)->getVars().contains("g"));
    MaterialScheme* empty = m.material->findScheme("empty");
    ASSERT_TRUE(empty);
    // With the fresh scheme neither the front culling nor the variable f of the first scheme may
    // carry over.
    EXPECT_EQ(empty->getState().cull, MaterialState::CULL_BACK);
    EXPECT_FALSE(empty->getVars().contains("f"));
}

TEST(ResourceFile, MissingPiecesAreReportedAndTheMaterialKept) {
    // A missing shared set is reported and the rest of the material stands.
    MaterialCase m(R"(<material><shared name="nope"/></material>)");
    ASSERT_TRUE(m.material);
    EXPECT_EQ(m.out, "Error: Missing shared shadervars nope\n");
    // A missing base is different: there is nothing to build on, so the result is null. Two
    // messages come out, first from the search for the file and then from the material that needed
    // it.
    MaterialCase extend(R"(<material name="x" extend="base.mat"/>)");
    EXPECT_FALSE(extend.material);
    EXPECT_EQ(extend.out, "MaterialLoader: File not found base.mat\n"
                          "Error: Failed to find base material 'base.mat' for material 'test'\n");
}

TEST(ResourceFile, ResourceFilesIncludeSharedSetsAndEndCycles) {
    TempDir dir;
    // The file a.xml includes b.xml, which includes a.xml again while it is still being read. The
    // set "consts" appears three times, to show that later blocks add to the set already there and
    // that an empty block does not clear it.
    dir.write("a.xml", R"(<r><include file="b.xml"/><include file="nowhere.xml"/>
        <shared name="consts"><variable name="k" type="float" value="1"/></shared>
        <material name="m1"><shared name="consts"/></material>
        <shared name="consts"><variable name="j" type="float" value="2"/><!-- c --></shared>
        <shared name="consts"/>
        <material><state/></material>
        <thing/></r>)");
    dir.write("b.xml", R"(<r><include file="a.xml"/><shared name="fromb"/></r>)");
    dir.write("self.xml", R"(<r><include file="self.xml"/></r>)");
    dir.write("empty.xml", R"(<r/>)");
    Resources resources;
    const std::string a = dir.path("a.xml"), b = dir.path("b.xml");
    // No search path is added, so b.xml can be found just because includes are looked up next to
    // the file that names them.
    std::string out = capture([&] { EXPECT_TRUE(resources.loadResourceFile(a.c_str())); });
    // In order: the first three messages come from b.xml trying to include a.xml, the next three
    // from nowhere.xml. The type message with two blanks comes from the comment inside "consts",
    // which is taken for a variable without type or name. The last two are the material without a
    // name and the unknown element; neither ends the reading.
    const std::string expected =
        "Error: Resource file " + dir.path() + "/a.xml is already being read\n" +
        "Error: Failed to load resource file: a.xml\n" + "Failed to load resource file a.xml\n" +
        "Error: Failed to load resource file: " + dir.path() + "/nowhere.xml\n" +
        "Error: Failed to load resource file: nowhere.xml\n" + "Failed to load resource file nowhere.xml\n" +
        "Error: Invalid shader variable type  for \n" + "Warning: Unnamed material in " + a + "\n" +
        "Warning: Unknown resource type thing\n";
    EXPECT_EQ(out, expected);
    ShaderVars* consts = resources.shaderVars.getIfLoaded("consts");
    ASSERT_TRUE(consts);
    // Both k and j are found, so the second block was merged into the first and not put in its
    // place.
    EXPECT_EQ(floatsOf(*consts, "k"), std::vector<float>{1});
    EXPECT_EQ(floatsOf(*consts, "j"), std::vector<float>{2});
    // This set stands after the failed include in b.xml, so it shows that reading goes on past the
    // error.
    EXPECT_TRUE(resources.shaderVars.getIfLoaded("fromb"));
    Material* m1 = resources.materials.getIfLoaded("m1");
    ASSERT_TRUE(m1);
    // The material was read between the two blocks that fill "consts". It holds the same set that
    // the resources hold now, so the variable added later reaches it too.
    EXPECT_TRUE(m1->getScheme(0)->hasSharedVars(consts));

    // The file itself is read; its include of itself is not.
    bool loaded = false;
    out = capture([&] { loaded = resources.loadResourceFile(dir.path("self.xml").c_str()); });
    EXPECT_TRUE(loaded);
    // A position of 0 means that the output begins with this message; what follows it is left
    // open.
    EXPECT_EQ(out.find("Error: Resource file " + dir.path("self.xml") + " is already being read\n"), 0u)
        << out;
    // A root element with nothing in it counts as a failed load, unlike a file whose content
    // merely has errors.
    out = capture([&] { EXPECT_FALSE(resources.loadResourceFile(dir.path("empty.xml").c_str())); });
    EXPECT_EQ(out, "Error: Failed to load resource file: " + dir.path("empty.xml") + "\n");
    // A null path is a failure with a message, with the name printed as empty.
    out = capture([&] { EXPECT_FALSE(resources.loadResourceFile(nullptr)); });
    EXPECT_EQ(out, "Error: Failed to load resource file: \n");
}

TEST(ResourceFile, MaterialFilesInBothFormsAndCyclesThroughExtend) {
    TempDir dir;
    dir.write("one.mat", R"(<material name="ignored"><state cull="none"/></material>)");
    dir.write("many.mat", R"(<materials><material name="first"><state cull="front"/></material>
        <material name="second" extend="one.mat"/></materials>)");
    dir.write("nameless.mat",
              R"(<materials><material><state/></material><material name="kept"/></materials>)");
    dir.write("loop1.mat", R"(<material extend="loop2.mat"/>)");
    dir.write("loop2.mat", R"(<material extend="loop1.mat"/>)");
    dir.write("selfscheme.mat", R"(<material><scheme name="s" material="selfscheme.mat"/></material>)");
    Resources resources;
    // Materials are asked for by bare file name, so the directory has to be on the search path.
    resources.addPath(dir.path().c_str());
    std::string out = capture([&] {
        // For a file holding a single material the file name is the key, and the name attribute in
        // the text plays no part in finding it.
        Material* one = resources.materials.get("one.mat");
        ASSERT_TRUE(one);
        EXPECT_EQ(one->getScheme(0)->getState().cull, MaterialState::CULL_NONE);
        Material* many = resources.materials.get("many.mat");
        ASSERT_TRUE(many);
        // For a file with a list, get returns the first material, and the materials are also
        // entered under their own names. That makes "second" available below without a request of
        // its own.
        EXPECT_EQ(many, resources.materials.getIfLoaded("first"));
        Material* second = resources.materials.getIfLoaded("second");
        ASSERT_TRUE(second);
        // "second" has no state element, so its culling can only come from one.mat, which it
        // extends.
        EXPECT_EQ(second->getScheme(0)->getState().cull, MaterialState::CULL_NONE);
        // The first place in the list decides the result even when it cannot be used: the material
        // there has no name, so get gives null, yet "kept" after it is still read and entered.
        EXPECT_FALSE(resources.materials.get("nameless.mat"));
        EXPECT_TRUE(resources.materials.getIfLoaded("kept"));
    });
    EXPECT_EQ(out, "Warning: Unnamed material in a material file\n");
    out = capture([&] { EXPECT_FALSE(resources.materials.get("loop1.mat")); });
    const std::string loop1 = dir.path("loop1.mat"), loop2 = dir.path("loop2.mat");
    // loop1 asks for loop2, which asks for loop1 again and is turned away because that file is
    // open. The failures then unwind from the inside out: loop2 loses its base first, then loop1
    // loses loop2.
    EXPECT_EQ(out, "Error: Material file " + loop1 + " is already being read\n" +
                       "Error: Failed to find base material 'loop1.mat' for material 'loop2.mat'\n" +
                       "Error: Failed to find base material 'loop2.mat' for material 'loop1.mat'\n");
    // The same kind of cycle through a scheme is milder. A scheme can be left out, so the material
    // itself is still returned; a base cannot.
    out = capture([&] { EXPECT_TRUE(resources.materials.get("selfscheme.mat")); });
    EXPECT_EQ(out, "Error: Material file " + dir.path("selfscheme.mat") + " is already being read\n" +
                       "Could not locate material selfscheme.mat referenced by material selfscheme.mat\n");
}

TEST(CompositorFile, BuffersPassesAndConnectors) {
    Resources resources;
    const ResourceReaderScope scope(&resources);
    const XMLDocument doc = XMLDocument::parse(R"(<compositor name="c">
        <buffer name="half" size="0.5" format="RGBA8"/>
        <buffer name="fixed" size="512 256" format1="RG16F" format2="R8" depth="D24"/>
        <buffer name="square" size="256" depth="D24" unique="1"/>
        <buffer name="none" size="64"/>
        <buffer name="odd" size="64" format="rgba8"/>
        <buffer name="junk" size="big" format="RGBA8"/>
        <buffer name="neg" size="-4 8" format="RGBA8"/>
        <buffer name="zero" size="0.0" format="RGBA8"/>
        <pass type="scene" target="half" queue="3" camera="default" technique="shadow"/>
        <pass type="scene" target="half" first="1" last="4" material="m"/>
        <pass type="clear" target="half"/>
        <pass type="clear" target="half" stencil="0" depth="0.5" value="#80ff0000"/>
        <pass type="copy" target="half" source="fixed"/>
        <pass type="blur" target="half"/>
        <input name="scene"/>
        <input buffer="b:depth"/>
        <input/>
        <output name="image" buffer="half"/>
        <output/></compositor>)");
    // The reader returns a bare pointer, and capture returns the text, so the pointer is passed
    // out by reference. The unique_ptr below then owns it, also when a later ASSERT ends the test.
    Compositor* c = nullptr;
    const std::string out = capture([&] { c = readCompositor(&doc); });
    std::unique_ptr<Compositor> owned(c);
    EXPECT_EQ(out, "Error: Invalid format for buffer none if c\n"
                   "Error: Invalid resource enum value 'rgba8'\n"
                   "Error: Invalid format for buffer odd if c\n"
                   "Error: Invalid compositor buffer size for junk in c\n"
                   "Error: Invalid resolution for buffer neg of c\n"
                   "Error: Invalid resolution for buffer zero of c\n"
                   "Invalid compositor pass type 'blur' in c\n"
                   "Compositor c input has no buffer\n"
                   "Compositor c output has no buffer\n");
    EXPECT_STREQ(c->getName(), "c");
    // Buffers with a bad size or format are reported and still added, so the eight elements keep
    // their positions.
    ASSERT_EQ(c->getBufferCount(), 8);
    // A size is held either in pixels, w and h, or as factors, fw and fh. "0.5" sets both factors
    // and "256" both pixel sides, as one number stands for both. Text that is no number falls back
    // to factors of 1. "-4 8" loses just the bad side and becomes 0 by 8, and "0.0" leaves all
    // four at 0.
    struct Expect {
        const char* name;
        int w, h;
        float fw, fh;
        // A 0 means no format. The attributes format and format1 both fill the first colour slot
        // and format2 the second. A depth format alone is enough, which is why "square" draws no
        // message while "none" does.
        int f0, f1, depth, unique;
    } buffers[] = {
        {"half", 0, 0, 0.5f, 0.5f, Texture::RGBA8, 0, 0, 0},
        {"fixed", 512, 256, 0, 0, Texture::RG16F, Texture::R8, Texture::D24, 0},
        {"square", 256, 256, 0, 0, 0, 0, Texture::D24, 1},
        {"none", 64, 64, 0, 0, 0, 0, 0, 0},
        {"odd", 64, 64, 0, 0, 0, 0, 0, 0},
        {"junk", 0, 0, 1, 1, Texture::RGBA8, 0, 0, 0},
        {"neg", 0, 8, 0, 0, Texture::RGBA8, 0, 0, 0},
        {"zero", 0, 0, 0, 0, Texture::RGBA8, 0, 0, 0},
    };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(buffers[i].name);
        const CompositorBuffer* b = c->getBuffer(i);
        EXPECT_STREQ(b->name, buffers[i].name);
        EXPECT_EQ(b->width, buffers[i].w);
        EXPECT_EQ(b->height, buffers[i].h);
        EXPECT_FLOAT_EQ(b->widthFactor, buffers[i].fw);
        EXPECT_FLOAT_EQ(b->heightFactor, buffers[i].fh);
        EXPECT_EQ(b->colourFormats[0], buffers[i].f0);
        EXPECT_EQ(b->colourFormats[1], buffers[i].f1);
        EXPECT_EQ(b->depthFormat, buffers[i].depth);
        EXPECT_EQ(b->unique, buffers[i].unique);
    }
    // Of the six pass elements the "blur" one is dropped, since no pass can be made for an unknown
    // type. It stands last, so the indices below match the text.
    ASSERT_EQ(c->getPassCount(), 5);
    auto* scene = dynamic_cast<CompositorPassScene*>(c->getPass(0));
    ASSERT_TRUE(scene);
    // queue="3" is short for a range of one queue, so first and last are both 3. The next pass
    // gives the two ends itself.
    EXPECT_EQ(scene->getFirst(), 3);
    EXPECT_EQ(scene->getLast(), 3);
    EXPECT_STREQ(scene->getCameraName(), "default");
    // The technique is kept as a number, so the name is put through the same lookup to compare.
    EXPECT_EQ(scene->getTechnique(), getSchemeId("shadow"));
    EXPECT_STREQ(c->getPassTarget(0), "half");
    auto* ranged = dynamic_cast<CompositorPassScene*>(c->getPass(1));
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->getFirst(), 1);
    EXPECT_EQ(ranged->getLast(), 4);
    EXPECT_STREQ(ranged->getMaterialName(), "m");
    // A camera that was not given is null, not an empty string.
    EXPECT_EQ(ranged->getCameraName(), nullptr);
    auto* clear = dynamic_cast<CompositorPassClear*>(c->getPass(2));
    ASSERT_TRUE(clear);
    EXPECT_FLOAT_EQ(clear->getDepth(), 1.0f);
    auto* partial = dynamic_cast<CompositorPassClear*>(c->getPass(3));
    ASSERT_TRUE(partial);
    EXPECT_FLOAT_EQ(partial->getDepth(), 0.5f);
    // Just the second clear has stencil="0", which takes one buffer out of its flags.
    EXPECT_NE(clear->getFlags(), partial->getFlags());
    // The colour is written with alpha first: in #80ff0000 the 80 is alpha, 128 / 255 = 0.502, and
    // the ff is red, 1.0. Hence the small tolerance for alpha below.
    EXPECT_FLOAT_EQ(partial->getColour().r, 1.0f);
    EXPECT_NEAR(partial->getColour().a, 0.5f, 0.01f);
    auto* copy = dynamic_cast<CompositorPassCopy*>(c->getPass(4));
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy->getSource(), "fixed");
    // The input without name or buffer is reported but still takes its place, so later inputs
    // would not move down.
    ASSERT_EQ(c->getInputCount(), 3);
    EXPECT_STREQ(c->getInputName(0), "scene");
    // An input given by name alone reads from a buffer of that name. The next one is the reverse:
    // it has just a buffer, and that text, with its ":depth" part, becomes the name.
    EXPECT_STREQ(c->getInput(0)->getBuffer(), "scene");
    EXPECT_STREQ(c->getInputName(1), "b:depth");
    EXPECT_EQ(c->findOutput("image"), 0);
    EXPECT_STREQ(c->getOutput(0)->getBuffer(), "half");
}

// "depth" is the flag and the value at once: any non-zero depth clears to it.
TEST(CompositorFile, ClearPassFlagsAndDepthValue) {
    Resources resources;
    const ResourceReaderScope scope(&resources);
    using C = CompositorPassClear;
    const struct {
        const char* attributes;
        // The buffers the pass should clear. Colour, depth and stencil are all on unless turned
        // off by a 0, so the row without attributes has all three and the depth 1.
        int flags;
        float depth;
    } cases[] = {
        {"", C::COLOUR | C::DEPTH | C::STENCIL, 1.0f},
        {R"(depth="0.5")", C::COLOUR | C::DEPTH | C::STENCIL, 0.5f},
        {R"(depth="0")", C::COLOUR | C::STENCIL, 0.0f},
        {R"(depth="1" colour="0" stencil="0")", C::DEPTH, 1.0f},
        {R"(depth="0.25" stencil="0")", C::COLOUR | C::DEPTH, 0.25f},
        {R"(colour="0" depth="0" stencil="0")", 0, 0.0f},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.attributes);
        const std::string text =
            std::string(
                R"(<compositor name="c"><buffer name="b" size="8" format="RGBA8"/><pass type="clear" target="b" )") +
            t.attributes + "/></compositor>";
        const XMLDocument doc = XMLDocument::parse(text.c_str());
        std::unique_ptr<Compositor> c(readCompositor(&doc));
        ASSERT_TRUE(c);
        ASSERT_EQ(c->getPassCount(), 1);
        auto* clear = dynamic_cast<C*>(c->getPass(0));
        ASSERT_TRUE(clear);
        // The expected flags go through a pass of their own before the comparison, so both sides
        // have been treated by the same constructor.
        EXPECT_EQ(clear->getFlags(), C(t.flags, 0u, 1.0f).getFlags());
        EXPECT_FLOAT_EQ(clear->getDepth(), t.depth);
    }
}

TEST(CompositorFile, GraphsLinkAliasesAndTheOutput) {
    Resources resources;
    const ResourceReaderScope scope(&resources);
    // The graph calls its end point "screen", and links use that word as if it were a compositor.
    // A key names the connector on both sides at once, while sa and sb name the output and the
    // input separately. An alias gives a compositor a second place in the graph.
    const XMLDocument doc = XMLDocument::parse(R"(<r>
        <compositor name="a"><output name="img"/></compositor>
        <compositor name="b"><input name="img"/><input name="x"/><output name="fin"/></compositor>
        <graph name="g" output="screen">
            <link a="a" b="b" key="img"/>
            <link a="b" b="screen"/>
            <link a="a" b="ghost"/>
            <link a="ghost" b="phantom"/>
            <link a="a" b="b" sa="nope" sb="x"/>
            <alias name="a2" compositor="a"/>
            <alias name="a3" compositor="missing"/>
            <link a="a2" b="b" key="img"/>
        </graph></r>)");
    const std::string out = capture([&] { readResourceFile(&doc, "mem.xml"); });
    // The link from ghost to phantom reports both ends, so one bad name does not hide the other.
    // The output "nope" is reported twice, the second time when the link is made. The alias of a
    // missing compositor says nothing.
    EXPECT_EQ(out, "Error: Missing compositor ghost\n"
                   "Error: Missing compositor ghost\nError: Missing compositor phantom\n"
                   "Error: Compositor a has no output nope\n"
                   "Link: No compositor output 'nope'\n");
    CompositorGraph* g = resources.graphs.get("g");
    ASSERT_TRUE(g);
    Compositor* a = resources.compositors.getIfLoaded("a");
    Compositor* b = resources.compositors.getIfLoaded("b");
    // The places are the end point, a, b and the alias a2. The missing compositors take none.
    ASSERT_EQ(g->getCompositorCount(), 4u);
    // The end point is at 0 from the start, although the first link that names it comes second in
    // the text.
    EXPECT_EQ(g->getCompositor(0), Compositor::getOutput());
    EXPECT_EQ(g->getCompositor(1), a);
    EXPECT_EQ(g->getCompositor(2), b);
    // The same compositor as at 1: an alias is a new place in the graph and not a copy of the
    // compositor.
    EXPECT_EQ(g->getCompositor(3), a);
    const auto& links = g->getLinks();
    // Six links are written and two fall away because a compositor was missing. The one with the
    // unknown output stays.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].from, 1u);
    EXPECT_EQ(links[0].to, 2u);
    EXPECT_EQ(links[0].input, 0);
    EXPECT_EQ(links[1].to, 0u);
    // The unknown output is kept as -1, while the input x was found at 1, after img at 0.
    EXPECT_EQ(links[2].output, -1);
    EXPECT_EQ(links[2].input, 1);
    // The link written from a2 starts at the alias, place 3, and not at the first a.
    EXPECT_EQ(links[3].from, 3u);
}

// A graph's links as the compositors and connectors they join, in order.
std::vector<std::string> linksOf(const CompositorGraph& g) {
    // Links hold positions in the graph and in the connector lists. Turning them into names, such
    // as "a.img > b.img", lets two graphs be compared even if their compositors were numbered
    // differently. A connector without a name is shown as "-".
    std::vector<std::string> out;
    for (const CompositorGraph::Link& l : g.getLinks()) {
        const Compositor* from = g.getCompositor(l.from);
        const Compositor* to = g.getCompositor(l.to);
        const char* output = from->getOutputName(l.output);
        const char* input = to->getInputName(l.input);
        out.push_back(std::string(from->getName()) + "." + (output ? output : "-") + " > " + to->getName() +
                      "." + (input ? input : "-"));
    }
    return out;
}

// What the writer gives reads back as the same graph, and a graph that uses each compositor
// once comes back as the text it was read from: names, key or sa and sb, and the output.
TEST(CompositorFile, WrittenGraphsReadBackTheSame) {
    Resources resources;
    const ResourceReaderScope scope(&resources);
    const XMLDocument compositors = XMLDocument::parse(R"(<r>
        <compositor name="a"><output name="img"/><output name="depth"/></compositor>
        <compositor name="b"><input name="img"/><input name="x"/><output name="fin"/></compositor>
        </r>)");
    // The compositors have to be loaded first, because the graphs below refer to them by name.
    ASSERT_EQ(capture([&] { readResourceFile(&compositors, "mem.xml"); }), "");
    CompositorNames names;
    // The writer has just the compositor pointers of the graph and needs this to turn them back
    // into names. The function refers to the resources, so it must not be called after they are
    // gone.
    names.bind([&](const Compositor* c) { return resources.compositors.getName(c); });
    const struct {
        const char* text;
        bool sameText; // false: aliases are numbered by where the reader put the compositor
    } cases[] = {
        {"<graph output=\"out\" name=\"empty\"/>\n", true},
        {"<graph output=\"out\" name=\"keys and pairs\">\n"
         "\t<link a=\"a\" b=\"b\" key=\"img\"/>\n"
         "\t<link a=\"a\" b=\"b\" sa=\"depth\" sb=\"x\"/>\n"
         "\t<link a=\"b\" b=\"out\"/>\n"
         "</graph>\n",
         true},
        {"<graph output=\"screen\" name=\"aliases\">\n"
         "\t<link a=\"a\" b=\"b\" sa=\"depth\" sb=\"x\"/>\n"
         "\t<alias name=\"second\" compositor=\"a\"/>\n"
         "\t<link a=\"second\" b=\"b\" key=\"img\"/>\n"
         "\t<link a=\"b\" b=\"screen\"/>\n"
         "</graph>\n",
         false},
    };
    for (const auto& c : cases) {
        // The header is put in front because the writer gives one too, and the texts are compared
        // whole, down to tabs and the order of attributes.
        const std::string file = std::string("<?xml version=\"1.0\"?>\n") + c.text;
        const XMLDocument read = XMLDocument::parse(file.c_str());
        std::unique_ptr<CompositorGraph> graph;
        EXPECT_EQ(capture([&] { graph.reset(readGraph(&read)); }), "") << c.text;
        ASSERT_TRUE(graph) << c.text;
        XMLDocument written;
        // The graph's name is taken from the document and handed to the writer along with the
        // graph.
        written = writeGraph(*graph, read.getAttribute("name"), names);
        // The text is a C allocation that belongs to the caller, so the pointer releases it with
        // free and not with delete.
        const std::unique_ptr<char, decltype(&free)> text(written.toText(), &free);
        if (c.sameText) {
            EXPECT_EQ(std::string(text.get()), file);
        }
        const XMLDocument again = XMLDocument::parse(text.get());
        std::unique_ptr<CompositorGraph> back;
        EXPECT_EQ(capture([&] { back.reset(readGraph(&again)); }), "") << text.get();
        ASSERT_TRUE(back) << text.get();
        // The list of links cannot tell an alias from its compositor, as both print as "a". The
        // count can: the third graph has four places, and would have three if the writer had
        // merged "second" into a.
        EXPECT_EQ(back->getCompositorCount(), graph->getCompositorCount()) << text.get();
        EXPECT_EQ(linksOf(*back), linksOf(*graph)) << text.get();
    }
}

// Model text: layouts, messages and the refused or mended parts.
namespace {

// A model read from text, with what was printed on the way. The model stays null if the text is no
// model, and mesh() then gives null as well.
struct ModelCase {
    std::unique_ptr<Model> model;
    std::string out;
    explicit ModelCase(const std::string& text) {
        out = capture([&] { model.reset(readModelText(text.c_str())); });
    }
    Mesh* mesh(int i = 0) const { return model ? model->getMesh(i) : nullptr; }
};

std::string mesh(const char* attributes, const char* body) {
    return std::string("<model version=\"2\"><mesh ") + attributes + ">" + body + "</mesh></model>";
}

// Indices are 16 bits wide and getSize counts bytes, hence the division by 2. Without a buffer the
// result is empty, just as for an empty buffer, so a test that minds the difference must ask for
// the buffer itself.
std::vector<uint16_t> indicesOf(const Mesh* m) {
    const HardwareBuffer* b = m->getIndexBuffer();
    if (!b) return {};
    const auto* p = static_cast<const uint16_t*>(b->getData());
    return std::vector<uint16_t>(p, p + b->getSize() / 2);
}

} // namespace

TEST(ModelFile, VertexStreamLayouts) {
    struct Attribute {
        // The numbers follow from the rows: 0 is positions, 1 normals, 2 texture coordinates, 3
        // colours and 4 tangents.
        int semantic, format;
        uint64_t offset;
    };
    struct Case {
        const char* attributes;
        const char* body;
        // Bytes from one vertex to the next, the sum of the streams that were accepted. Three
        // floats of position and two of texture coordinates make 12 + 8 = 20, with the second
        // stream at offset 12. A stream with too few values keeps its 12 bytes, but one with a bad
        // colour type or tangent count takes no room.
        size_t stride;
        std::vector<Attribute> attributesExpected;
        const char* out;
    } cases[] = {
        {R"(size="3")",
         "<vertices>0 0 0 1 0 0 0 1 0</vertices><texcoords>0 0 1 0 0 1</texcoords>",
         20,
         {{0, VertexAttribute::FLOAT3, 0}, {2, VertexAttribute::FLOAT2, 12}},
         ""},
        {R"(size="3")",
         "<vertices>0 0 0 1 0 0 0 1</vertices>",
         12,
         {{0, VertexAttribute::FLOAT3, 0}},
         "Error: mesh has incorrect number of 'vertices' values\n"},
        {R"(size="1")", "<vertices>1 2 3 4</vertices>", 12, {{0, VertexAttribute::FLOAT3, 0}}, ""},
        {R"(size="1")",
         R"(<colours type="bgr">1 2 3</colours><colours>1 2 3 4</colours>)",
         16,
         {{3, VertexAttribute::FLOAT4, 0}},
         "Error: invalid vertex colour format\n"},
        {R"(size="1")",
         R"(<colours type="rgb">1 2 3</colours><normals>0 1 0</normals>)",
         24,
         {{3, VertexAttribute::FLOAT3, 0}, {1, VertexAttribute::FLOAT3, 12}},
         ""},
        {R"(size="1")",
         R"(<tangents elements="0">1</tangents><tangents elements="4">1 2 3 4</tangents>)",
         16,
         {{4, VertexAttribute::FLOAT4, 0}},
         ""},
        {R"(size="1")",
         R"(<tangents>1 2 3</tangents><tangents elements="5">1 2 3 4 5</tangents>)",
         12,
         {{4, VertexAttribute::FLOAT3, 0}},
         "Error: tangent elements of 5 are outside 0 to 4\n"},
        {R"(size="1")",
         R"(<tangents elements="-1">1</tangents>)",
         0,
         {},
         "Error: tangent elements of -1 are outside 0 to 4\n"},
        {R"(size="-3")",
         "<vertices>1 2 3</vertices>",
         12,
         {{0, VertexAttribute::FLOAT3, 0}},
         "Error: Mesh size of -3 is outside 0 to 65536\n"},
        {R"(size="70000")", "", 0, {}, "Error: Mesh size of 70000 is outside 0 to 65536\n"},
        {R"(size="2")",
         "<vertices>1 2 3 4 5 6</vertices><vertices>7 8 9 1 2 3</vertices>",
         24,
         {{0, VertexAttribute::FLOAT3, 0}, {0, VertexAttribute::FLOAT3, 12}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ModelCase m(mesh(c.attributes, c.body));
        // Even the rows with errors leave a mesh with a vertex buffer; a mesh size out of range is
        // reported and does not end the reading.
        ASSERT_TRUE(m.mesh());
        EXPECT_EQ(m.out, c.out);
        const HardwareVertexBuffer* vb = m.mesh()->getVertexBuffer();
        ASSERT_TRUE(vb);
        EXPECT_EQ(vb->getVertexSize(), c.stride);
        const VertexFormat& f = vb->getFormat();
        ASSERT_EQ(f.getAttributeCount(), static_cast<int>(c.attributesExpected.size()));
        for (int i = 0; i < f.getAttributeCount(); ++i) {
            EXPECT_EQ(f.getAttribute(i).semantic, c.attributesExpected[i].semantic);
            EXPECT_EQ(f.getAttribute(i).format, c.attributesExpected[i].format);
            EXPECT_EQ(f.getAttribute(i).offset, c.attributesExpected[i].offset);
        }
        // A buffer without vertices need not own memory, as with the meshes whose size was out of
        // range.
        EXPECT_TRUE(vb->ownsData() || vb->getSize() == 0);
    }
    // A short stream keeps zeros; the others their values.
    ModelCase m(mesh(R"(size="2")", "<vertices>1 2 3</vertices><texcoords>5 6 7 8</texcoords>"));
    const auto* data = static_cast<const float*>(m.mesh()->getVertexBuffer()->getData());
    // Each vertex is five floats, position then texture coordinates. Two positions need six
    // numbers and there are three, so the stream is left at 0 as a whole, including the 1 2 3 that
    // could be read, and the texture coordinates still land at 3 and 8.
    EXPECT_EQ(std::vector<float>(data, data + 10), (std::vector<float>{0, 0, 0, 5, 6, 0, 0, 0, 7, 8}));

    // A text of more numbers than needed is read up to the count; what follows is left.
    struct Values {
        const char* attributes;
        const char* body;
        // The whole buffer, vertex by vertex. Needing six numbers, "1 2 3 4 5 6 x 7" never gets to
        // the x; needing three, "1 2 x 3" stops at it with two and leaves zeros.
        std::vector<float> data;
        const char* out;
    } streams[] = {
        {R"(size="1")", "<vertices>1 2 3 4</vertices>", {1, 2, 3}, ""},
        {R"(size="1")",
         "<vertices>1 2 3 4 5 6 7</vertices><texcoords>8 9 10</texcoords>",
         {1, 2, 3, 8, 9},
         ""},
        {R"(size="2")", "<vertices>1 2 3 4 5 6 x 7</vertices>", {1, 2, 3, 4, 5, 6}, ""},
        {R"(size="2")",
         "<vertices>1 2 3 4 5</vertices><normals>0 1 0 1 0 0 9</normals>",
         {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0},
         "Error: mesh has incorrect number of 'vertices' values\n"},
        {R"(size="1")",
         "<vertices>1 2 x 3</vertices>",
         {0, 0, 0},
         "Error: mesh has incorrect number of 'vertices' values\n"},
    };
    for (const Values& c : streams) {
        SCOPED_TRACE(c.body);
        ModelCase s(mesh(c.attributes, c.body));
        EXPECT_EQ(s.out, c.out);
        const HardwareVertexBuffer* vb = s.mesh()->getVertexBuffer();
        // Checked first and fatally, because the next lines read as many floats from the buffer as
        // the row expects.
        ASSERT_EQ(vb->getCount() * vb->getVertexSize(), c.data.size() * sizeof(float));
        const auto* d = static_cast<const float*>(vb->getData());
        EXPECT_EQ(std::vector<float>(d, d + c.data.size()), c.data);
    }
    // The mesh's bounds follow the positions read, not the origin.
    ModelCase one(mesh(R"(size="1")", "<vertices>1 2 3 4</vertices>"));
    const BoundingBox& box = one.mesh()->updateBounds();
    EXPECT_EQ(box.min, vec3(1, 2, 3));
    EXPECT_EQ(box.max, vec3(1, 2, 3));
}

TEST(ModelFile, TrianglesAndSkins) {
    struct Case {
        const char* body;
        // What is left after bad triangles have been taken out. A triangle goes as a whole and
        // those after it move up: in "0 1 3 2 1 0" the 3 is past the three vertices, so just 2 1 0
        // remains. 65536 must be caught before it is stored, as in 16 bits it would turn into the
        // valid index 0. A triangle cut short by the text counts as bad too.
        std::vector<uint16_t> indices;
        const char* out;
    } triangles[] = {
        {R"(<polygons size="2">0 1 2 2 1 0</polygons>)", {0, 1, 2, 2, 1, 0}, ""},
        {R"(<polygons size="2">0 1 3 2 1 0</polygons>)",
         {2, 1, 0},
         "Error: 1 triangles index past the mesh's 3 vertices\n"},
        {R"(<polygons size="2">0 1 2 2 -1 0</polygons>)",
         {0, 1, 2},
         "Error: 1 triangles index past the mesh's 3 vertices\n"},
        {R"(<polygons size="2">0 1 2 65536 1 0</polygons>)",
         {0, 1, 2},
         "Error: 1 triangles index past the mesh's 3 vertices\n"},
        {R"(<polygons size="2">0 1 2 2</polygons>)",
         {0, 1, 2},
         "Error: 1 triangles index past the mesh's 3 vertices\n"},
        {R"(<polygons size="-1">0 1 2</polygons>)",
         {},
         "Error: Triangle count of -1 is outside 0 to 1048576\n"},
        {R"(<polygons>0 1 2</polygons>)", {}, ""},
    };
    for (const Case& c : triangles) {
        SCOPED_TRACE(c.body);
        ModelCase m(
            mesh(R"(size="3")", (std::string("<vertices>0 0 0 1 0 0 0 1 0</vertices>") + c.body).c_str()));
        EXPECT_EQ(m.out, c.out);
        // A polygons element gives an index buffer even if no triangle is left or no size was
        // given; without the element, as in the mesh after this loop, there is none.
        ASSERT_TRUE(m.mesh()->getIndexBuffer());
        EXPECT_EQ(indicesOf(m.mesh()), c.indices);
        // Whatever was kept must lead to a position, or later readers of the mesh would go past
        // the vertices.
        for (int i = 0; i < m.mesh()->getIndexCount(); ++i) EXPECT_TRUE(m.mesh()->getIndexedPosition(i));
    }
    ModelCase none(mesh(R"(size="3")", ""));
    EXPECT_FALSE(none.mesh()->getIndexBuffer());

    // Two weights: 12 bytes a vertex, weights at 0 and 4, indices at 8 and 10; a group
    // index past the groups becomes 0.
    ModelCase skin(mesh(R"(size="2")", R"(<skin size="2" weightspervertex="2">
        <group name="a"/><group name="b"/><group name="extra"/>
        <weights>1 0 0.5 0.5</weights><indices>1 0 0 7</indices></skin>)"));
    EXPECT_EQ(skin.out, "");
    Mesh* s = skin.mesh();
    // The size attribute sets the number of groups, so the third group element is not taken in.
    EXPECT_EQ(s->getSkinGroupCount(), 2);
    EXPECT_STREQ(s->getSkinGroup(1), "b");
    EXPECT_EQ(s->getSkinGroup(2), nullptr);
    const HardwareVertexBuffer* sb = s->getSkinBuffer();
    ASSERT_TRUE(sb);
    // Two weights of 4 bytes and two indices of 2 bytes make 12.
    EXPECT_EQ(sb->getVertexSize(), 12u);
    EXPECT_EQ(sb->getFormat().getAttribute(0).semantic, VertexAttribute::WEIGHTS);
    EXPECT_EQ(sb->getFormat().getAttribute(1).semantic, VertexAttribute::INDICES);
    EXPECT_EQ(sb->getFormat().getAttribute(1).offset, 8u);
    EXPECT_EQ(sb->getFormat().getAttribute(1).format, VertexAttribute::SHORT2);
    const auto* bytes = static_cast<const unsigned char*>(sb->getData());
    float w[2];
    uint16_t k[2];
    // The second vertex starts at byte 12, so its weights are at 12 and its indices at 12 + 8 =
    // 20. From the lists it gets the weights 0.5 0.5 and the indices 0 7.
    memcpy(w, bytes + 12, 8);
    memcpy(k, bytes + 20, 4);
    EXPECT_EQ(w[0], 0.5f);
    EXPECT_EQ(k[0], 0);
    EXPECT_EQ(k[1], 0); // 7 is past the two groups
    memcpy(k, bytes + 8, 4);
    // The first vertex has the indices 1 0. The 1 is within the two groups and stays.
    EXPECT_EQ(k[0], 1);

    struct SkinCase {
        const char* skin;
        const char* out;
        // Whether a skin buffer is made, which does not go hand in hand with the groups. With the
        // indices missing there is no buffer, yet the one group is kept. A size of 500 leaves no
        // groups but still gives a buffer. A weight count outside 1 to 4 stops both, and an empty
        // skin gives neither and prints nothing.
        bool buffer;
        int groups;
    } skins[] = {
        {R"(<skin size="1" weightspervertex="1"><group name="a"/><weights>1 1</weights></skin>)",
         "Error: Skin data missing\n", false, 1},
        {R"(<skin size="1" weightspervertex="5"><weights>1</weights><indices>0</indices></skin>)",
         "Error: Skin weights per vertex of 5 is outside 1 to 4\n", false, 0},
        {R"(<skin size="1" weightspervertex="0"><weights>1</weights><indices>0</indices></skin>)",
         "Error: Skin weights per vertex of 0 is outside 1 to 4\n", false, 0},
        {R"(<skin size="500" weightspervertex="1"><weights>1 1</weights><indices>3 0</indices></skin>)",
         "Error: Skin size of 500 is outside 0 to 100\n", true, 0},
        {R"(<skin size="1" weightspervertex="1"><weights>1</weights><indices>0</indices></skin>)", "", true,
         1},
        {R"(<skin size="1" weightspervertex="1"></skin>)", "", false, 0},
    };
    for (const SkinCase& c : skins) {
        SCOPED_TRACE(c.skin);
        ModelCase m(mesh(R"(size="2")", c.skin));
        EXPECT_EQ(m.out, c.out);
        EXPECT_EQ(m.mesh()->getSkinBuffer() != nullptr, c.buffer);
        EXPECT_EQ(m.mesh()->getSkinGroupCount(), c.groups);
    }
}

namespace {

// A small extension that keeps the name of its element, so the test can see which element made it.
// The static and the virtual type must agree, since one belongs to the class asked for and the
// other to the object found.
struct Tagged : ModelExtension {
    static int staticType() { return 77; }
    int getType() const override { return 77; }
    std::string name;
    explicit Tagged(const XMLElement* e) : name(e->getAttribute("name", "")) {}
};

} // namespace

TEST(ModelFile, SkeletonsClipsVersionsAndExtensions) {
    // The readers are registered before the text below is read, as they are used while its
    // elements are gone through.
    registerModelExtension<Tagged>("tagged");
    // An animation element is a clip and, with a reader for its tag, an extension; a
    // factory that makes nothing adds nothing.
    registerModelExtension<Tagged>("animation");
    addModelExtensionReader("animation", [](const XMLElement*) -> ModelExtension* { return nullptr; });
    ModelCase m(R"(<model version="2">
        <mesh name="body" size="1"><vertices>1 2 3</vertices><material name="a.mat"/><material name="b.mat"/></mesh>
        <skeleton>
            <bone name="root" length="2"><matrix>1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1</matrix>
                <bone name="child"><matrix>1 2</matrix></bone>
                <bone name="lost"><bone name="lostchild"><matrix/></bone></bone>
                <bone name="sibling"><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 1 0 1</matrix></bone>
            </bone>
        </skeleton>
        <animation name="walk" rate="30"><keyset target="root">
            <rotation><!-- no key --><key frame="0" value="1 0 0 0"/><key frame="10" value="0.5"/></rotation>
            <position><key frame="0"/><key frame="20" value="0 -3 0"/>text</position>
            <scale><key frame="5" value="2 2"/></scale>
            <other><key frame="99"/></other></keyset></animation>
        <animation/>
        <tagged name="t1"/><tagged name="t2"/>
        </model>)");
    // One message for the bone "lost". Its child is dropped with it and without a word, although
    // that child has a matrix element that is empty.
    EXPECT_EQ(m.out, "BM Error: bone has no matrix\n");
    ASSERT_TRUE(m.model);
    EXPECT_STREQ(m.model->getMaterialName(0), "a.mat");
    Skeleton* skeleton = m.model->getSkeleton();
    ASSERT_TRUE(skeleton);
    // These are root, child and sibling. The dropped bones leave no gap, so sibling gets index 2
    // and still has root, 0, as its parent.
    ASSERT_EQ(skeleton->getBoneCount(), 3u);
    EXPECT_STREQ(skeleton->getBone(0)->getName(), "root");
    EXPECT_FLOAT_EQ(skeleton->getBone(0)->getLength(), 2);
    // The matrix is kept in the order of the text, where the thirteenth number is the 5 of the
    // translation 5 6 7.
    EXPECT_FLOAT_EQ(skeleton->getBone(0)->getLocalMatrix().m[12], 5);
    EXPECT_STREQ(skeleton->getBone(1)->getName(), "child");
    EXPECT_EQ(skeleton->getBone(1)->getLocalMatrix().m[1], 0); // short text: identity
    EXPECT_STREQ(skeleton->getBone(2)->getName(), "sibling");
    EXPECT_EQ(skeleton->getBone(2)->getParent(), 0);

    ASSERT_EQ(m.model->getAnimationCount(), 2);
    Animation* walk = m.model->findAnimation("walk");
    ASSERT_TRUE(walk);
    EXPECT_FLOAT_EQ(walk->getRate(), 30);
    // The length is the last frame among the keys that were read, 20 from the position. Frame 99
    // is in an element that is no known track, so it does not count.
    EXPECT_EQ(walk->getLength(), 20);
    const Animation::Keyset* k = walk->getKeyset(0);
    ASSERT_TRUE(k);
    // The comment is not taken for a key, and neither is the loose text in the position track
    // below.
    ASSERT_EQ(k->rotation.size(), 2u);
    EXPECT_FLOAT_EQ(k->rotation[1].value.w, 1); // short: identity
    // The key at frame 0 has no value and is still a key.
    ASSERT_EQ(k->position.size(), 2u);
    EXPECT_FLOAT_EQ(k->position[1].value.y, -3);
    ASSERT_EQ(k->scale.size(), 1u);
    EXPECT_FLOAT_EQ(k->scale[0].value.x, 1); // short: unit
    // The second clip has neither name nor rate and is counted all the same, with a rate of 10.
    EXPECT_FLOAT_EQ(m.model->getAnimation(1)->getRate(), 10);

    // Two from the animation elements and two from the tagged ones. The factory that returns null
    // adds nothing, and it does not push out the reader registered before it for the same tag.
    ASSERT_EQ(m.model->getExtensions().size(), 4u);
    EXPECT_EQ(m.model->getExtension<Tagged>(0)->name, "walk");
    // The extensions are in the order of the text: walk, the clip without a name, t1, t2.
    EXPECT_EQ(m.model->getExtension<Tagged>(3)->name, "t2");

    // The warning is for a model with a clip and no version.
    EXPECT_EQ(ModelCase(R"(<model><animation/></model>)").out,
              "Warning: Old model version. Animations will be broken\n");
    EXPECT_EQ(ModelCase(R"(<model version="1"/>)").out, "");
    // Tag names mind case, so "Model" is no model, and text that is empty gives the same message.
    EXPECT_EQ(ModelCase(R"(<Model/>)").out, "Invalid model data\n");
    EXPECT_EQ(ModelCase("").out, "Invalid model data\n");
    EXPECT_EQ(capture([] { EXPECT_FALSE(readModelFile("/nonexistent/model.xml")); }),
              "Invalid model file '/nonexistent/model.xml'\n");
}

TEST(ModelFile, MeshWithoutVerticesHasNoPositions) {
    ModelCase m(mesh(R"(size="4")",
                     R"(<normals>0 1 0 0 1 0 0 1 0 0 1 0</normals><polygons size="1">0 1 2</polygons>)"));
    EXPECT_EQ(m.out, "");
    // The indices are valid for a mesh of four vertices, but with normals alone there is no
    // position to point at, so null is returned and not the start of the normals.
    EXPECT_EQ(m.mesh()->getIndexedPosition(0), nullptr);
    const BoundingBox& b = m.mesh()->updateBounds();
    // With no position to take in, the box stays inside out, its minimum above its maximum. That
    // marks it as empty; a box at the origin would look like a real one.
    EXPECT_GT(b.min.x, b.max.x);
}
