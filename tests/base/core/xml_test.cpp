/*
 * Checks XMLDocument, XMLElement and XMLString: parsing and its messages, writing, typed attribute
 * access, shared strings, and how long parsed memory stays readable. Parse results are mostly
 * reduced to one string by describe, so that an expected tree fits in a literal, while
 * captureOutput and capturedOutput are called in pairs around code that may print. textOf gives
 * the written bytes instead, where attribute order and layout count, which describe leaves out.
 * The storage tests run the same steps for three ways of reading a document and look at what was
 * taken from it after its scope has ended. Tests that need files write them under the test
 * temporary directory and remove them again.
 */
#include <base/xml.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/capture.h"

using base::XMLDocument;
using base::XMLElement;
using base::XMLString;

namespace {

// A compact form of a tree: name{k=v,...}(children), "text", <!--comment-->; attributes
// sorted so that only content counts; ~ for a missing name or text.
std::string describe(const XMLElement& e) {
    auto orNone = [](const char* s) { return s ? std::string(s) : std::string("~"); };
    if (e.getKind() == XMLElement::TEXT) return "\"" + orNone(e.getText()) + "\"";
    if (e.getKind() == XMLElement::COMMENT) return "<!--" + orNone(e.getText()) + "-->";
    std::string r = orNone(e.getName());
    // Attributes come out of the map in slot order, which depends on hashing, so they are copied
    // into pairs and sorted by key before they are joined.
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const auto& a : e.getAttributes()) attributes.emplace_back(a.key, orNone(a.value.str()));
    std::sort(attributes.begin(), attributes.end());
    if (!attributes.empty()) {
        r += "{";
        for (size_t i = 0; i < attributes.size(); ++i) {
            r += (i ? "," : "") + attributes[i].first + "=" + attributes[i].second;
        }
        r += "}";
    }
    // An element without children gets no parentheses, so <a></a> and <a/> both read as a.
    if (e.size()) {
        r += "(";
        bool first = true;
        for (const XMLElement& c : e) {
            r += (first ? "" : " ") + describe(c);
            first = false;
        }
        r += ")";
    }
    return r;
}

// Parses text and returns the tree with everything the parser printed.
std::pair<std::string, std::string> parseCaptured(const std::string& text) {
    // The capture spans the parse alone. The tree is described afterwards, so the second value
    // holds the parser's output and nothing else.
    test::captureOutput();
    XMLDocument doc = XMLDocument::parse(text.c_str());
    std::string out = test::capturedOutput();
    return {describe(doc), out};
}

// toText returns a malloc'd string that the caller owns. It is copied into a std::string and freed
// here, so tests can compare texts without tracking the buffer.
std::string textOf(const XMLDocument& doc) {
    char* text = doc.toText();
    std::string r(text);
    free(text);
    return r;
}

// The process id in the name keeps test processes that run at the same time from overwriting or
// removing each other's files.
std::string tempPath(const char* name) {
    return testing::TempDir() + "xml_test_" + std::to_string(getpid()) + "_" + name;
}

// One file using every construct the dialect has.
const char* const sceneFile = "<?xml version=\"1.0\"?>\n"
                              "<!DOCTYPE scene>\n"
                              "<!-- exported -->\n"
                              "<scene name='level 1' ambient=\"#ff202020\">\n"
                              "\t<!-- nodes -->\n"
                              "\t<node name=\"rock\" position=\"1 2.5 -3\" scale='2'>\n"
                              "\t\t<mesh file=\"rock.mesh\" material=\"stone\"/>\n"
                              "\t\t<light type='point' colour=\"#ffcc8800\" range=\"12.5\" />\n"
                              "\t</node>\n"
                              "\t<description>Some\tbytes \xc3\xa9 &amp; more</description>\n"
                              "\t<empty></empty>\n"
                              "</scene>\n";

// The expected form of sceneFile. The comment before the root is absent, blanks between tags leave
// no text children, both quote styles give the same values, and &amp; stays as written because
// entities are not decoded.
const char* const sceneTree = "scene{ambient=#ff202020,name=level 1}(<!-- nodes --> "
                              "node{name=rock,position=1 2.5 -3,scale=2}(mesh{file=rock.mesh,material=stone} "
                              "light{colour=#ffcc8800,range=12.5,type=point}) "
                              "description(\"Some\tbytes \xc3\xa9 &amp; more\") empty)";

} // namespace

