/*
 * Tests the path functions, the File class and the whole-file readers against real files. Path
 * functions write into a caller's buffer and return the length of the result, or 0 when it does
 * not fit. File either opens a stream for reading and writing or, in DATA mode, loads the whole
 * file into memory and keeps no stream open. Opening for reading tries the search folders in order
 * before the working directory. Those folders are shared by all File objects, so the fixture
 * clears them after each test and also moves the process into a temporary folder and back.
 */
#include <base/file.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using base::File;

namespace {

// Capacity must not exceed the 256 bytes of the local buffer. The prefilled text shows up in the
// result if the function writes nothing, and the returned length is checked against the string.
std::string normalised(const char* path, int capacity = 256) {
    char out[256] = "unchanged";
    const int n = base::normalisePath(path, out, capacity);
    EXPECT_EQ(n, static_cast<int>(strlen(out))) << path;
    return out;
}

// A fresh folder as the working directory; the previous one and an empty search list
// are restored afterwards.
class FileTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/file_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The canonical form has symbolic links resolved, so comparisons with the reported working
        // directory hold even where /tmp is a link.
        root = fs::canonical(pattern);
        previous = fs::current_path();
        fs::current_path(root);
    }
    void TearDown() override {
        File::clearSearchPaths();
        // The process leaves the folder before it is deleted, so that later tests start from a
        // directory that exists.
        fs::current_path(previous);
        fs::remove_all(root);
    }
    static void put(const fs::path& path, const std::string& text) {
        // A bare file name has an empty parent path; the working directory stands in for it.
        fs::create_directories(path.parent_path().empty() ? "." : path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string wholeFile(const char* name) {
        File file;
        // Building the string from pointer and size keeps zero bytes, and the marker tells a
        // failed open from an empty file.
        return file.open(name, File::DATA) ? std::string(file.getData(), file.getSize()) : "<failed>";
    }

    fs::path root, previous;
};

} // namespace

TEST(Path, Normalise) {
    // A ".." removes the name before it and stays when there is none left: in "data/../../x" the
    // first one cancels "data" and the second remains, giving "../x". Three dots are an ordinary
    // name. A relative path that cancels out entirely becomes "." rather than an empty string.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"a\\b\\.\\c", "a/b/c"},
        {"a/b/../c", "a/c"},
        {"ab/../c", "c"},
        {"../../x", "../../x"},
        {"./a//b/.", "a/b"},
        {"/../a", "/../a"},
        {"", "."},
        {".", "."},
        {"./", "."},
        {"ab/..", "."},
        {"a/./b", "a/b"},
        {"//a///b/", "/a/b/"},
        {"/a/..", "/"},
        {"/a/b/..", "/a/"},
        {"data/../../x", "../x"},
        {"a/b/.../c", "a/b/.../c"},
        // Separators after "./" go with it: the path stays relative.
        {".//a", "a"},
        {"a/.//b", "a/b"},
        // The root stays the root.
        {"/.", "/"},
        {"//.", "/"},
        {"ab/..//.", "."},
    };
    for (const auto& c : cases) EXPECT_EQ(normalised(c.path), c.expected) << c.path;
}

TEST(Path, ResultsThatDoNotFitAreEmpty) {
    // The capacity counts the terminator, so "abc" needs 4. It limits the result and not the
    // input: "./a/b/../c" has ten characters but fits 4 as "a/c".
    const struct {
        const char* path;
        int capacity;
        const char* expected;
        int length;
    } cases[] = {
        {"abc", 4, "abc", 3}, {"abc", 3, "", 0}, {"./a/b/../c", 4, "a/c", 3}, {"", 1, "", 0}, {"", 2, ".", 1},
    };
    for (const auto& c : cases) {
        char out[16] = "unchanged";
        EXPECT_EQ(base::normalisePath(c.path, out, c.capacity), c.length) << c.path << " " << c.capacity;
        EXPECT_STREQ(out, c.expected) << c.path << " " << c.capacity;
    }
    char out[4] = "abc";
    EXPECT_EQ(base::normalisePath("a", out, 0), 0);
    EXPECT_STREQ(out, "abc"); // nothing may be written without room

    // Capacity 0 stands for 2048.
    const std::string longPath = "/" + std::string(3000, 'x');
    std::string big(4096, '\0');
    // The 3001 characters exceed the assumed 2048, so the call fails even though the buffer has
    // 4096 bytes.
    EXPECT_EQ(base::getAbsolutePath(longPath.c_str(), big.data(), 0), 0);
    EXPECT_EQ(big[0], '\0');
    EXPECT_EQ(base::getAbsolutePath(longPath.c_str(), big.data(), 4096), 3001);
}

