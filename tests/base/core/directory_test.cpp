/*
 * Creates real files, folders and links in a temporary folder and checks what Directory reports
 * about them. The listing holds "." and "..", puts folders before files, and orders names within
 * each group by bytes after folding letters to upper case. A scan happens at begin(), or at the
 * first contains() if none has run, and contains() then answers from that stored list. The fixture
 * gives each test its own folder and removes it afterwards; path normalisation needs no folder and
 * is tested without it.
 */
#include <base/directory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using base::Directory;

namespace {

class DirectoryTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/directory_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    // The stream is a temporary, closed at the end of the statement, so the file is on disk when
    // this returns.
    void file(const std::string& name) { std::ofstream(root / name) << "x"; }
    void folder(const std::string& name) { fs::create_directory(root / name); }

    // Names in listing order, folders marked with a trailing '/'.
    std::vector<std::string> listing() {
        Directory dir(root.c_str());
        std::vector<std::string> names;
        for (const Directory::Entry& e : dir) names.push_back(e.name + (e.folder ? "/" : ""));
        return names;
    }

    fs::path root;
};

} // namespace

TEST_F(DirectoryTest, FoldersFirstThenNamesWithoutRegardToCase) {
    file("b.txt");
    file("A");
    file("a.png");
    folder("Z");
    EXPECT_EQ(listing(), (std::vector<std::string>{"./", "../", "Z/", "A", "a.png", "b.txt"}));
}

TEST_F(DirectoryTest, CaseFoldsOnlyLettersAndComparesBytesUnsigned) {
    // Upper case sorts "_" (0x5F) after every letter; "\xC3" is above all of ASCII.
    for (const char* name : {"beta", "Alpha", "_under", "alpha2", "Gamma", "\xC3\xA9t\xC3\xA9", "Zeta"})
        file(name);
    folder("sub");
    folder("Bin");
    EXPECT_EQ(listing(), (std::vector<std::string>{"./", "../", "Bin/", "sub/", "Alpha", "alpha2", "beta",
                                                   "Gamma", "Zeta", "_under", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(DirectoryTest, NamesDifferingOnlyInCaseAreBothListed) {
    file("Readme");
    file("README");
    const auto names = listing();
    ASSERT_EQ(names.size(), 4u);
    // The two names are equal after folding, so either order is accepted.
    EXPECT_TRUE((names[2] == "Readme" && names[3] == "README") ||
                (names[2] == "README" && names[3] == "Readme"));
}

TEST_F(DirectoryTest, ExtensionOffsetsAndWholeNames) {
    const std::string longName = std::string(200, 'n') + ".txt";
    for (const std::string& name : {std::string("a.b"), std::string("abc"), std::string("x."),
                                    std::string(".hidden"), std::string("a.b.c"), longName}) {
        file(name);
    }
    // The offset is one past the first dot, or the length when there is no dot: "a.b.c" has its
    // first dot at 1 and gives 2, "abc" gives 3, and 200 letters before ".txt" give 201.
    const std::vector<std::pair<std::string, int>> expected = {
        {".", 1}, {"..", 1}, {".hidden", 1}, {"a.b", 2}, {"a.b.c", 2}, {"abc", 3}, {longName, 201}, {"x.", 2},
    };
    Directory dir(root.c_str());
    std::vector<std::pair<std::string, int>> got;
    for (const auto& e : dir) got.emplace_back(e.name, e.extension);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(dir.contains(longName.c_str())) << "long names are kept whole";
}

TEST_F(DirectoryTest, ContainsIsExactAndBeginRescans) {
    file("Data.xml");
    Directory dir(root.c_str());
    EXPECT_TRUE(dir.contains("Data.xml")); // scans on first use
    EXPECT_FALSE(dir.contains("data.xml"));
    EXPECT_FALSE(dir.contains("Data"));
    EXPECT_FALSE(dir.contains(nullptr));
    file("later.txt");
    EXPECT_FALSE(dir.contains("later.txt")) << "the list is kept until the next scan";
    size_t count = 0;
    for (auto it = dir.begin(); it != dir.end(); ++it) ++count;
    // The two files plus "." and "..".
    EXPECT_EQ(count, 4u);
    EXPECT_TRUE(dir.contains("later.txt"));
}

TEST_F(DirectoryTest, LinksCountAsWhatTheyPointAt) {
    folder("real");
    file("plain");
    fs::create_directory_symlink(root / "real", root / "linked");
    fs::create_symlink(root / "plain", root / "alias");
    // A link without a target cannot be a folder, so it is listed among the files.
    fs::create_symlink(root / "nowhere", root / "dangling");
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"./", "../", "linked/", "real/", "alias", "dangling", "plain"}));
}

TEST_F(DirectoryTest, AFolderThatCannotBeListedIsEmpty) {
    file("plain");
    for (const fs::path& path : {root / "missing", root / "plain"}) {
        Directory dir(path.c_str());
        EXPECT_EQ(dir.begin(), dir.end()) << path;
        // An existing folder would hold at least ".", so this tells a failed listing from an empty
        // folder.
        EXPECT_FALSE(dir.contains("."));
    }
}

TEST(Directory, PathIsNormalised) {
    EXPECT_STREQ(Directory("a\\b\\.\\c/").getPath(), "a/b/c/");
    EXPECT_STREQ(Directory("").getPath(), ".");
    EXPECT_STREQ(Directory(nullptr).getPath(), ".");
    const std::string deep = "/" + std::string(3000, 'd'); // beyond any fixed buffer
    EXPECT_EQ(std::string(Directory(deep.c_str()).getPath()), deep);
}
