/*
 * Checks how ini text becomes an IniFile document, how its sections and values behave in memory,
 * and what a write puts on disk. Parse tests run text through parseQuietly, which pairs the
 * document with the messages printed, and dump flattens that document into one string to compare.
 * File tests use IniFileTest, whose temporary folder lasts for one test, and either compare the
 * exact bytes written or load the file again. Messages are part of the expected result, so
 * changing their wording, number or order in the parser or writer breaks tests here.
 */
#include <base/ini.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/capture.h"

namespace fs = std::filesystem;
using Value = IniFile::Value;

namespace {

// Sections by name, each with its entries in order: "key=text", or "|text" for a raw line.
std::string dump(const IniFile& ini) {
    // Collected first and sorted below, because the map's order is not alphabetical and expected
    // strings must not depend on it. Entries inside a section keep their own order, which the
    // tests do check.
    std::vector<std::string> sections;
    for (const auto& node : ini.getSections()) {
        std::string s = "[" + std::string(node.value->getName()) + "]";
        for (const auto& e : *node.value) {
            // toText also renders numbers, so a document built in memory and one read from a file
            // can give the same dump. It returns null for a value without text, hence the marker
            // below.
            const char* text = e.value.toText();
            s += e.key ? " " + std::string(e.key) + "=" : std::string(" |");
            s += text ? text : "<null>";
        }
        sections.push_back(s);
    }
    std::sort(sections.begin(), sections.end());
    std::string out;
    for (const auto& s : sections) out += s + "\n";
    return out;
}

IniFile parseQuietly(const std::string& text, std::string* messages = nullptr) {
    // Capturing starts before the parse and is read straight after it, so the text holds only what
    // the parser printed. The parser gets a C string, so text with an embedded zero byte would end
    // there.
    test::captureOutput();
    IniFile ini = IniFile::parse(text.c_str());
    const std::string out = test::capturedOutput();
    if (messages) *messages = out;
    return ini;
}

// Each test gets a fresh folder, so equal file names in different tests cannot meet.
class IniFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/ini_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    std::string path(const char* name) const { return (root / name).string(); }
    static std::string contents(const std::string& path) {
        // Binary mode and raw stream iterators keep line ends and blanks, so comparisons see the
        // file byte for byte.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
};

// Matched in full with the line end, so joining two of them in an expected string means exactly
// two reports in that order.
const char* const noSection = "Expected ']' for ini section\n";
const char* const badName = "Invalid ini section name\n";
const char* const noKey = "INI Warning: found '=' with no name\n";

} // namespace

TEST(IniParse, Table) {
    // Far longer than usual names, keys and values: the row using them fails if the parser cuts
    // any of them to a fixed size.
    const std::string longName(300, 'S');
    const std::string longKey(500, 'k');
    const std::string longValue(5000, 'v');
    // Rules the rows fix: a section name is trimmed, ends at the first ']' and needs two
    // characters, so "[ a ]" is refused and "[ab]] " style leftovers are ignored. The first '='
    // splits a line, so "k = a = b" gives key k and value "a = b". An empty value or a
    // one-character raw line vanishes without a message, and so does anything before the first
    // section. Raw lines keep trailing blanks but lose the carriage return.
    const struct {
        std::string text;
        std::string expected;
        std::string messages;
    } cases[] = {
        {"[video]\nwidth = 1280 ; comment\n", "[video] width=1280\n", ""},
        {"[ a ]\n[ ab ]\n", "[ab]\n", badName},
        {"[]\n[s]]\n[ab]]\n[a b] rest\n", "[a b]\n[ab]\n", std::string(badName) + badName},
        {"[ss]\n= 5\n  == 5\n", "[ss]\n", std::string(noKey) + noKey},
        {"[ss]\nkey =\nkey2 = ;c\nkey3 =   \t\n", "[ss]\n", ""},
        {"[ab\nk = v\n[cd", "", std::string(noSection) + noSection},
        {"# top\n; other\n[ss]\n  # indented\nk = v # tail\n", "[ss] k=v\n", ""},
        {"[ss]\nhello world\nx\n  raw with blanks \t;c\n", "[ss] |hello world |raw with blanks \t\n", ""},
        {"before = 1\nraw before\n[ss]\nk = v\n", "[ss] k=v\n", ""},
        {"[ss]\na = 1\n[tt]\nb = 2\n[ss]\nc = 3\n", "[ss] a=1 c=3\n[tt] b=2\n", ""},
        {"[ab]\n[c]\nk = v\n", "[ab] k=v\n", badName}, // the previous section goes on
        {"[ss]\r\nk = v\r\nraw\r\n", "[ss] k=v |raw\n", ""},
        {"[ss]\nk = v", "[ss] k=v\n", ""},
        {"\t[ss]\n \tk \t= \tv  v \t\n", "[ss] k=v  v\n", ""},
        {"[ss]\nk = a = b\nk2== c\n", "[ss] k=a = b k2== c\n", ""},
        {"[" + longName + "]\n" + longKey + " = " + longValue + "\n",
         "[" + longName + "] " + longKey + "=" + longValue + "\n", ""},
        {"", "", ""},
        {"[ss]\n[", "[ss]\n", noSection},
    };
    // The input text is the failure label, since the rows have no names.
    for (const auto& c : cases) {
        std::string messages;
        const IniFile ini = parseQuietly(c.text, &messages);
        EXPECT_EQ(dump(ini), c.expected) << c.text;
        EXPECT_EQ(messages, c.messages) << c.text;
    }
}