// A drive letter or a leading separator of either kind makes a path count as not relative, even
// "c:x" with no separator after the colon.
TEST(Path, IsRelative) {
    const struct {
        const char* path;
        bool relative;
    } cases[] = {
        {"a/b", true},  {"", true},      {"./x", true},  {"/usr", false},
        {"\\x", false}, {"c:/x", false}, {"c:x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(base::isRelativePath(c.path), c.relative) << c.path;
}

TEST(Path, Relative) {
    // Both paths share a beginning made of whole folders, and each folder left over in the base
    // turns into one "../". For "/data/models/a.xml" from "/data/textures/big/" the shared part is
    // "/data/", the base has two folders left, and the result is "../../models/a.xml". A path that
    // is already relative is only normalised.
    const struct {
        const char* path;
        const char* base;
        const char* expected;
    } cases[] = {
        {"/a/b/c.txt", "/a/b/", "c.txt"},
        {"/a/b/c/d", "/a/x/", "../b/c/d"},
        {"/data/models/a.xml", "/data/textures/big/", "../../models/a.xml"},
        {"/x/y", "/", "x/y"},
        {"/a/b/", "/a/b/", "."},
        {"\\a\\b\\c", "/a/", "b/c"},
        {"xy/../z", "/anything/", "z"},
        // The common beginning ends at a separator, never inside a name.
        {"/a/mo.x", "/a/models/", "../mo.x"},
        {"/a/b", "/a/b/", "../b"},
        {"/a/bc/d", "/a/b", "bc/d"}, // a base without a final separator names a file
    };
    for (const auto& c : cases) {
        char out[256];
        const int n = base::getRelativePath(c.path, c.base, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.path << " from " << c.base;
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected))) << c.path << " from " << c.base;
    }
}

TEST_F(FileTest, PathsAgainstTheWorkingDirectory) {
    const std::string cwd = root.string();
    ASSERT_NE(base::getCurrentDirectory(), nullptr);
    EXPECT_EQ(std::string(base::getCurrentDirectory()), cwd);

    char out[2048];
    EXPECT_EQ(base::getAbsolutePath("x/../y", out), static_cast<int>(cwd.size() + 2));
    EXPECT_EQ(std::string(out), cwd + "/y");
    base::getAbsolutePath("/p/./q", out);
    EXPECT_STREQ(out, "/p/q");

    base::getRelativeToCurrent((cwd + "/data/a.png").c_str(), out);
    EXPECT_STREQ(out, "data/a.png");
    // The folder itself is given without a final separator, so it counts as a name in its parent.
    base::getRelativeToCurrent(cwd.c_str(), out);
    EXPECT_EQ(std::string(out), "../" + root.filename().string());
    base::getRelativeToCurrent((cwd + "x/y").c_str(), out); // a sibling that shares the name's start
    EXPECT_EQ(std::string(out), "../" + root.filename().string() + "x/y");
}

TEST_F(FileTest, SearchFoldersInOrderThenTheWorkingDirectory) {
    // Each file holds the name of its place, so the text read back tells which copy the lookup
    // chose.
    put("mods/x.xml", "mods");
    put("data/x.xml", "data");
    put("x.xml", "here");
    File::addSearchPath("mods");
    File::addSearchPath("data");

    EXPECT_EQ(wholeFile("x.xml"), "mods");
    File file;
    ASSERT_TRUE(file.open("x.xml", File::READ));
    EXPECT_STREQ(file.getPath(), "mods/x.xml");
    EXPECT_STREQ(file.getName(), "x.xml");

    fs::remove("mods/x.xml");
    fs::create_directory("mods/x.xml"); // a folder of that name is no match
    EXPECT_EQ(wholeFile("x.xml"), "data");
    fs::remove("data/x.xml");
    EXPECT_EQ(wholeFile("x.xml"), "here");
    ASSERT_TRUE(file.open("x.xml", File::READ));
    EXPECT_STREQ(file.getPath(), "x.xml");
    fs::remove("x.xml");
    EXPECT_EQ(wholeFile("x.xml"), "<failed>");

    std::string found;
    EXPECT_FALSE(File::findInSearchPaths("x.xml", found));
    File::clearSearchPaths();
    put("data/x.xml", "data");
    EXPECT_FALSE(File::findInSearchPaths("x.xml", found));
}

