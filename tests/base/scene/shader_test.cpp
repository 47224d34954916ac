/*
 * Checks the text side of shaders, which works without a GL context: splitting one source into
 * stages, building the header, and keeping defines and sources. The preprocessor picks the
 * sections of one stage and takes out the version line, and the header builder writes the version
 * back at the top, followed by the defines. The last tests cover copies and sharing of a part, and
 * the link state of a shader whose part has no source and so fails before GL is needed.
 */
#include <base/shader.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using base::ShaderPart;

namespace {

struct Preprocessed {
    bool changed;
    int version;
    std::string text;
};

Preprocessed run(int stage, const char* source) {
    Preprocessed p;
    // Version and text are output arguments and start out unset or empty here, so the call itself
    // must write the version even when it reports no change.
    p.changed = ShaderPart::preprocess(stage, source, p.version, p.text);
    return p;
}

} // namespace

TEST(ShaderPreprocess, InputForms) {
    struct Case {
        const char* name;
        int stage;
        const char* source;
        bool changed;
        int version;
        const char* text;
    };
    // Three rules meet here. The version word counts only as the first thing on its line and is
    // overwritten by eight other characters, so the line keeps its length. Text before the first
    // stage marker goes to every stage, even one without a section. A marker becomes a line
    // directive with its own line number plus a comment, found by plain text search, so one inside
    // a comment counts too. Without a change the text stays empty.
    const Case cases[] = {
        {"plain source", 0, "void main() {}\n", false, 0, ""},
        {"version line", 0, "#version 130\nvoid main() {}\n", true, 130, "//  --   130\nvoid main() {}\n"},
        {"indented version", 1, "  \t#version   330\nx\n", true, 330, "  \t//  --     330\nx\n"},
        {"version after text on its line", 0, "x #version 330\n", false, 0, ""},
        {"second version counts when the first does not", 0, "x #version 1\n#version 150\n", true, 150,
         "x #version 1\n//  --   150\n"},
        {"two stages, fragment asked", 1,
         "#version 130\n// head\n#pragma vertex_shader\nvs\n#pragma fragment_shader\nfs\n", true, 130,
         "//  --   130\n// head\n#line 4\n// fragment_shader\nfs\n"},
        {"two stages, vertex asked", 0,
         "#version 130\n// head\n#pragma vertex_shader\nvs\n#pragma fragment_shader\nfs\n", true, 130,
         "//  --   130\n// head\n#line 2\n// vertex_shader\nvs\n"},
        {"geometry asked but absent", 2, "h\n#pragma vertex_shader\nv\n", true, 0, "h\n"},
        {"sections of one stage in order", 0,
         "#pragma vertex_shader\na\n#pragma fragment_shader\nb\n#pragma vertex_shader\nc\n", true, 0,
         "#line 0\n// vertex_shader\na\n#line 4\n// vertex_shader\nc\n"},
        {"a word matched by prefix after a tab", 0, "#pragma once\n#pragma\tvertex_shader_extra\nv\n", true,
         0, "#pragma once\n#line 1\n//\tvertex_shader_extra\nv\n"},
        {"pragma at the end", 0, "a\n#pragma", false, 0, ""},
        {"pragma before a line break", 0, "a\n#pragma\nb", false, 0, ""},
        {"marker inside a comment", 1, "/* #pragma fragment_shader */\n", true, 0,
         "/* #line 0\n// fragment_shader */\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Preprocessed p = run(c.stage, c.source);
        EXPECT_EQ(p.changed, c.changed);
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.text, c.text);
    }
    EXPECT_FALSE(run(0, nullptr).changed);
}

TEST(ShaderPreprocess, MarkerLinesCountFromZero) {
    // Vertex marker on line 3, fragment marker on line 10.
    const char* source =
        "l1\nl2\n#pragma vertex_shader\nv4\nv5\nv6\nv7\nv8\nv9\n#pragma fragment_shader\nf11\n";
    // The marker stands on the tenth line, which is 9 when counting from zero.
    EXPECT_EQ(run(1, source).text, "l1\nl2\n#line 9\n// fragment_shader\nf11\n");
    EXPECT_EQ(run(0, source).text, "l1\nl2\n#line 2\n// vertex_shader\nv4\nv5\nv6\nv7\nv8\nv9\n");
}

TEST(ShaderPreprocess, Header) {
    EXPECT_EQ(ShaderPart::buildHeader(0, 0, {"A=1", "B"}), "#define A 1\n#define B\n#define VERTEX_SHADER\n");
    // Every equals sign becomes a space, not just the first. The version goes first because GLSL
    // allows nothing but comments and blanks before it; zero or negative versions give no such
    // line.
    EXPECT_EQ(ShaderPart::buildHeader(1, 130, {"X=a=b"}),
              "#version 130\n#define X a b\n#define FRAGMENT_SHADER\n");
    EXPECT_EQ(ShaderPart::buildHeader(2, -4, {}), "#define GEOMETRY_SHADER\n");
    // An unknown stage gives an empty header, even without the version.
    EXPECT_EQ(ShaderPart::buildHeader(3, 130, {}), "");
}