// Each row gives an input, its tree and the exact output. In the tree, ~ stands for a document
// that never got a name, while an empty string is a name of zero length, as for "<", where a start
// tag began and nothing followed. After an error the tree keeps what was read up to that point, so
// "<a x='1' " still yields a{x=1}.
TEST(XMLParse, FixturesGiveTreeAndMessages) {
    struct Case {
        const char* text;
        const char* tree;
        // Compared whole, so an empty string demands that the parse prints nothing. The brackets
        // at the end of a parse error hold the input from where the parser stopped, cut to 32
        // bytes: "<a x=1/>" shows [1/>], and the long unquoted value shows just "nope and some
        // more text after it", which is 32 characters.
        const char* output;
    };
    // Text is trimmed of blanks at its ends, and a run of blanks alone makes no child. CDATA
    // content keeps its blanks and joins the text before it, so "x " followed by sections holding
    // y, nothing and ]>z becomes the single text x y]>z. Text that is still open when its parent
    // closes or the input ends is dropped, as the row "<a>x<b/>y</a>" shows for y.
    const Case cases[] = {
        // structure
        {"", "~", ""},
        {"no markup at all", "~", ""},
        {"<a x='1' y=\"2\"/>", "a{x=1,y=2}", ""},
        {"<a x='1'y=\"2\"/>", "a{x=1,y=2}", ""},
        {"<a x = \"1\"\n\ty\t=\t'2' >", "a{x=1,y=2}", ""},
        {"<a x=\"it's\" y='say \"hi\"'/>", "a{x=it's,y=say \"hi\"}", ""},
        {"<a x=\"1\" x=\"2\"/>", "a{x=2}", ""},
        {"<a b:c-d.e_f='v' =''/>", "a{=,b:c-d.e_f=v}", ""},
        // ends found past a 32-byte stretch
        {"<a x=\"a value that runs on past thirty-two bytes\" y='and one more that goes past them'/>",
         "a{x=a value that runs on past thirty-two bytes,y=and one more that goes past them}", ""},
        {"<a>a text that runs on past thirty-two bytes<b/></a>",
         "a(\"a text that runs on past thirty-two bytes\" b)", ""},
        {"<a>a text that runs on past thirty-two bytes to the end", "a", ""},
        {"<a>   hello world   \n</a>", "a(\"hello world\")", ""},
        {"<a>\r\n<b/>\r\n</a>", "a(b)", ""},
        {"<a>x<b/>y</a>", "a(\"x\" b)", ""},
        {"before<a>t<b>u</b>after</a>after", "a(\"t\" b(\"u\"))", ""},
        {"<a>&amp;</a>", "a(\"&amp;\")", ""},
        {"<a v=\"\xc3\xa9\">\xc3\xa9\x01</a>", "a{v=\xc3\xa9}(\"\xc3\xa9\x01\")", ""},
        {"<a><!-- c --><b/></a>", "a(<!-- c --> b)", ""},
        {"<a><!----></a>", "a(<!---->)", ""},
        {"<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"a.dtd\"><?pi x?><a/>", "a", ""},
        {"<a><?pi?><b/></a>", "a(b)", ""},
        {"<a></a><b/>trailing </junk>", "a", ""},
        {"<a><b>", "a(b)", ""},
        {"<a>text at the end", "a", ""},
        {"<a><![CDATA[x < y && z]]></a>", "a(\"x < y && z\")", ""},
        {"<a><b/><![CDATA[ x ]]><c/></a>", "a(b \" x \" c)", ""},
        {"<a>\n  <![CDATA[<b/>]]>\n  <c/>\n</a>", "a(\"<b/>\" c)", ""},
        {"<a>x <![CDATA[y]]><![CDATA[]]><![CDATA[]>z]]></a>", "a(\"x y]>z\")", ""},
        {"<![CDATA[before the root]]><a/>", "a", ""},
        {"<a><![CDATA[]]></a>", "a", ""},
        {"<!DOCTYPE config [\n <!ELEMENT config (key*)>\n <!ATTLIST key name CDATA #REQUIRED>\n]>\n"
         "<config><key name=\"a\"/></config>",
         "config(key{name=a})", ""},
        {"<!DOCTYPE d PUBLIC \"-//x>y//EN\" 'd>.dtd' [<!-- ]> --><?pi ]>?>"
         "<!ENTITY e \"]>\"><!ENTITY f ']>'>%e;]><d/>",
         "d", ""},
        {"<a><!doctype x><b/></a>", "a", ""},
        {"<>x</>", "(\"x\")", ""},
        // messages
        {"<!--c--><a/>", "a", "Warning: Comment outside root element\n"},
        {"<a></b>", "a", "XML: Invalid closing tag 'b'. Expected a\n"},
        {"<a><b>x</a>", "a(b(\"x\"))", "XML: Invalid closing tag 'a'. Expected b\n"},
        {"<a><b></b >x</a\r\n>", "a(b)", ""},
        {"<a></b >", "a", "XML: Invalid closing tag 'b'. Expected a\n"},
        {"<a x=1/>", "a", "XML Parse Error: Expected \" [1/>]\n"},
        {"<a x/>", "a", "XML Parse Error: Expected '=' [/>]\n"},
        {"< a>", "", "XML Parse Error: Expected '=' [>]\n"},
        {"<a x", "a", "XML Parse Error: Expected '=' []\n"},
        {"<a x=", "a", "XML Parse Error: Expected \" []\n"},
        {"<a x=\"1", "a", "XML Parse Error: No end quote []\n"},
        {"<a x='1\"/>", "a", "XML Parse Error: No end quote []\n"},
        {"<a x='a value that runs on past thirty-two bytes, never closed", "a",
         "XML Parse Error: No end quote []\n"},
        {"<a/ >", "a", "XML Parse Error: Expected > [ >]\n"},
        {"<a/", "a", "XML Parse Error: Expected > []\n"},
        {"<a", "a", "XML Parse Error: Expected '>' []\n"},
        {"<a x='1' ", "a{x=1}", "XML Parse Error: Expected '>' []\n"},
        {"<a><!-- open", "a", "XML Parse Error: Extected '-->' []\n"},
        {"<a><b/></a", "a(b)", "XML Parse Error: Extected '>' []\n"},
        {"<a x=\"0123456789012345678901234567890123456789\" y=z>",
         "a{x=0123456789012345678901234567890123456789}", "XML Parse Error: Expected \" [z>]\n"},
        {"<a>\n  <b c=nope and some more text after it, well past 32 bytes/>\n</a>", "a(b)",
         "XML Parse Error: Expected \" [nope and some more text after it]\n"},
        // text ends inside markup the parser skips, or a stray end tag
        {"<", "", "XML Parse Error: Expected '>' []\n"},
        {"<?", "~", "XML Parse Error: Expected '>' []\n"},
        {"<a/><?xml", "a", "XML Parse Error: Expected '>' []\n"},
        {"<!DOCTYPE a", "~", "XML Parse Error: Expected '>' []\n"},
        {"<!DOCTYPE a [<!ELEMENT a ANY>", "~", "XML Parse Error: Expected ']' []\n"},
        {"<!DOCTYPE a [<!-- ]>", "~", "XML Parse Error: Expected ']' []\n"},
        {"<!DOCTYPE a ['<a/>", "~", "XML Parse Error: Expected ']' []\n"},
        {"<!DOCTYPE a SYSTEM \"a.dtd><a/>", "~", "XML Parse Error: No end quote []\n"},
        {"<a><![CDATA[x]]</a>", "a", "XML Parse Error: Expected ']]>' []\n"},
        {"</a>", "~", "XML: Invalid closing tag 'a'. No element is open\n"},
        {"<a/></a>", "a", "XML: Invalid closing tag 'a'. No element is open\n"},
    };
    // The input is streamed into both checks because the rows have no other label to tell which
    // one failed.
    for (const Case& c : cases) {
        const auto [tree, output] = parseCaptured(c.text);
        EXPECT_EQ(tree, c.tree) << c.text;
        EXPECT_EQ(output, c.output) << c.text;
    }
}

TEST(XMLParse, SceneFile) {
    const auto [tree, output] = parseCaptured(sceneFile);
    EXPECT_EQ(output, "Warning: Comment outside root element\n");
    EXPECT_EQ(tree, sceneTree);
    // parseCaptured hands back a description and not the document, so the file is parsed a second
    // time for typed reads. The warning it prints was checked above and is dropped here.
    test::captureOutput();
    XMLDocument doc = XMLDocument::parse(sceneFile);
    test::capturedOutput();
    // 0xffcc8800 is larger than the greatest int, so the colour is read through the unsigned
    // getter.
    EXPECT_EQ(doc.getChild("node").getChild("light").getUnsigned("colour"), 0xffcc8800u);
    EXPECT_FLOAT_EQ(doc.getChild("node").getChild("light").getFloat("range", 0), 12.5f);
}

// The shapes of files that systems ship: an internal subset before the root, end tags
// with blanks before their '>', and texts in CDATA sections.
TEST(XMLParse, SubsetsBlankEndTagsAndCDATA) {
    // The subset hides closing characters where a simple search would stop too early: a ]> inside
    // a comment and a > inside a quoted entity value. The root can be found only if both are
    // skipped as content.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE schemalist [\n"
                       "  <!ELEMENT schemalist (schema*)>\n"
                       "  <!ATTLIST key name CDATA #REQUIRED type CDATA #IMPLIED>\n"
                       "  <!-- every key needs a <default> ]> -->\n"
                       "  <!ENTITY vendor \"Example > Co\">\n"
                       "]>\n"
                       "<schemalist>\n"
                       "  <schema id=\"org.example.app\" path=\"/org/example/app/\" >\n";
    // Round 0 adds a key named k0 whose default is the CDATA text '<0> & more' and whose summary
    // is Key 0, closed by a tag with a blank before its >.
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        text += "    <key name=\"k" + n + "\" type=\"s\">\n      <default><![CDATA['<" + n +
                "> & more']]></default>\n      <summary>Key " + n + "</summary >\n    </key>\n";
    }
    text += "  </schema >\n</schemalist >\n";
    test::captureOutput();
    const XMLDocument doc = XMLDocument::parse(text.c_str());
    EXPECT_EQ(test::capturedOutput(), "");
    // The lookups below mean nothing on another root, so the test stops here if the subset was not
    // passed correctly.
    ASSERT_TRUE(doc == "schemalist");
    const XMLElement& schema = doc.getChild("schema");
    // Six children and no more: the line breaks and indentation between the keys do not count as
    // text.
    EXPECT_EQ(schema.size(), 6);
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        // The index counts among the children of that name, so i picks the i-th key in document
        // order.
        const XMLElement& key = schema.getChild("key", i);
        EXPECT_STREQ(key.getAttribute("name"), ("k" + n).c_str());
        EXPECT_STREQ(key.getChild("default").getText(), ("'<" + n + "> & more'").c_str());
        EXPECT_STREQ(key.getChild("summary").getText(), ("Key " + n).c_str());
    }
}