TEST(IniParse, RepeatedKeysKeepEveryLineAndLookupSeesTheLast) {
    const IniFile ini = parseQuietly("[ss]\nk = 1\nother = x\nk = 2\n");
    const IniFile::Section& s = ini.getSection("ss");
    // Lookup gives 2 although the entry with 1 is still stored. Code that needs every entry of a
    // repeated key has to iterate.
    EXPECT_STREQ(s.get("k").getText(), "2");
    EXPECT_EQ(dump(ini), "[ss] k=1 other=x k=2\n");
}

TEST(IniParse, ValuesOfTheVideoSection) {
    const IniFile ini = parseQuietly("[video]\nwidth = 1280 ; comment\n");
    ASSERT_TRUE(ini.hasSection("video"));
    const Value& width = ini.getSection("video").get("width");
    EXPECT_EQ(width.getType(), Value::TEXT);
    EXPECT_EQ(width.toInt(), 1280);
    // Text counts as true only for certain words, so 1280 is false here although the number is not
    // zero.
    EXPECT_FALSE(width.toBool());
}

TEST(IniDocument, MissingThingsGiveSharedEmptyObjects) {
    IniFile ini;
    EXPECT_FALSE(ini.hasSection("x"));
    // A failed lookup returns a reference to an empty section, not null, so calls can be chained.
    // The price is that only hasSection tells a missing section from an empty one.
    const IniFile::Section& missing = ini.getSection("x");
    EXPECT_STREQ(missing.getName(), "");
    EXPECT_EQ(missing.size(), 0u);
    // Equal addresses show that a missing name and a null name give the same shared object.
    EXPECT_EQ(&missing, &ini.getSection(nullptr));
    const Value& none = missing.get("k");
    EXPECT_EQ(none.getType(), Value::TEXT);
    EXPECT_EQ(none.getText(), nullptr);
    EXPECT_EQ(none.toInt(), 0);
    EXPECT_FALSE(ini.hasSection("x")) << "looking up must not create";

    IniFile::Section& s = ini.addSection("s");
    // Both creating calls return the section already there when the name exists, so repeating them
    // neither duplicates nor clears it.
    EXPECT_EQ(&s, &ini.createSection("s"));
    EXPECT_EQ(&s, &ini.getSection("s"));
}

// Five entries result: a once, b twice, c once and d once.
TEST(IniDocument, SetReplacesSetValueAppendsGetOrAddCreates) {
    IniFile::Section s("s");
    s.set("a", 1);
    s.set("a", 2);
    s.setValue("b", "first");
    s.setValue("b", "second");
    s.getOrAdd("c") = Value(3u);
    s.getOrAdd("c") = Value(4u);
    // An entry made this way and never assigned has a key but no text. It still counts for size
    // and has.
    Value& empty = s.getOrAdd("d");
    EXPECT_EQ(empty.getText(), nullptr);
    EXPECT_EQ(s.size(), 5u);
    EXPECT_EQ(s.get("a").toInt(), 2);
    // After two setValue calls lookup finds the first entry, while after parsing repeated keys it
    // finds the last. Callers must not rely on one rule for both.
    EXPECT_STREQ(s.get("b").getText(), "first");
    EXPECT_EQ(s.get("c").toUnsigned(), 4u);
    EXPECT_TRUE(s.has("d"));
    EXPECT_FALSE(s.has("e"));
    EXPECT_FALSE(s.has(nullptr));
    std::vector<std::string> keys;
    for (const auto& e : s) keys.emplace_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "b", "c", "d"}));
}