TEST_F(FileTest, WritingNeverUsesTheSearchFolders) {
    put("data/out.txt", "old");
    File::addSearchPath("data");
    {
        // The inner block closes the file before its contents are read back.
        File file;
        ASSERT_TRUE(file.open("out.txt", File::WRITE));
        EXPECT_STREQ(file.getPath(), "out.txt");
        EXPECT_EQ(file.write("new", 3), 3u);
    }
    EXPECT_EQ(contents("out.txt"), "new");
    EXPECT_EQ(contents("data/out.txt"), "old");
}

TEST_F(FileTest, ModesAllowTheirDirections) {
    {
        File file;
        ASSERT_TRUE(file.open("f.bin", File::WRITE));
        EXPECT_EQ(file.write("hello world", 11), 11u);
        char c;
        EXPECT_EQ(file.read(&c, 1), 0u); // no read bit
        EXPECT_EQ(file.tell(), 11);
    }
    {
        File file;
        ASSERT_TRUE(file.open("f.bin", File::READ));
        EXPECT_EQ(file.getSize(), 11u);
        EXPECT_EQ(file.write("x", 1), 0u); // no write bit
        EXPECT_EQ(file.getData(), nullptr);
        EXPECT_EQ(file.seek(6), 0);
        char buffer[16] = {};
        EXPECT_FALSE(file.eof());
        // Sixteen bytes are asked for, but from offset 6 only 5 of the 11 are left; after this
        // short read eof() turns true.
        EXPECT_EQ(file.read(buffer, sizeof buffer), 5u);
        EXPECT_STREQ(buffer, "world");
        EXPECT_TRUE(file.eof());
    }
    {
        File file;
        // Read-write mode keeps the 11 existing bytes, and the write at the end makes 12.
        ASSERT_TRUE(file.open("f.bin", File::READWRITE));
        EXPECT_EQ(file.seek(0, SEEK_END), 0);
        EXPECT_EQ(file.write("!", 1), 1u);
        EXPECT_EQ(file.seek(0), 0);
        char buffer[5] = {};
        EXPECT_EQ(file.read(buffer, 4), 4u);
        EXPECT_STREQ(buffer, "hell");
    }
    EXPECT_EQ(contents("f.bin"), "hello world!");
}

TEST_F(FileTest, FailedOpensReportFalseAndLeaveNoStream) {
    put("existing.txt", "x");
    fs::create_directory("folder");
    const struct {
        const char* name;
        int mode;
    } cases[] = {
        {"missing.txt", File::READ},    {"missing.txt", File::DATA}, {"missing.txt", File::READWRITE},
        {"no/such/dir/x", File::WRITE}, {"folder", File::READ},      {"folder", File::DATA},
        {"folder", File::WRITE},        {"folder", File::READWRITE}, {"", File::READ},
    };
    for (const auto& c : cases) {
        File file;
        EXPECT_FALSE(file.open(c.name, c.mode)) << c.name << " mode " << c.mode;
        char buffer[4];
        EXPECT_EQ(file.read(buffer, sizeof buffer), 0u);
        EXPECT_EQ(file.write("x", 1), 0u);
        // seek returns 0 on success, so 1 here reports that there is no stream to move.
        EXPECT_EQ(file.seek(0), 1);
        EXPECT_EQ(file.tell(), 0);
        EXPECT_TRUE(file.eof());
        EXPECT_EQ(file.getData(), nullptr);
    }
    EXPECT_FALSE(fs::exists("missing.txt")) << "read-write must not create the file";
    File nameless;
    EXPECT_FALSE(nameless.open(nullptr, File::READ));
    // A mode without a meaning opens nothing and succeeds.
    File other;
    // Success therefore does not prove that there is something to read.
    EXPECT_TRUE(other.open("existing.txt", 4));
    EXPECT_TRUE(other.eof());
    EXPECT_EQ(other.getData(), nullptr);
}