// Each insertion into an attribute map costs a probe, not a pass over the whole table:
// that check after every change runs only in builds with ENGINE_HASHMAP_CHECKS.
TEST(XMLParse, ManyAttributesParseQuickly) {
    // With the checks on, every insertion walks the table, so the work grows with the square of n:
    // about 2 million entry visits for 2000 attributes against 200 million for 20000. The smaller
    // count keeps such builds quick.
    const int n = base::hashMapChecks ? 2000 : 20000;
    std::string text = "<a";
    for (int i = 0; i < n; ++i) text += " attribute" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    text += "/>";
    // steady_clock does not jump when the system time is set, so the measured span cannot be upset
    // by a clock change.
    const auto start = std::chrono::steady_clock::now();
    const XMLDocument doc = XMLDocument::parse(text.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The generated names are all distinct, so none replaces another and the count has to equal n.
    ASSERT_EQ(doc.getAttributes().size(), static_cast<uint32_t>(n));
    EXPECT_EQ(doc.getInt(("attribute" + std::to_string(n - 1)).c_str(), -1), n - 1);
    // The time limit applies only to builds without the table checks, since their cost would be
    // measured instead of the parser's.
    if (!base::hashMapChecks) {
        EXPECT_LT(took.count(), 1.0) << n << " attributes";
    }
}

TEST(XMLParse, ParseTextCutsTheBufferInPlace) {
    // An array, not a pointer to a literal: parseText writes into the text it is given, and
    // writing to a string literal is undefined.
    char buffer[] = "<a x='1'>t</a>";
    XMLDocument doc;
    doc.parseText(buffer);
    EXPECT_EQ(describe(doc), "a{x=1}(\"t\")");
    // The < was overwritten with a zero. The blank after the element name at index 2 is still
    // there, so the string from index 1 runs on to the = at index 4, which became the next zero.
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_STREQ(buffer + 1, "a x"); // the attribute name was cut at its '='
}

// maxDepth counts elements including the root: 1024 nested tags parse in silence and the 1025th
// stops the parse. The tree built up to that point is kept and has to be usable by the code that
// walks it.
TEST(XMLParse, NestingIsBounded) {
    std::string ok;
    for (int i = 0; i < XMLDocument::maxDepth; ++i) ok += "<a>";
    for (int i = 0; i < XMLDocument::maxDepth; ++i) ok += "</a>";
    EXPECT_EQ(parseCaptured(ok).second, "");

    std::string deep;
    // Far more levels than the limit, so a parser that recursed without a bound would be likely to
    // run out of stack here.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    test::captureOutput();
    XMLDocument doc = XMLDocument::parse(deep.c_str());
    // The message shows the text from the name of the start tag one level too deep.
    EXPECT_EQ(test::capturedOutput(),
              "XML Parse Error: Elements nested deeper than 1024 [" + deep.substr(1024 * 3 + 1, 32) + "]\n");
    // Counts the steps from the root down through first children. With 1024 elements in a chain
    // there are 1023 steps, hence maxDepth - 1.
    int depth = 0;
    for (const XMLElement* e = &doc; e->size(); e = &*e->begin()) ++depth;
    EXPECT_EQ(depth, XMLDocument::maxDepth - 1);
    XMLDocument copy = doc; // copies and writes the deepest tree a parse can give
    char* text = copy.toText();
    // The length follows from the layout. The innermost element takes 1023 tabs and "<a/>\n"; each
    // of the 1023 elements around it, at depth d, takes d tabs twice and the 9 bytes of its two
    // tags with their line ends. With the 22 byte header that makes 22 + 1023 + 5 + 1045506 + 9207
    // = 1055763.
    size_t expected = strlen("<?xml version=\"1.0\"?>\n") + 1023 + strlen("<a/>\n");
    for (size_t d = 0; d < 1023; ++d) expected += 2 * d + strlen("<a>\n</a>\n");
    EXPECT_EQ(strlen(text), expected);
    free(text);
}

// Every prefix of a valid file and a few hundred mutations of it: each parse reads only
// its own exactly sized copy, so a read past the text shows under the address sanitizer.
TEST(XMLParse, TruncatedAndMutatedFilesParseSafely) {
    const std::string file = sceneFile;
    test::captureOutput();
    // The bound is inclusive, so the prefixes run from the empty text to the whole file.
    for (size_t n = 0; n <= file.size(); ++n) {
        // The temporary from substr lives until the end of this statement, which covers the parse
        // but not the uses of doc after it. The document must therefore not depend on the text it
        // was given.
        XMLDocument doc = XMLDocument::parse(file.substr(0, n).c_str());
        char* text = doc.toText();
        // What the writer makes of a damaged tree goes through the parser too. Nothing is
        // compared, because such a tree need not come back the same.
        XMLDocument again = XMLDocument::parse(text);
        free(text);
    }
    // A fixed seed gives the same mutations on every run, since the standard defines the sequence
    // of mt19937, so a failure can be reproduced.
    std::mt19937 rng(1234);
    const char interesting[] = "<>/='\"!?- \t-";
    for (int i = 0; i < 400; ++i) {
        std::string m = file;
        // Between one and four changes are applied on top of each other: one for i = 0, four for i
        // = 3, then one again for i = 4.
        for (int k = 0; k < 1 + i % 4; ++k) {
            const size_t at = rng() % m.size();
            // One random number drives the whole change: its remainder by 3 picks the kind and its
            // quotient the details. For r = 10 the remainder is 1 and the quotient 3, so 1 + 3 % 8
            // = 4 bytes are erased. A random replacement byte lies in 1 to 255, never 0, because a
            // zero would end the C string and shorten the input unnoticed.
            const unsigned r = rng();
            if (r % 3 == 0)
                m[at] = interesting[r / 3 % (sizeof interesting - 1)];
            else if (r % 3 == 1)
                m.erase(at, 1 + r / 3 % 8);
            else
                m[at] = static_cast<char>(1 + r / 3 % 255);
            // Keeps at least one byte, so that the next round does not take a remainder by a size
            // of zero.
            if (m.empty()) m = "<";
        }
        XMLDocument doc = XMLDocument::parse(m.c_str());
        char* text = doc.toText();
        XMLDocument again = XMLDocument::parse(text);
        free(text);
    }
    test::capturedOutput();
}

// The writer indents by one tab per level. An element without children closes itself with />, one
// whose sole child is a text stays on one line, and otherwise each child, text or comment
// included, gets its own line. Values are always written in double quotes, whichever quote the
// input used.
TEST(XMLWrite, Format) {
    struct Case {
        const char* text; // parsed, then written
        const char* written;
    };
    const Case cases[] = {
        {"<a x='1'><b>hi</b></a>", "<a x=\"1\">\n\t<b>hi</b>\n</a>\n"},
        {"<a></a>", "<a/>\n"},
        {"<a x=\"1\" y=\"\"/>", "<a x=\"1\" y=\"\"/>\n"},
        {"<a>t<b/></a>", "<a>\n\tt\n\t<b/>\n</a>\n"},
        {"<a><b><c>x</c><!--n--></b></a>", "<a>\n\t<b>\n\t\t<c>x</c>\n\t\t<!--n-->\n\t</b>\n</a>\n"},
        {"<a><!--only--></a>", "<a>\n\t<!--only-->\n</a>\n"},
        // slot order: h hashes to slot 0, a to 1, b to 2
        {"<a b='2' a='1' h='0'/>", "<a h=\"0\" a=\"1\" b=\"2\"/>\n"},
        // nothing is escaped
        {"<a v='say \"hi\"'>&lt;</a>", "<a v=\"say \"hi\"\">&lt;</a>\n"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // Captured only to keep parser messages out of the test log; this test compares the
        // written text.
        test::captureOutput();
        XMLDocument doc = XMLDocument::parse(c.text);
        test::capturedOutput();
        // The header line is written for every document, even one without a root, so the row for
        // the empty input expects the header alone.
        EXPECT_EQ(textOf(doc), std::string("<?xml version=\"1.0\"?>\n") + c.written) << c.text;
    }
}

TEST(XMLWrite, BuiltTreeAndUnescapedContent) {
    XMLElement a("a");
    a.setAttribute("v", "x\"y");
    a.addText("1 < 2");
    a.addChild("b");
    // toText belongs to the document, so an element built by hand is assigned to one before it can
    // be written.
    XMLDocument doc;
    doc = a;
    const std::string text = textOf(doc);
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<a v=\"x\"y\">\n\t1 < 2\n\t<b/>\n</a>\n");
    // Such a document does not read back the same.
    test::captureOutput();
    // On reading back, the quote inside v="x"y" ends the value after x. What follows is y without
    // an =, so the parse stops there and the text and the child b are lost.
    EXPECT_NE(describe(XMLDocument::parse(text.c_str())), describe(doc));
    test::capturedOutput();
}

// One pass through writer and parser must reach a fixed point: the second tree equals the first,
// and writing it again gives the same bytes.
TEST(XMLWrite, WriteThenParseGivesTheSameTree) {
    std::string big = "<big>";
    for (int i = 0; i < 500; ++i) { // pieces longer than the writer's first buffer
        // The three lengths grow at different rates and wrap at different limits, so small and
        // large pieces meet in many combinations. For i = 100 the value has 200 bytes, the text
        // 1701 and the comment 300. The + 1 keeps the text from being empty, while values and
        // comments may be.
        big += "<n i='" + std::to_string(i) + "' v=\"" + std::string(i * 13 % 1100, 'v') + "\">" +
               std::string(i * 37 % 2000 + 1, 't') + "</n><!--" + std::string(i * 29 % 1300, 'c') + "-->";
    }
    big += "</big>";
    const std::string docs[] = {sceneFile, "<a/>", "<a><b><c/></b><d x='1'>t</d></a>", big};
    test::captureOutput(); // the scene file's comment before its root
    for (const std::string& d : docs) {
        const XMLDocument first = XMLDocument::parse(d.c_str());
        const std::string text = textOf(first);
        const XMLDocument second = XMLDocument::parse(text.c_str());
        // describe sorts attributes and ignores layout, so the comparison of the written texts
        // below is the one that would notice a changed order.
        EXPECT_EQ(describe(second), describe(first));
        EXPECT_EQ(textOf(second), text);
    }
    test::capturedOutput();
}

// Loads a file written by hand, saves it and loads it again, then covers the paths that fail: a
// target that cannot be created and sources that give no text.
TEST(XMLFile, LoadAndSave) {
    const std::string path = tempPath("doc.xml");
    {
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_TRUE(f);
        fputs(sceneFile, f);
        fclose(f);
    }
    test::captureOutput();
    const XMLDocument loaded = XMLDocument::load(path.c_str());
    EXPECT_EQ(test::capturedOutput(), "Warning: Comment outside root element\n");
    EXPECT_EQ(describe(loaded), sceneTree);

    const std::string saved = tempPath("saved.xml");
    ASSERT_TRUE(loaded.save(saved.c_str()));
    EXPECT_EQ(describe(XMLDocument::load(saved.c_str())), describe(loaded));
    // The parent directories do not exist, so the file cannot be opened for writing, and save has
    // to report that through its result.
    EXPECT_FALSE(loaded.save((tempPath("missing") + "/dir/x.xml").c_str()));
    remove(path.c_str());
    remove(saved.c_str());

    // A file that cannot be read gives an empty document and no message.
    test::captureOutput();
    EXPECT_EQ(describe(XMLDocument::load(tempPath("nothing.xml").c_str())), "~");
    // A directory is a separate case from a missing file: on Linux fopen in read mode succeeds on
    // it and the failure shows only when reading.
    EXPECT_EQ(describe(XMLDocument::load(testing::TempDir().c_str())), "~");
    // Opens and reads without an error but yields zero bytes.
    EXPECT_EQ(describe(XMLDocument::load("/dev/null")), "~");
    EXPECT_EQ(test::capturedOutput(), "");
}

// The integer getters take # or 0x as hexadecimal and a leading 0 as octal, so 010 is 8, and they
// stop at the first character that does not fit: 12abc is 12 and 1.5e2 is 1. The floating getters
// read 010 as 10 and know 0x but not #, so colours read as 0 there. Text without any number gives
// 0, not the caller's default.
TEST(XMLElement, NumberRules) {
    struct Case {
        const char* value;
        int asInt;
        unsigned asUnsigned;
        float asFloat;
    };
    // Integer values are kept to 32 bits. The unsigned reading of -5 is 4294967296 - 5 =
    // 4294967291, #ffffffff is -1 as an int, and 4294967296 itself leaves 0.
    const Case cases[] = {
        {"#ff", 255, 255u, 0.f},
        {"0x10", 16, 16u, 16.f},
        {"0X1f", 31, 31u, 31.f},
        {"010", 8, 8u, 10.f},
        {"12abc", 12, 12u, 12.f},
        {"abc", 0, 0u, 0.f},
        {"", 0, 0u, 0.f},
        {"#", 0, 0u, 0.f},
        {" -5", -5, 4294967291u, -5.f},
        {"+7", 7, 7u, 7.f},
        {"1.5e2", 1, 1u, 150.f},
        {"#ff000000", static_cast<int>(0xff000000u), 0xff000000u, 0.f},
        {"#ffffffff", -1, 4294967295u, 0.f},
        {"0xff000000", static_cast<int>(0xff000000u), 0xff000000u, static_cast<float>(0xff000000u)},
        {"4294967296", 0, 0u, 4294967296.f},
    };
    for (const Case& c : cases) {
        XMLElement e("e");
        e.setAttribute("v", c.value);
        // No row expects 99, so a getter that wrongly fell back to its default would be noticed.
        EXPECT_EQ(e.getInt("v", 99), c.asInt) << c.value;
        EXPECT_EQ(e.getUnsigned("v", 99), c.asUnsigned) << c.value;
        EXPECT_FLOAT_EQ(e.getFloat("v", 99), c.asFloat) << c.value;
        // The expected floats in the table are whole numbers that a float holds exactly, so
        // widening them gives the right double to compare with.
        EXPECT_DOUBLE_EQ(e.getDouble("v", 99), static_cast<double>(c.asFloat)) << c.value;
        // The same conversions exist on the string itself and have to agree with those made
        // through an attribute.
        const XMLString s(c.value);
        EXPECT_EQ(s.toInt(), c.asInt) << c.value;
        EXPECT_EQ(s.toUnsigned(), c.asUnsigned) << c.value;
        EXPECT_FLOAT_EQ(s.toFloat(), c.asFloat) << c.value;
    }
}

// Presence, not content, decides whether the default is used: a name that was never set gives the
// default, and one that was set gives its own value even if there is no text behind it.
TEST(XMLElement, AbsentAndEmptyAttributes) {
    XMLElement e("e");
    EXPECT_FALSE(e.hasAttribute("x"));
    EXPECT_STREQ(e.getAttribute("x", "def"), "def");
    EXPECT_EQ(e.getInt("x", 7), 7);
    EXPECT_EQ(e.getUnsigned("x", 8u), 8u);
    EXPECT_FLOAT_EQ(e.getFloat("x", 1.5f), 1.5f);
    EXPECT_DOUBLE_EQ(e.getDouble("x", 2.5), 2.5);
    // A value without text is present: it reads as 0, not as the default.
    e.setAttribute("n", static_cast<const char*>(nullptr));
    EXPECT_TRUE(e.hasAttribute("n"));
    // The attribute exists, so the default is not used and the caller gets null. Code that passes
    // a default must still be ready for this.
    EXPECT_EQ(e.getAttribute("n", "def"), nullptr);
    EXPECT_EQ(e.getInt("n", 7), 0);
    EXPECT_FLOAT_EQ(e.getFloat("n", 1.5f), 0.f);
    XMLDocument doc;
    doc = e;
    // The writer has no form for a missing value and writes it as an empty one, so after a read it
    // would come back as an empty text.
    EXPECT_EQ(textOf(doc), "<?xml version=\"1.0\"?>\n<e n=\"\"/>\n");
}

// The third argument selects hexadecimal with a leading #, which is the form the integer getters
// read back. Floating values are written with six significant digits, so 1234567.0 becomes
// 1.23457e+06 and loses its last digit.
TEST(XMLElement, SetAttributeFormats) {
    struct Case {
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // each one picks a different overload of setAttribute.
        void (*set)(XMLElement&);
        const char* stored;
    };
    const Case cases[] = {
        {[](XMLElement& e) { e.setAttribute("v", 255, true); }, "#ff"},
        {[](XMLElement& e) { e.setAttribute("v", static_cast<int>(0xff000000u), true); }, "#ff000000"},
        {[](XMLElement& e) { e.setAttribute("v", 255); }, "255"},
        {[](XMLElement& e) { e.setAttribute("v", -3); }, "-3"},
        {[](XMLElement& e) { e.setAttribute("v", 0.1f); }, "0.1"},
        {[](XMLElement& e) { e.setAttribute("v", 1234567.0); }, "1.23457e+06"},
        {[](XMLElement& e) { e.setAttribute("v", 0.5); }, "0.5"},
        {[](XMLElement& e) { e.setAttribute("v", "text"); }, "text"},
        {[](XMLElement& e) { e.setAttribute("v", ""); }, ""},
    };
    for (const Case& c : cases) {
        XMLElement e("e");
        // The name already has a value, so the setter has to replace it. The size check below
        // would show a second entry.
        e.setAttribute("v", "old");
        c.set(e);
        EXPECT_STREQ(e.getAttribute("v"), c.stored);
        EXPECT_EQ(e.getAttributes().size(), 1u);
    }
    XMLElement e("e");
    // As an int this value is -16777216. The hexadecimal form stores the bit pattern as #ff000000,
    // so the unsigned getter returns the same 32 bits.
    e.setAttribute("c", static_cast<int>(0xff000000u), true);
    EXPECT_EQ(e.getUnsigned("c"), 0xff000000u); // colours survive a write and a read
}

TEST(XMLElement, GetChildAndEmptyElement) {
    XMLElement a("a");
    // The children are, in order, an element b with i = 0, an element c, an element b with i = 1
    // and a text whose content is b.
    a.addChild("b")->setAttribute("i", 0);
    a.addChild("c");
    a.addChild("b")->setAttribute("i", 1);
    a.addText("b");
    // A const view of the same element, so that the const overload of getChild is covered along
    // with the other one.
    const XMLElement& ca = a;

    EXPECT_EQ(a.getChild("b").getInt("i", -1), 0);
    EXPECT_EQ(a.getChild("b", 1).getInt("i", -1), 1);
    EXPECT_EQ(ca.getChild("b", 1).getInt("i", -1), 1);
    // The name is compared with the text of a text child as well, so after the two elements the
    // text b is match number 2. Indexes taken over mixed content have to allow for that.
    EXPECT_EQ(a.getChild("b", 2).getKind(), XMLElement::TEXT); // the text slot counts too
    // The ways a lookup can fail: an index past the last match, an unknown name, a null name, and
    // a lookup on a result that was already missing. Every one yields an element that answers like
    // an empty one.
    for (const XMLElement* missing :
         std::initializer_list<const XMLElement*>{&a.getChild("b", 3), &ca.getChild("c", 1), &a.getChild("x"),
                                                  &ca.getChild(nullptr), &a.getChild("b", 3).getChild("b")}) {
        EXPECT_FALSE(missing->isValid());
        EXPECT_EQ(missing->getName(), nullptr);
        EXPECT_EQ(missing->getText(), nullptr);
        EXPECT_EQ(missing->size(), 0);
        EXPECT_FALSE(*missing == "b");
        EXPECT_TRUE(*missing != "b");
        // Lookups can be chained without checking each step, since a missing child leads to
        // another missing child and finally to the default.
        EXPECT_EQ(missing->getChild("b").getChild("c").getInt("i", 42), 42);
        EXPECT_STREQ(missing->getAttribute("i", "d"), "d");
    }
    // Writes to the shared empty element are dropped, so no later failed lookup of any
    // document sees them.
    {
        // The non-const lookup returns a reference that can be written to, although nothing was
        // found. Each kind of change is tried on it: attributes, text, children, copy assignment
        // and move assignment.
        XMLElement& missing = a.getChild("x");
        missing.setAttribute("s", "stored");
        missing.setAttribute("i", 7);
        missing.setAttribute("f", 1.5f);
        missing.setText("text");
        missing.addText("text");
        // Even here addChild must return a pointer that can be used, because callers chain on it
        // without a test for null.
        missing.addChild("child")->setAttribute("s", "deeper");
        missing.addChild(a);
        missing = a;
        missing = XMLElement("moved");
        XMLDocument other = XMLDocument::parse("<other/>");
        // One lookup goes into another document, which would show a change that had leaked into
        // the shared element.
        const XMLElement* const later[] = {&a.getChild("y"), &other.getChild("x"), &ca.getChild("z")};
        for (const XMLElement* e : later) {
            EXPECT_EQ(describe(*e), "~");
            EXPECT_FALSE(e->hasAttribute("s"));
            EXPECT_EQ(e->getInt("i", -1), -1);
        }
        XMLElement copy = missing; // a copy is an ordinary element
        copy.setAttribute("s", "kept");
        EXPECT_STREQ(copy.getAttribute("s"), "kept");
        EXPECT_EQ(describe(a.getChild("x")), "~");
    }
    EXPECT_TRUE(a == "a");
    EXPECT_FALSE(a != "a");
    EXPECT_TRUE(a != "b");
    EXPECT_FALSE(a == nullptr);
}

TEST(XMLElement, NamesAndTexts) {
    XMLElement e("e");
    // For an element, getText returns the text of its first child when that child is a text, and
    // null otherwise.
    EXPECT_EQ(e.getText(), nullptr);
    e.addChild("first");
    e.addText("later");
    EXPECT_EQ(e.getText(), nullptr); // the first child is an element

    XMLElement t(XMLElement::TEXT);
    // A text node counts as valid only once it holds a text.
    EXPECT_FALSE(t.isValid());
    t.setText("words");
    EXPECT_TRUE(t.isValid());
    EXPECT_EQ(t.getName(), nullptr);
    EXPECT_STREQ(t.getText(), "words");
    XMLElement c(XMLElement::COMMENT);
    c.setText("note");
    EXPECT_EQ(c.getName(), nullptr);
    EXPECT_STREQ(c.getText(), "note");

    XMLElement p("p");
    p.addText("one");
    p.addChild("two");
    p.addText("three");
    // The argument points into memory owned by a child that is about to go, so setText has to take
    // hold of the text before it clears the children.
    p.setText(p.getText()); // the text comes from a child that setText removes
    ASSERT_EQ(p.size(), 1);
    EXPECT_EQ(p.begin()->getKind(), XMLElement::TEXT);
    EXPECT_STREQ(p.getText(), "one");
    // Null does not mean no child: the old text is replaced by a text child without content, so
    // the size stays 1. clearChildren is the way to remove it.
    p.setText(nullptr);
    ASSERT_EQ(p.size(), 1);
    EXPECT_EQ(p.getText(), nullptr);
    p.clearChildren();
    EXPECT_EQ(p.size(), 0);
    EXPECT_EQ(XMLElement(static_cast<const char*>(nullptr)).getName(), nullptr);
}

// A copy gets its own elements and attribute entries, but the strings behind them are shared by
// reference count until one side sets a new value. Changes to a copy must therefore never show in
// the original.
TEST(XMLElement, CopiesAreDeepAndShareTexts) {
    XMLElement a("a");
    a.setAttribute("x", "1");
    a.addChild("b")->setAttribute("y", "2");

    XMLElement copy(a);
    // Both trees now hold the value of y, and the text was not duplicated.
    EXPECT_EQ(a.getChild("b").getAttributes().find("y")->value.getReferenceCount(), 2);
    copy.getChild("b").setAttribute("y", "3");
    copy.setAttribute("x", "4");
    copy.addChild("c");
    EXPECT_EQ(describe(a), "a{x=1}(b{y=2})");
    EXPECT_EQ(describe(copy), "a{x=4}(b{y=3} c)");

    // Assignment replaces the whole content, so the child old must not remain among the copied
    // ones.
    XMLElement assigned("z");
    assigned.addChild("old");
    assigned = a;
    EXPECT_EQ(describe(assigned), "a{x=1}(b{y=2})");
    // The source is part of what the assignment throws away, so its content has to be taken before
    // the old children are destroyed.
    assigned = assigned.getChild("b"); // from its own child
    EXPECT_EQ(describe(assigned), "b{y=2}");
    // Assigning an element to itself must leave it as it was, which would fail if the old content
    // were cleared before the source was read.
    const XMLElement& same = assigned;
    assigned = same;
    EXPECT_EQ(describe(assigned), "b{y=2}");

    // The copy is taken before the child is added, so the nested a holds only b and not a further
    // copy of itself.
    a.addChild(a); // a copy of itself as its own child
    EXPECT_EQ(describe(a), "a{x=1}(b{y=2} a{x=1}(b{y=2}))");
    // The argument is a reference into the child list that is about to grow. Growing may move the
    // children, so the new one has to be made from the source while that is still in place.
    a.addChild(*a.begin());
    EXPECT_EQ(describe(a), "a{x=1}(b{y=2} a{x=1}(b{y=2}) b{y=2})");
}

// A string is either without text, with a reference count of 0, or shares a counted buffer with
// its copies. Changing one holder must separate it from the others first.
TEST(XMLString, SharingAndAppend) {
    const XMLString none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(XMLString(nullptr).getReferenceCount(), 0);

    // empty() asks whether there is any text at all, so a string set to "" is not empty.
    // Attributes rely on this to tell an empty value from a missing one.
    XMLString e("");
    EXPECT_FALSE(e.empty());
    EXPECT_STREQ(e.str(), "");
    {
        const XMLString copy(e);
        EXPECT_EQ(e.getReferenceCount(), 2);
        // The pointers themselves are compared: the copy uses the same buffer.
        EXPECT_EQ(copy.str(), e.str());
    }
    EXPECT_EQ(e.getReferenceCount(), 1);

    XMLString a("x");
    XMLString b(a);
    // The buffer is shared with a at this moment, so b has to move to one of its own before it
    // grows. Afterwards a still reads x and each count is back to 1.
    b.append("yz");
    EXPECT_STREQ(a.str(), "x");
    EXPECT_STREQ(b.str(), "xyz");
    EXPECT_EQ(a.getReferenceCount(), 1);
    EXPECT_EQ(b.getReferenceCount(), 1);
    // Neither an empty text nor null changes the string.
    b.append("");
    b.append(nullptr);
    EXPECT_STREQ(b.str(), "xyz");
    XMLString c;
    c.append("q");
    EXPECT_STREQ(c.str(), "q");

    a = b;
    EXPECT_EQ(b.getReferenceCount(), 2);
    // Assigning a string to itself must not drop the count on the way, or the text could be freed
    // while it is still needed.
    const XMLString& same = a;
    a = same;
    EXPECT_EQ(b.getReferenceCount(), 2);
    // Releasing gives up this holder only; the others keep the text.
    a.release();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.getReferenceCount(), 1);
    EXPECT_STREQ(b.str(), "xyz");

    XMLString i;
    i.init("init");
    EXPECT_STREQ(i.str(), "init");
    EXPECT_EQ(i.getReferenceCount(), 1);
}