TEST(ShaderPart, Defines) {
    ShaderPart part(0, nullptr, " A=1, B ;C;;  ,D");
    // Commas and semicolons both separate. Blanks before a define are dropped, blanks after it
    // stay as in "B ", and empty pieces vanish.
    EXPECT_EQ(part.getDefines(), (std::vector<std::string>{"A=1", "B ", "C", "D"}));
    EXPECT_TRUE(part.isDirty());
    struct Find {
        const char* name;
        int index;
    };
    // A name matches up to an equals sign or blank, so "B" finds "B " and "A" finds "A=1", but a
    // longer name such as "AB" does not match.
    for (const Find& f : {Find{"A", 0}, Find{"B", 1}, Find{"C", 2}, Find{"D", 3}, Find{"A=1", 0},
                          Find{"", -1}, Find{"AB", -1}, Find{"E", -1}}) {
        EXPECT_EQ(part.findDefine(f.name), f.index) << f.name;
    }
    EXPECT_TRUE(part.hasDefine("C"));
    part.removeDefine("A"); // the last one takes its place
    EXPECT_EQ(part.getDefines(), (std::vector<std::string>{"D", "B ", "C"}));
    part.addDefine("C"); // replaces the one there
    EXPECT_EQ(part.getDefines(), (std::vector<std::string>{"D", "B ", "C"}));
    part.addDefine("E");
    EXPECT_EQ(part.findDefine("E"), 3);
    part.setDefines("");
    EXPECT_TRUE(part.getDefines().empty());
    part.setDefines(nullptr);
    EXPECT_TRUE(part.isDirty());
}

TEST(ShaderPart, SourceSharingAndCopies) {
    const ShaderPart empty(1);
    EXPECT_FALSE(empty.isDirty());
    EXPECT_EQ(empty.getSource(), nullptr);

    ShaderPart a(1, "void main() {}", "X");
    ShaderPart b(a);
    EXPECT_EQ(b.getSource(), a.getSource()); // shared text
    EXPECT_EQ(b.getDefines(), a.getDefines());
    EXPECT_EQ(b.getStage(), 1);
    EXPECT_TRUE(b.isDirty());
    // The shared text is not overwritten: a gets a text of its own and b keeps the old one.
    a.setSource("other");
    EXPECT_STREQ(b.getSource(), "void main() {}");

    ShaderPart c(0);
    c = b;
    EXPECT_EQ(c.getSource(), b.getSource());
    EXPECT_EQ(c.getStage(), 1);
    ShaderPart d(std::move(c));
    EXPECT_EQ(d.getSource(), b.getSource());
    // Moving hands over the source and defines and leaves the old part empty.
    EXPECT_EQ(c.getSource(), nullptr);
    EXPECT_TRUE(c.getDefines().empty());

    char log[64];
    EXPECT_EQ(d.getLog(log, sizeof(log)), 27);
    EXPECT_STREQ(log, "Error: program not created\n");
    // The size includes the terminator: six bytes hold five characters, and the return value
    // counts only those.
    EXPECT_EQ(d.getLog(log, 6), 5);
    EXPECT_STREQ(log, "Error");
    // Without a source there is nothing to compile, and no GL call.
    ShaderPart none(0);
    EXPECT_FALSE(none.compile());
}

TEST(Shader, LinkStateWithoutGL) {
    base::Shader shader;
    EXPECT_FALSE(shader.needsLink());
    ShaderPart part(0);
    shader.addPart(&part);
    EXPECT_TRUE(shader.needsLink());
    EXPECT_FALSE(shader.link()); // the part has no source
    EXPECT_FALSE(shader.isLinked());
    // A failed link also clears the request, so it is not tried again until something changes,
    // such as the defines below.
    EXPECT_FALSE(shader.needsLink());
    char log[128];
    shader.getLog(log, sizeof(log));
    EXPECT_STREQ(log, "Error: program not created\n");
    shader.setDefines("A");
    EXPECT_TRUE(shader.needsLink());
    // Defines set on the shader are passed on to its parts.
    EXPECT_EQ(part.getDefines(), std::vector<std::string>{"A"});
    // Without a linked program there is nothing to ask, and the answer is 0, not -1.
    EXPECT_EQ(shader.getAttributeLocation("vertex"), 0);
    EXPECT_TRUE(shader.getUniforms().empty());
    EXPECT_EQ(base::Shader::createInternal(nullptr, "x"), nullptr);
}