TEST(IniDocument, CopiesOwnTheirSections) {
    IniFile original;
    original.addSection("s").set("k", "one");
    {
        // The inner scope destroys both copies before the original is read again, so a section
        // shared between them would show up as damage afterwards.
        IniFile copy(original);
        copy.addSection("s").set("k", "two");
        copy.addSection("t");
        EXPECT_STREQ(original.getSection("s").get("k").getText(), "one");
        EXPECT_FALSE(original.hasSection("t"));

        IniFile assigned;
        assigned.addSection("old");
        // Assignment replaces the whole document and does not merge: "old" must be gone.
        assigned = copy;
        EXPECT_FALSE(assigned.hasSection("old"));
        EXPECT_STREQ(assigned.getSection("s").get("k").getText(), "two");
        // Self-assignment must keep the contents; freeing the old sections before copying would
        // lose them.
        assigned = assigned;
        EXPECT_TRUE(assigned.hasSection("t"));
    } // the copies are destroyed first: nothing of the original may go with them
    EXPECT_STREQ(original.getSection("s").get("k").getText(), "one");

    // A copied section's entries point at its own keys.
    IniFile::Section* section = new IniFile::Section(original.getSection("s"));
    // Starts with another name to show that assignment takes over the name as well as the entries.
    IniFile::Section other("o");
    other = *section;
    // The source goes away before the copy is read, so a key pointer still aimed at the source's
    // storage would now dangle.
    delete section;
    EXPECT_STREQ(other.begin()->key, "k");
    EXPECT_STREQ(other.getName(), "s");

    IniFile moved(std::move(original));
    EXPECT_TRUE(moved.hasSection("s"));
    // Reading the moved-from document is intended: it has to stay usable and no longer hold the
    // section.
    EXPECT_FALSE(original.hasSection("s"));
}

TEST(IniValue, Conversions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Conversion goes by the stored type. Text is true only as "1", "true" or "yes" in lower case,
    // while a number is true unless it is zero, NaN included. Fractions are cut toward zero, so
    // -2.7 gives -2, and as unsigned 4294967294. An unsigned value too big for int wraps:
    // 4000000000 - 4294967296 = -294967296. NaN gives 0 for both integer types.
    const struct {
        Value value;
        const char* text;
        float asFloat;
        int asInt;
        unsigned asUnsigned;
        bool asBool;
    } cases[] = {
        {Value("1280"), "1280", 1280.0f, 1280, 1280u, false},
        {Value("2.75"), "2.75", 2.75f, 2, 2u, false},
        {Value("-1"), "-1", -1.0f, -1, 4294967295u, false},
        {Value("4294967295"), "4294967295", 4294967295.0f, -1, 4294967295u, false},
        {Value("99999999999999999999"), "99999999999999999999", 1e20f, -1, 4294967295u, false},
        {Value("1"), "1", 1.0f, 1, 1u, true},
        {Value("true"), "true", 0.0f, 0, 0u, true},
        {Value("yes"), "yes", 0.0f, 0, 0u, true},
        {Value("True"), "True", 0.0f, 0, 0u, false},
        {Value("YES"), "YES", 0.0f, 0, 0u, false},
        {Value(""), "", 0.0f, 0, 0u, false},
        {Value(), nullptr, 0.0f, 0, 0u, false},
        {Value::borrowed("42"), "42", 42.0f, 42, 42u, false},
        {Value::borrowed(nullptr), nullptr, 0.0f, 0, 0u, false},
        {Value(2.5f), "2.500000", 2.5f, 2, 2u, true},
        {Value(-2.7f), "-2.700000", -2.7f, -2, 4294967294u, true},
        {Value(0.0f), "0.000000", 0.0f, 0, 0u, false},
        {Value(123456.5f), "123456.500000", 123456.5f, 123456, 123456u, true},
        {Value(-3e38f), "-300000000549775575777803994281145270272.000000", -3e38f, INT32_MIN, 0u, true},
        {Value(nan), "nan", nan, 0, 0u, true},
        {Value(true), "true", 1.0f, 1, 1u, true},
        {Value(false), "false", 0.0f, 0, 0u, false},
        {Value(-5), "-5", -5.0f, -5, 4294967291u, true},
        {Value(0), "0", 0.0f, 0, 0u, false},
        {Value(4000000000u), "4000000000", 4e9f, -294967296, 4000000000u, true},
    };
    for (const auto& c : cases) {
        // Building a std::string from a null pointer is undefined, so rows without text need a
        // substitute label.
        const std::string name = c.text ? c.text : "<null>";
        const char* text = c.value.toText();
        if (c.text) {
            EXPECT_STREQ(text, c.text) << name;
        } else {
            EXPECT_EQ(text, nullptr) << name;
        }
        // NaN never equals itself, so it needs its own check.
        if (std::isnan(c.asFloat)) {
            EXPECT_TRUE(std::isnan(c.value.toFloat())) << name;
        } else {
            EXPECT_FLOAT_EQ(c.value.toFloat(), c.asFloat) << name;
            EXPECT_EQ(c.value.toDouble(), static_cast<double>(c.value.toFloat())) << name;
        }
        EXPECT_EQ(c.value.toInt(), c.asInt) << name;
        EXPECT_EQ(c.value.toUnsigned(), c.asUnsigned) << name;
        EXPECT_EQ(c.value.toBool(), c.asBool) << name;
    }
}