namespace {

// A file that cannot be opened gives an empty string. The callers depend on that, both to try a
// second directory and to notice a missing file.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every element of the tree builds its attribute map.
void buildMaps(const XMLElement& e) {
    // Called for its effect, since getAttributes turns the parsed attribute list into a map; the
    // result is not needed.
    e.getAttributes();
    for (const XMLElement& c : e) buildMaps(c);
}

// A document made by each of the three readers: from a C string, from the caller's buffer
// (freed right after) and from a file.
enum class Reader { PARSE, PARSE_TEXT, LOAD };

// Returns a document whose source is out of reach for the buffer and file readers: the buffer has
// been overwritten and freed, the file removed. Messages are discarded, so the tests that use this
// look only at trees and texts.
XMLDocument read(Reader how, const std::string& text) {
    test::captureOutput();
    XMLDocument doc;
    if (how == Reader::PARSE) {
        doc = XMLDocument::parse(text.c_str());
    } else if (how == Reader::PARSE_TEXT) {
        // The heap block has exactly the size of the text with its terminator, so the address
        // sanitizer can report a read or write past it.
        char* buffer = static_cast<char*>(malloc(text.size() + 1));
        memcpy(buffer, text.c_str(), text.size() + 1);
        doc.parseText(buffer);
        // Overwriting the text before the free makes a document that still points into the buffer
        // show # characters, even in a build without the sanitizer.
        memset(buffer, '#', text.size());
        free(buffer);
    } else {
        const std::string path = tempPath("read.xml");
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        doc = XMLDocument::load(path.c_str());
        remove(path.c_str());
    }
    test::capturedOutput();
    return doc;
}

const Reader readers[] = {Reader::PARSE, Reader::PARSE_TEXT, Reader::LOAD};

} // namespace