// Data mode reads regular files only: an endless device or a FIFO with no writer would
// otherwise grow without bound or block.
TEST_F(FileTest, DataModeRefusesDevicesAndFifos) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    // Reading /dev/null would end at once, yet it is refused too: the kind of file decides, not
    // whether its data ends.
    for (const char* name : {"/dev/zero", "/dev/null", "pipe"}) {
        File file;
        EXPECT_FALSE(file.open(name, File::DATA)) << name;
        EXPECT_EQ(file.getData(), nullptr) << name;
    }
}

TEST_F(FileTest, WholeFileIsTerminatedAndKeepsEveryByte) {
    put("empty.txt", "");
    File empty;
    ASSERT_TRUE(empty.open("empty.txt", File::DATA));
    // The pointer is non-null even for zero bytes, which sets an empty file apart from a failed
    // open.
    ASSERT_NE(empty.getData(), nullptr);
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_EQ(empty.getData()[0], '\0');
    EXPECT_TRUE(empty.eof()); // no stream is left open

    // The explicit length is needed because the literal contains a zero byte, at which the usual
    // constructor would stop.
    const std::string bytes("a\0b\r\nc", 6);
    put("bytes.bin", bytes);
    File file;
    ASSERT_TRUE(file.open("bytes.bin", File::DATA));
    EXPECT_EQ(std::string(file.getData(), file.getSize()), bytes);
    EXPECT_EQ(file.getData()[6], '\0');

    const std::string big(200000, 'z'); // more than one read step
    put("big.txt", big);
    EXPECT_EQ(wholeFile("big.txt"), big);
}

// A text's byte-order mark at its start is dropped; every other byte stays, and the reader
// of binary files keeps the mark.
TEST_F(FileTest, TextFilesDropAByteOrderMarkAtTheirStart) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* kind;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"mark and text", mark + "npc: Hi\n", "npc: Hi\n"},
        {"mark alone", mark, ""},
        {"mark before a line feed", mark + "\nx", "\nx"},
        {"two marks", mark + mark + "x", mark + "x"},
        {"mark later on", "x" + mark, "x" + mark},
        {"part of a mark", "\xEF\xBBx", "\xEF\xBBx"},
        {"two bytes of a mark", "\xEF\xBB", "\xEF\xBB"},
        {"no mark", "plain", "plain"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        put("t.txt", c.bytes);
        size_t size = 99;
        const std::unique_ptr<char[]> text = base::readTextFile("t.txt", &size);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text.get(), size), c.text);
        EXPECT_EQ(text[size], '\0');
        EXPECT_NE(base::readTextFile("t.txt"), nullptr); // the size is optional
        const std::unique_ptr<char[]> bytes = base::readFile("t.txt", &size);
        EXPECT_EQ(std::string(bytes.get(), size), c.bytes);
    }
    // Starts away from 0 so that the check below shows a failed read writes the size too.
    size_t size = 99;
    EXPECT_EQ(base::readTextFile("missing.txt", &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(FileTest, MovedFileTakesOverTheStream) {
    put("m.txt", "moved");
    File source;
    ASSERT_TRUE(source.open("m.txt", File::READ));
    File moved(std::move(source));
    char buffer[8] = {};
    // A moved-from file acts like one that holds no stream: reads give 0 bytes and eof() is true.
    EXPECT_EQ(source.read(buffer, 5), 0u);
    EXPECT_TRUE(source.eof());
    EXPECT_EQ(moved.read(buffer, 5), 5u);
    EXPECT_STREQ(buffer, "moved");

    File data;
    ASSERT_TRUE(data.open("m.txt", File::DATA));
    File movedData(std::move(data));
    EXPECT_STREQ(movedData.getData(), "moved");
    EXPECT_EQ(data.getData(), nullptr);
    // Opening again releases what the object held before.
    ASSERT_TRUE(movedData.open("m.txt", File::READ));
    EXPECT_EQ(movedData.getData(), nullptr);
}