TEST(IniValue, TextOnlyForTextTypesAndSetTypeDropsIt) {
    EXPECT_STREQ(Value("t").getText(), "t");
    Value number(7);
    // getText stays null for a number both before and after toText has rendered it.
    EXPECT_EQ(number.getText(), nullptr);
    EXPECT_STREQ(number.toText(), "7");
    EXPECT_EQ(number.getText(), nullptr) << "the cache is not the value's text";

    Value text("owned");
    // Setting the type clears the text even when the type is already TEXT.
    text.setType(Value::TEXT);
    EXPECT_EQ(text.getText(), nullptr);
    Value copy(Value("kept"));
    Value other = copy;
    // Clearing one copy must leave the other's text alone, whatever storage the two might have in
    // common.
    copy.setType(Value::TEXT);
    EXPECT_STREQ(other.getText(), "kept");
}

TEST_F(IniFileTest, WritesEveryTypeInItsFormat) {
    IniFile ini;
    IniFile::Section& s = ini.addSection("s");
    s.set("f", 0.5f);
    s.set("b", true);
    s.set("i", -3);
    s.set("u", 4000000000u);
    s.set("t", "some text");
    s.set("r", Value::borrowed("borrowed"));
    // A null key marks a raw line, written alone without " = ".
    s.setValue(nullptr, "a raw line");
    // Files get floats with six significant digits, so this one is rounded to 1.23457e+08. toText
    // uses another format: 0.5 is "0.5" in the file but "0.500000" there.
    s.set("big", 123456789.0f);
    ASSERT_TRUE(ini.write(path("out.ini").c_str()));
    EXPECT_EQ(contents(path("out.ini")), "[s]\nf = 0.5\nb = true\ni = -3\nu = 4000000000\nt = some text\n"
                                         "r = borrowed\na raw line\nbig = 1.23457e+08\n\n");
}

TEST_F(IniFileTest, WriteOfTheFloatAndBoolExample) {
    IniFile ini;
    ini.addSection("s").set("f", 0.5f);
    // The second addSection finds the same section, so one header is written with both keys under
    // it.
    ini.addSection("s").set("b", true);
    ASSERT_TRUE(ini.write(path("s.ini").c_str()));
    EXPECT_EQ(contents(path("s.ini")), "[s]\nf = 0.5\nb = true\n\n");
}