// Strings and elements taken from a document stay whole after the document is gone; under
// the address sanitizer a read of freed text shows.
TEST(XMLStorage, CopiesOutliveTheirDocument) {
    for (Reader how : readers) {
        // Declared outside the block so that they outlive doc; everything assigned to them there
        // is read only after its end.
        XMLString value, copied;
        XMLElement b(XMLElement::ELEMENT), listed(XMLElement::ELEMENT), text(XMLElement::TEXT);
        {
            XMLDocument doc = read(how, "<a x='1' y='two'><b z='3' z='4'>words</b><c q='r'/>tail</a>");
            // Going through getAttributes builds the map of the root. The b and c elements below
            // are copied with their attributes still in the parsed list.
            value = doc.getAttributes().find("y")->value;
            EXPECT_EQ(value.getReferenceCount(), 2); // the map's value and this copy
            b = doc.getChild("b");
            listed = doc.getChild("c"); // its attributes never became a map in the document
            text = *doc.getChild("b").begin();
            // An intermediate holder that goes away with the block, so copied has to own its share
            // by itself and not through this one.
            XMLString again(value);
            copied = again;
        }
        EXPECT_STREQ(value.str(), "two");
        EXPECT_STREQ(copied.str(), "two");
        // The holders in the document and again are gone, which leaves value and copied.
        EXPECT_EQ(value.getReferenceCount(), 2);
        // The name z was given twice and the later value, 4, is the one kept.
        EXPECT_EQ(describe(b), "b{z=4}(\"words\")");
        EXPECT_EQ(b.getInt("z", 0), 4);
        EXPECT_STREQ(listed.getAttribute("q"), "r");
        EXPECT_EQ(listed.getAttributes().size(), 1u);
        // The first change to an element that was copied out with its attributes as parsed: the q
        // it came with must still be there next to s.
        listed.setAttribute("s", "t");
        EXPECT_EQ(describe(listed), "c{q=r,s=t}");
        EXPECT_STREQ(text.getText(), "words");
        XMLDocument out;
        out = b;
        EXPECT_EQ(textOf(out), "<?xml version=\"1.0\"?>\n<b z=\"4\">words</b>\n");
    }
}

// Children kept in a parsed document's memory: taken out by move, grown after the parse,
// assigned over their parent and copied, they stay readable after the document is gone.
TEST(XMLStorage, ParsedChildrenOutliveTheirDocumentAndGrow) {
    for (Reader how : readers) {
        XMLElement moved(XMLElement::ELEMENT), grown(XMLElement::ELEMENT);
        {
            XMLDocument doc = read(how, "<a><b><c/><d>t</d></b><e><f/></e><g/></a>");
            // Only this child leaves the document, with its own children, and the rest of the tree
            // stays behind in use.
            moved = std::move(doc.getChild("b"));
            XMLElement& e = doc.getChild("e");
            // Forty more children do not fit in the room the parse made for one, so the list has
            // to grow out of the document's memory. With f in front the size becomes 41.
            for (int i = 0; i < 40; ++i) e.addChild("h")->setAttribute("i", i);
            grown = e;
            // The source lies inside the tree that the assignment replaces, so the old root and
            // its memory may go only after e has been taken over.
            doc = doc.getChild("e"); // a descendant over its own ancestor
            EXPECT_EQ(doc.size(), 41);
            // The document goes on being used after its tree was replaced, first emptied and then
            // given a new child.
            doc.clearChildren();
            doc.addChild("k");
            EXPECT_EQ(describe(doc), "e(k)");
        }
        EXPECT_EQ(describe(moved), "b(c d(\"t\"))");
        // The element also has to accept new children once the memory its first ones came from is
        // gone.
        moved.addChild("x");
        XMLElement copy = moved;
        EXPECT_EQ(describe(copy), "b(c d(\"t\") x)");
        EXPECT_EQ(grown.size(), 41);
        EXPECT_EQ(grown.getChild("h", 39).getInt("i", -1), 39);
    }
}