// What the format cannot express is refused, with one line, before the file is touched;
// everything it can express reads back as it was written.
TEST_F(IniFileTest, WriteRefusesWhatDoesNotReadBack) {
    // Each row has one fault that reading would turn into something else. "a;b" would lose its
    // tail as a comment, "#ff0000" would leave no value, a key "[ab]" would open a section, and
    // "1\ninjected = 2" would add an entry. Line ends inside names are shown escaped, so each
    // message stays on one line.
    const struct {
        const char* section;
        const char* key; // null for a raw line
        const char* value;
        const char* message;
    } refused[] = {
        {"s", "k", "a;b", "Error: Cannot write ini value of 'k' in section 's': the value holds ';'\n"},
        {"s", "k", "#ff0000", "Error: Cannot write ini value of 'k' in section 's': the value holds '#'\n"},
        {"s", "k", "", "Error: Cannot write ini value of 'k' in section 's': the value is empty\n"},
        {"s", "k", " padded",
         "Error: Cannot write ini value of 'k' in section 's': the value begins or ends with a blank\n"},
        {"s", "k", "1\ninjected = 2",
         "Error: Cannot write ini value of 'k' in section 's': the value holds a line end\n"},
        {"s", "k", "1\r",
         "Error: Cannot write ini value of 'k' in section 's': the value holds a line end\n"},
        {"s", "a=b", "1", "Error: Cannot write ini key 'a=b' in section 's': the key holds '='\n"},
        {"s", "", "1", "Error: Cannot write ini key '' in section 's': the key is empty\n"},
        {"s", "[ab]", "1", "Error: Cannot write ini key '[ab]' in section 's': the key begins with '['\n"},
        {"s", ";k", "1", "Error: Cannot write ini key ';k' in section 's': the key holds ';'\n"},
        {"s", "k ", "1",
         "Error: Cannot write ini key 'k ' in section 's': the key begins or ends with a blank\n"},
        {"s", "k\nx", "1", "Error: Cannot write ini key 'k\\nx' in section 's': the key holds a line end\n"},
        {"", "k", "1", "Error: Cannot write ini section '': the name is empty\n"},
        {"a]b", "k", "1", "Error: Cannot write ini section 'a]b': the name holds ']'\n"},
        {" ab", "k", "1", "Error: Cannot write ini section ' ab': the name begins or ends with a blank\n"},
        {"s\n[t", "k", "1", "Error: Cannot write ini section 's\\n[t': the name holds a line end\n"},
        {"s", nullptr, "x",
         "Error: Cannot write ini line 'x' in section 's': the line is shorter than two characters\n"},
        {"s", nullptr, "k = v", "Error: Cannot write ini line 'k = v' in section 's': the line holds '='\n"},
        {"s", nullptr, "[tt]",
         "Error: Cannot write ini line '[tt]' in section 's': the line begins with '['\n"},
    };
    for (const auto& c : refused) {
        IniFile ini;
        // A valid section beside the bad one shows that a single fault refuses the whole document,
        // with no partial file.
        ini.addSection("fine").set("k", "v");
        IniFile::Section& s = ini.addSection(c.section);
        if (c.key)
            s.set(c.key, c.value);
        else
            s.setValue(nullptr, c.value);
        // Old content is planted so that opening the file for writing before the checks would show
        // as a lost "old".
        std::ofstream(path("kept.ini")) << "old";
        test::captureOutput();
        EXPECT_FALSE(ini.write(path("kept.ini").c_str())) << c.message;
        EXPECT_EQ(test::capturedOutput(), c.message);
        EXPECT_EQ(contents(path("kept.ini")), "old") << c.message;
    }
    // Two forms of a missing value, a fresh getOrAdd entry and a borrowed null, are both refused
    // as empty. The check searches for the phrase and so does not depend on which section is
    // reported first.
    IniFile unset;
    unset.addSection("s").getOrAdd("k");
    unset.addSection("t").set("k", Value::borrowed(nullptr));
    test::captureOutput();
    EXPECT_FALSE(unset.write(path("unset.ini").c_str()));
    EXPECT_NE(test::capturedOutput().find("the value is empty"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("unset.ini")));

    IniFile ini;
    // Odd but allowed: a section name is read up to ']', so '[', '#' and ';' may stand in it. A
    // key may hold ']' and a value may hold '=', brackets and quotes.
    IniFile::Section& s = ini.addSection("[odd #name;");
    s.set("k", "a = b [c] 'quoted' \"too\"");
    s.set("path]x", "/x/y.z");
    s.set("n", -2);
    s.setValue(nullptr, "raw line with trailing blanks  ");
    ASSERT_TRUE(ini.write(path("round.ini").c_str()));
    IniFile loaded;
    test::captureOutput();
    ASSERT_TRUE(loaded.load(path("round.ini").c_str()));
    EXPECT_EQ(test::capturedOutput(), "");
    // Dumps compare text, not types: -2 is stored as an int but comes back as text. A float such
    // as 0.5 would differ here, because toText and the file format it differently.
    EXPECT_EQ(dump(loaded), dump(ini));
}

// Each new section or key costs a probe, not a pass over the whole table (that check runs
// only in builds with ENGINE_HASHMAP_CHECKS).
TEST(IniParse, ManySectionsParseQuickly) {
    // The table's own checks make each insertion dearer, so such builds use fewer sections and
    // skip the time limit below.
    const int n = base::hashMapChecks ? 2000 : 20000;
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "[section" + std::to_string(i) + "]\nkey = " + std::to_string(i) + "\n";
    // The clock starts after the text is built, so only parsing is measured.
    const auto start = std::chrono::steady_clock::now();
    const IniFile ini = IniFile::parse(text.c_str());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(ini.getSections().size(), static_cast<uint32_t>(n));
    // Looking up the last section, with value 19999 in the larger run, shows that the input was
    // read to its end.
    EXPECT_EQ(ini.getSection(("section" + std::to_string(n - 1)).c_str()).get("key").toInt(), n - 1);
    if (!base::hashMapChecks) {
        EXPECT_LT(took.count(), 1.0) << n << " sections";
    }
}

TEST_F(IniFileTest, WriteFailsWhereNoFileCanBeMade) {
    IniFile ini;
    ini.addSection("s");
    // Three ways to fail: a missing parent folder, a path that is itself a folder, and a null
    // path. Each must return false.
    EXPECT_FALSE(ini.write(path("no/such/folder.ini").c_str()));
    EXPECT_FALSE(ini.write(root.c_str()));
    EXPECT_FALSE(ini.write(nullptr));
}

TEST_F(IniFileTest, LoadReplacesTheDocumentAndMissingFilesGiveAnEmptyOne) {
    IniFile ini;
    ini.addSection("stale");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it. The last line has no line end on purpose.
    std::ofstream(path("a.ini")) << "[video]\r\nwidth = 1280\r\n[audio]\nvolume = 0.5";
    EXPECT_TRUE(ini.load(path("a.ini").c_str()));
    EXPECT_EQ(dump(ini), "[audio] volume=0.5\n[video] width=1280\n");

    test::captureOutput();
    // A missing file returns false without any message and still empties the document, so old
    // settings do not survive a failed load.
    EXPECT_FALSE(ini.load(path("missing.ini").c_str()));
    EXPECT_EQ(test::capturedOutput(), "");
    EXPECT_EQ(dump(ini), "");
    // Filled again first; otherwise the empty dump after the folder case would prove nothing.
    ini.addSection("s");
    EXPECT_FALSE(ini.load(root.c_str())); // a folder
    EXPECT_EQ(dump(ini), "");
}

// A byte-order mark before the first section is read as nothing.
TEST_F(IniFileTest, AByteOrderMarkIsReadAsNothing) {
    IniFile ini;
    // The escape "\xBF" ends before '[' because that is not a hex digit. A letter from a to f
    // there would be taken into the escape.
    std::ofstream(path("m.ini")) << "\xEF\xBB\xBF[video]\nwidth = 1280\n";
    test::captureOutput();
    EXPECT_TRUE(ini.load(path("m.ini").c_str()));
    EXPECT_EQ(test::capturedOutput(), "");
    EXPECT_EQ(dump(ini), "[video] width=1280\n");
}

// Several bindings of one action are saved as entries with one key; writing and reading
// the file back must keep every one of them, in order.
TEST_F(IniFileTest, RepeatedKeysSurviveAWriteAndLoad) {
    IniFile saved;
    IniFile::Section& input = saved.addSection("input");
    const std::vector<std::pair<std::string, unsigned>> bindings = {
        {"forward", 23}, {"forward", 84}, {"use", 117},  {"use", 24},
        {"use", 75},     {"look", 256},   {"pad", 1539},
    };
    // setValue appends, while set would replace and leave only one entry for "use" instead of 117,
    // 24 and 75.
    for (const auto& [name, word] : bindings) input.setValue(name.c_str(), word);
    ASSERT_TRUE(saved.write(path("bindings.ini").c_str()));

    IniFile loaded;
    ASSERT_TRUE(loaded.load(path("bindings.ini").c_str()));
    std::vector<std::pair<std::string, unsigned>> read;
    // Iterates because get returns a single entry per key. Raw lines have a null key and are
    // skipped, as a string cannot be made from one.
    for (const auto& e : loaded.getSection("input")) {
        if (e.key) read.emplace_back(e.key, e.value.toUnsigned());
    }
    EXPECT_EQ(read, bindings);
}

TEST_F(IniFileTest, SectionsAreWrittenInTheMapsOrder) {
    IniFile ini;
    for (const char* name : {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"}) {
        ini.addSection(name).set("k", name);
    }
    ASSERT_TRUE(ini.write(path("order.ini").c_str()));
    std::string expected;
    // The expected text follows the same map's iteration, so the test holds for any hash order and
    // checks only that write uses that order.
    for (const auto& node : ini.getSections()) {
        expected += "[" + std::string(node.key) + "]\nk = " + node.key + "\n\n";
    }
    EXPECT_EQ(contents(path("order.ini")), expected);
}