// A document frees an untouched tree with its store whole: every way a part of a tree can
// leave it, or the heap enter it, leaves what was taken readable once the document is gone
// (under the address sanitizer a read of freed memory shows), and the document's own end
// frees everything (the leak checker shows what it does not).
TEST(XMLStorage, TreesFreedWholeOrPartByPart) {
    // Small enough to write the expected trees by hand, with attributes on two levels, a text and
    // a childless element.
    const std::string text = "<a x='1'><b y='2'>words</b><c/><d><e z='3'/></d></a>";
    struct Way {
        const char* name;
        // Does something to the document and returns the description of what must
        // survive it; kept holds any element it takes out.
        std::string (*apply)(XMLDocument& doc, std::vector<XMLElement>& kept);
        const char* expected;
    };
    const Way ways[] = {
        {"untouched", [](XMLDocument&, std::vector<XMLElement>&) { return std::string(); }, ""},
        {"read only",
         [](XMLDocument& doc, std::vector<XMLElement>&) {
             return std::string(doc.getChild("b").getText()) +
                    doc.getChild("d").getChild("e").getAttribute("z");
         },
         "words3"},
        {"moved whole into an element",
         [](XMLDocument& doc, std::vector<XMLElement>& kept) {
             // The vector holds plain elements, so this builds an XMLElement from an expiring
             // document. The element takes the tree and must keep it readable after the document's
             // end.
             kept.emplace_back(std::move(doc));
             return describe(kept.back());
         },
         "a{x=1}(b{y=2}(\"words\") c d(e{z=3}))"},
        {"root replaced through an element reference",
         [](XMLDocument& doc, std::vector<XMLElement>& kept) {
             kept.push_back(doc.getChild("d"));
             // Through this reference the assignment of XMLElement runs and not that of
             // XMLDocument, so the root is exchanged without passing through the document's own
             // operator. The copy of d was taken before and must not be affected.
             XMLElement& root = doc;
             root = XMLElement("z");
             return describe(kept.back());
         },
         "d(e{z=3})"},
        {"children swapped",
         [](XMLDocument& doc, std::vector<XMLElement>& kept) {
             // A swap makes three moves through a temporary, so children change places within one
             // list while their subtrees travel with them.
             std::swap(*doc.begin(), *(doc.begin() + 2));
             kept.push_back(*doc.begin());
             return describe(doc);
         },
         "a{x=1}(d(e{z=3}) c b{y=2}(\"words\"))"},
        {"parsed into again",
         [](XMLDocument& doc, std::vector<XMLElement>&) {
             // parseText does not clear the document first. The root is renamed to f and gains g,
             // while the attribute x and the old children stay and the text i is added behind
             // them.
             char more[] = "<f g='h'>i</f>";
             doc.parseText(more);
             return describe(doc);
         },
         "f{g=h,x=1}(b{y=2}(\"words\") c d(e{z=3}) \"i\")"},
        {"moved over by another document",
         [](XMLDocument& doc, std::vector<XMLElement>&) {
             // The temporary's tree takes the place of the old one, so the old memory is released
             // here and the new memory at the document's end.
             doc = XMLDocument::parse("<m><n/></m>");
             return describe(doc);
         },
         "m(n)"},
        {"moved over after a part was copied out",
         [](XMLDocument& doc, std::vector<XMLElement>& kept) {
             // Taken before the document gets another tree, so the copy has to survive the release
             // of the first one.
             kept.push_back(doc.getChild("b"));
             doc = XMLDocument::parse("<m><n/></m>");
             return describe(doc) + " " + describe(kept.back());
         },
         "m(n) b{y=2}(\"words\")"},
        {"a copy of the document",
         [](XMLDocument& doc, std::vector<XMLElement>& kept) {
             // The local copy ends with the function, so the element kept from it has to outlive
             // both that copy and the original document.
             const XMLDocument copy(doc);
             kept.push_back(copy);
             return describe(copy);
         },
         "a{x=1}(b{y=2}(\"words\") c d(e{z=3}))"},
    };
    for (Reader how : readers) {
        for (const Way& way : ways) {
            // Declared outside the block that holds doc, so the kept elements are checked, and
            // then destroyed, after the document.
            std::vector<XMLElement> kept;
            std::string got;
            {
                XMLDocument doc = read(how, text);
                got = way.apply(doc, kept);
            }
            EXPECT_EQ(got, way.expected) << way.name;
            for (const XMLElement& e : kept) EXPECT_TRUE(e.isValid()) << way.name << ": " << describe(e);
        }
    }
    // Text joined from a text run and a CDATA section lives in the heap: the document frees
    // it with the rest.
    for (Reader how : readers) {
        // The two pieces form one text child, so getText returns them joined, the blank at the
        // start of the CDATA section included.
        XMLDocument doc = read(how, "<a>one<![CDATA[ two]]></a>");
        EXPECT_STREQ(doc.getText(), "one two");
    }
}

// Parsed attributes are read from their list until something needs the map, and read the
// same afterwards; a repeated name keeps its last value and its first place.
TEST(XMLStorage, AttributesBeforeAndAfterTheMap) {
    // The name x occurs three times, so the value 6 has to appear in the second place. Filled in
    // order of first appearance with each name taking the next free slot from its home, h goes to
    // 0, x to 1, y to 2, b to 3 and a to 4, which is the order the written text shows.
    const std::string text = "<a h='0' x='1' y='2' x='3' b='' a='5' x='6'><b c='#ff' d='0.5'/></a>";
    for (Reader how : readers) {
        XMLDocument doc = read(how, text);
        const XMLDocument untouched = read(how, text);
        struct Read {
            const char* name;
            const char* value; // null: absent
        };
        const Read reads[] = {{"h", "0"}, {"x", "6"},     {"y", "2"},   {"b", ""},
                              {"a", "5"}, {"z", nullptr}, {"", nullptr}};
        // The first pass starts on the parsed list and builds the maps only near its end, so the
        // second one repeats the same reads on the maps.
        for (int pass = 0; pass < 2; ++pass) {
            for (const Read& r : reads) {
                EXPECT_EQ(doc.hasAttribute(r.name), r.value != nullptr) << r.name << " pass " << pass;
                if (r.value) {
                    EXPECT_STREQ(doc.getAttribute(r.name, "def"), r.value) << r.name << " pass " << pass;
                } else {
                    EXPECT_STREQ(doc.getAttribute(r.name, "def"), "def") << r.name << " pass " << pass;
                }
            }
            EXPECT_EQ(doc.getInt("x", -1), 6);
            // The attribute is there but empty, so it reads as 0 and the default 7 is not used.
            EXPECT_FLOAT_EQ(doc.getFloat("b", 7.f), 0.f);
            EXPECT_EQ(doc.getChild("b").getUnsigned("c", 0), 255u);
            EXPECT_DOUBLE_EQ(doc.getChild("b").getDouble("d", 0), 0.5);
            EXPECT_EQ(doc.getInt("none", 9), 9);
            // The written attributes follow the map's slot order whether or not it exists: h
            // and x have home slot 0, y and a slot 1, b slot 2.
            EXPECT_EQ(textOf(doc),
                      "<?xml version=\"1.0\"?>\n<a h=\"0\" x=\"6\" y=\"2\" b=\"\" a=\"5\">\n\t<b c=\"#ff\" "
                      "d=\"0.5\"/>\n</a>\n")
                << "pass " << pass;
            // The pointer is remembered to show that building the map moves no text: a caller may
            // keep it across the call to getAttributes.
            const char* before = doc.getAttribute("y");
            EXPECT_EQ(doc.getAttributes().size(), 5u);
            EXPECT_EQ(doc.getAttribute("y"), before); // the map shares the parsed text
            buildMaps(doc);
        }
        // The maps of untouched were never built by this test, so the list and the map have to
        // lead to the same bytes.
        EXPECT_EQ(textOf(untouched), textOf(doc));
        // Setting an attribute on a parsed element keeps the others and their order.
        XMLDocument changed = read(how, text);
        // On a freshly parsed document the first change comes while the attributes are still a
        // list. The value is replaced in place, so x stays second in the written text.
        changed.setAttribute("x", "new");
        EXPECT_EQ(describe(changed), "a{a=5,b=,h=0,x=new,y=2}(b{c=#ff,d=0.5})");
        EXPECT_EQ(textOf(changed),
                  "<?xml version=\"1.0\"?>\n<a h=\"0\" x=\"new\" y=\"2\" b=\"\" a=\"5\">\n\t<b c=\"#ff\" "
                  "d=\"0.5\"/>\n</a>\n");
    }
}

// The writer gives the bytes the writer gave before documents kept their text, on the
// fuzz corpus and an attribute-heavy file, whichever reader made the document and whether
// or not the attribute maps were built.
TEST(XMLWrite, SameBytesAsRecorded) {
    const std::string written = std::string(TEST_DATA_DIR) + "/xml/written/";
    // The directories are searched in this order and the first one that has a file of the given
    // name provides the input.
    const std::string sources[] = {std::string(TEST_DATA_DIR) + "/../fuzz/corpus/xml/",
                                   std::string(TEST_DATA_DIR) + "/xml/"};
    int files = 0;
    for (const char* name :
         {"attributes.xml", "cdata.xml", "cdata_keys.xml", "deep.xml", "doctype_subset.xml", "material.xml",
          "open_subset.xml", "opencomment.xml", "scene.xml", "stray.xml", "unquoted.xml", "wrongclose.xml"}) {
        const std::string expected = readText(written + name);
        // readText gives an empty string for a missing file, so this reports a lost recording
        // under its name instead of as a difference in bytes.
        ASSERT_FALSE(expected.empty()) << name;
        std::string input;
        for (const std::string& dir : sources) {
            if (input.empty()) input = readText(dir + name);
        }
        ASSERT_FALSE(input.empty()) << name;
        ++files;
        for (Reader how : readers) {
            XMLDocument doc = read(how, input);
            EXPECT_EQ(textOf(doc), expected) << name;
            // Copied before buildMaps runs on doc, so the copy comes from a document whose maps
            // were not built by this test and is written after those of the original were.
            const XMLDocument copy = doc;
            buildMaps(doc);
            EXPECT_EQ(textOf(doc), expected) << name << " with maps";
            EXPECT_EQ(textOf(copy), expected) << name << " copied";
        }
    }
    EXPECT_EQ(files, 12);
}

namespace {

// What loading the file printed, with the file's path written as P.
std::string loadCaptured(const std::string& path, XMLDocument* doc = nullptr) {
    // The path holds the temporary directory and the process id, which change from run to run.
    // Replacing it with P lets the callers compare against fixed messages.
    test::captureOutput();
    XMLDocument loaded = XMLDocument::load(path.c_str());
    std::string out = test::capturedOutput();
    if (doc) *doc = std::move(loaded);
    // The search goes on one past the start of the match, which is just behind the P put there, so
    // each path is replaced once and the loop ends.
    for (size_t at = out.find(path); at != std::string::npos; at = out.find(path, at + 1))
        out.replace(at, path.size(), "P");
    return out;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// is complete when the function returns.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// A file's parse that stops early is followed by a line naming the file; the parser's own line
// comes first as it stands. Text in memory has no file to name.
TEST(XMLFile, ParseErrorsNameTheFile) {
    // Used wherever the parser has printed a line of its own. When the text merely ends, or an
    // unknown declaration stops the parse in silence, the line naming the file gives the reason
    // instead.
    const char* const stopped = "Error: Invalid XML file P: read only up to the error above\n";
    std::string deep;
    // One level more than the 1024 the parser accepts, so only the last tag is refused.
    for (int i = 0; i < 1025; ++i) deep += "<a>";
    const struct {
        const char* kind;
        std::string text;
        std::string partLine; // what the parser prints
        std::string fileLine; // then the line naming the file
    } cases[] = {
        {"comment cut", "<a><!-- open", "XML Parse Error: Extected '-->' []\n", stopped},
        {"closing tag cut", "<a><b/></a", "XML Parse Error: Extected '>' []\n", stopped},
        {"start tag cut", "<a x='1' ", "XML Parse Error: Expected '>' []\n", stopped},
        {"value cut", "<a x=\"1", "XML Parse Error: No end quote []\n", stopped},
        {"unquoted value", "<a x=1/>", "XML Parse Error: Expected \" [1/>]\n", stopped},
        {"declaration cut", "<?xml", "XML Parse Error: Expected '>' []\n", stopped},
        {"wrong closing tag", "<a></b>", "XML: Invalid closing tag 'b'. Expected a\n", stopped},
        {"closing tag first", "</a>", "XML: Invalid closing tag 'a'. No element is open\n", stopped},
        {"nested too deep", deep,
         "XML Parse Error: Elements nested deeper than 1024 [" + deep.substr(1024 * 3 + 1, 32) + "]\n",
         stopped},
        {"ends inside an element", "<a><b>", "", "Error: Invalid XML file P: the text ends before </b>\n"},
        {"ends in a text", "<a>some text", "", "Error: Invalid XML file P: the text ends before </a>\n"},
        {"unknown declaration", "<a><!ELEMENT b ANY><b/></a>", "",
         "Error: Invalid XML file P: read only up to a \"<!\" declaration it cannot read\n"},
        {"complete", "<a><b/></a>", "", ""},
        {"rest after the root", "<a></a><b", "", ""},
        {"empty", "", "", ""},
        {"no element", "words", "", ""},
    };
    // One path serves all rows, each of which overwrites the file, so it is removed once after the
    // loop.
    const std::string path = tempPath("named.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        writeFile(path, c.text);
        // The same text is read in three ways: from the file, from memory with a file name, and
        // from memory without one. The first two must print the parser's line followed by the
        // file's, and the last one only the parser's.
        EXPECT_EQ(loadCaptured(path), c.partLine + c.fileLine);
        test::captureOutput();
        XMLDocument::parse(c.text.c_str(), path.c_str());
        std::string named = test::capturedOutput();
        // The complete inputs print nothing, and replace would throw if it were given npos as a
        // position, so it runs only when the path was found.
        if (const size_t at = named.find(path); at != std::string::npos) named.replace(at, path.size(), "P");
        EXPECT_EQ(named, c.partLine + c.fileLine);
        EXPECT_EQ(parseCaptured(c.text).second, c.partLine);
    }
    remove(path.c_str());
}

// Every XML file of the game cut in half is named by one line after the parser's own, and
// loads whole without one.
TEST(XMLFile, GameFilesCutInHalfAreNamed) {
    const std::string data = TEST_DATA_DIR "/../../data/";
    const char* const files[] = {"compositor.xml",    "gui.xml",
                                 "audio.xml",         "map.xml",
                                 "hero.xml",          "villager.xml",
                                 "crate.xml",         "Default.mat",
                                 "object.mat",        "grass.mat",
                                 "editor/editor.xml", "editor/layout.xml",
                                 "editor/assets.xml", "editor/compositor.xml"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const std::string text = readText(data + name);
        // A file that cannot be read would arrive here as an empty text, and an empty document
        // loads without a message.
        ASSERT_GT(text.size(), 20u);
        const std::string path = tempPath("cut.xml");
        writeFile(path, text);
        const std::string whole = loadCaptured(path);
        // Only errors are ruled out for the whole file; a warning, such as the one for a comment
        // outside the root, may be printed.
        EXPECT_EQ(whole.find("Error"), std::string::npos) << whole;
        writeFile(path, text.substr(0, text.size() / 2));
        XMLDocument doc;
        const std::string out = loadCaptured(path, &doc);
        // Removed before the checks, because a failed ASSERT leaves the function at once and would
        // leave the file behind.
        remove(path.c_str());
        EXPECT_TRUE(doc.isValid()); // the first half is kept
        // The parser's own line also contains "Error:", but it comes earlier. The search for a
        // second one starts behind the line that names the file, so it finds only something
        // printed too much.
        const size_t named = out.find("Error: Invalid XML file P: ");
        ASSERT_NE(named, std::string::npos) << out;
        EXPECT_EQ(out.find("Error:", named + 1), std::string::npos) << out;
        EXPECT_EQ(out.back(), '\n');
        // Only the parser's line comes before it, and then the file is said to stop there.
        const std::string before = out.substr(0, named);
        if (!before.empty()) {
            // rfind with position 0 can match only at the start of the string, so this asks
            // whether the output begins with one of the two messages.
            EXPECT_TRUE(before.rfind("XML Parse Error: ", 0) == 0 ||
                        before.rfind("XML: Invalid closing tag ", 0) == 0)
                << out;
            EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << out;
            EXPECT_EQ(out.substr(named), "Error: Invalid XML file P: read only up to the error above\n");
        } else {
            // The parser was silent, so the cut fell inside an element or a text, and the line has
            // to name the closing tag that is missing.
            EXPECT_EQ(out.rfind("Error: Invalid XML file P: the text ends before </", 0), 0u) << out;
        }
    }
}

// A byte-order mark before a file's text is read as nothing: the same tree, nothing printed.
TEST(XMLFile, AByteOrderMarkIsReadAsNothing) {
    const std::string path = tempPath("mark.xml");
    // The scene prints a warning and the short text prints nothing, so the outputs are compared
    // both with and without a message.
    for (const std::string& text : {std::string(sceneFile), std::string("<a x='1'>t</a>")}) {
        writeFile(path, text);
        XMLDocument plain, marked;
        const std::string plainOut = loadCaptured(path, &plain);
        // The three bytes are the UTF-8 form of U+FEFF. The file has the same path as the plain
        // one, so the messages could differ only through the mark.
        writeFile(path, "\xEF\xBB\xBF" + text);
        EXPECT_EQ(loadCaptured(path, &marked), plainOut);
        EXPECT_EQ(describe(marked), describe(plain));
        EXPECT_EQ(textOf(marked), textOf(plain));
    }
    remove(path.c_str());
}
