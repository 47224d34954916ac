// Every reader of files goes through the one file reader and the one search-path lookup, so
// a folder named like a file is refused the same way by each: as if the file were missing.

#include <base/ddsimage.h>
#include <base/file.h>
#include <base/image.h>
#include <base/ini.h>
#include <base/resourcemanager.h>
#include <base/resources.h>
#include <base/texture.h>
#include <base/xml.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "support/capture.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh tree with two sides: "real" for proper files and "folders" for
// directories that bear the same names. The constructor clears leftovers of an earlier run first.
struct Folders : testing::Test {
    // The process id keeps test processes that run at the same time out of each other's tree.
    fs::path root = fs::temp_directory_path() / ("readers_" + std::to_string(getpid()));
    Folders() {
        fs::remove_all(root);
        fs::create_directories(root / "real");
        fs::create_directories(root / "folders");
    }
    ~Folders() override {
        // The search paths belong to the File class and not to an object, so paths left here would
        // still be in force in the next test of this process.
        base::File::clearSearchPaths();
        fs::remove_all(root);
    }
    std::string real(const char* name) const { return (root / "real" / name).string(); }
    std::string folder(const char* name) const { return (root / "folders" / name).string(); }
};

// A reader of a path, and whether it read something.
struct Reader {
    // Serves as the file name under both sides of the tree and as the label in failure traces.
    const char* name;
    std::function<bool(const std::string& path)> reads;
};

// Each entry boils its loader's own sign of failure down to a bool: a null name, null data, the
// format NONE or a plain false. A new entry also needs a file of that name in writeReal, or the
// tests that expect a successful read fail.
const Reader readers[] = {
    {"file.xml",
     [](const std::string& p) { return base::XMLDocument::load(p.c_str()).getName() != nullptr; }},
    {"file.ini", [](const std::string& p) { return IniFile().load(p.c_str()); }},
    {"file.png", [](const std::string& p) { return base::Image::loadPNG(p.c_str()).getData() != nullptr; }},
    {"file.dds",
     [](const std::string& p) { return base::DDSImage::load(p.c_str()).getFormat() != base::Texture::NONE; }},
    {"file.txt", [](const std::string& p) { return base::readFile(p.c_str()) != nullptr; }},
    {"file.dat", [](const std::string& p) { return base::File().open(p.c_str(), base::File::DATA); }},
    {"file.bin", [](const std::string& p) { return base::File().open(p.c_str(), base::File::READ); }},
    {"file.glsl",
     [](const std::string& p) {
         // This manager has no paths added, so the path has to be found just as it is given.
         base::ResourceManagerBase manager;
         std::unique_ptr<char[]> text(base::ShaderLoader::readSource(p.c_str(), &manager));
         return text != nullptr;
     }},
    {"file.tga",
     [](const std::string& p) {
         base::ResourceManagerBase manager;
         char out[1024];
         return manager.findFile(p.c_str(), out, sizeof out);
     }},
};

// Writes one readable file for each entry of the readers table. An ASSERT that fails in here
// leaves this helper alone; the calling test runs on.
void writeReal(const Folders& f) {
    std::ofstream(f.real("file.xml")) << "<root/>";
    std::ofstream(f.real("file.ini")) << "[a]\nb=1\n";
    std::ofstream(f.real("file.txt")) << "text";
    std::ofstream(f.real("file.dat")) << "data";
    std::ofstream(f.real("file.bin")) << "bytes";
    std::ofstream(f.real("file.glsl")) << "void main() {}";
    std::ofstream(f.real("file.tga")) << "tga";
    const unsigned char rgba[4] = {1, 2, 3, 4};
    ASSERT_EQ(base::Image(1, 1, 4, rgba).savePNG(f.real("file.png").c_str()), 0);
    // Drops the last component of the data directory: "/a/tests/data" becomes "/a/tests", and the
    // sample image is looked up beneath that.
    const std::string data = TEST_DATA_DIR;
    const std::string seed = data.substr(0, data.rfind('/')) + "/fuzz/corpus/dds/rgb.dds";
    const base::DDSImage dds = base::DDSImage::load(seed.c_str());
    ASSERT_NE(dds.getFormat(), base::Texture::NONE);
    ASSERT_TRUE(dds.save(f.real("file.dds").c_str()));
}

} // namespace

TEST_F(Folders, AFolderNamedLikeAFileIsRefusedByEveryReader) {
    writeReal(*this);
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        fs::create_directories(folder(r.name));
        EXPECT_TRUE(r.reads(real(r.name))) << "the file itself reads";
        // Capture starts after the good read, so whatever that read prints stays out of the
        // comparison. Each capture is collected before the next one begins.
        test::captureOutput();
        EXPECT_FALSE(r.reads(folder(r.name)));
        const std::string folderOutput = test::capturedOutput();
        test::captureOutput();
        EXPECT_FALSE(r.reads((root / "missing" / r.name).string()));
        const std::string missingOutput = test::capturedOutput();
        // The two paths differ in their middle part, so a message that quoted the full path would
        // also fail here.
        EXPECT_EQ(folderOutput, missingOutput) << "a folder reads as a missing file";
    }
}

TEST_F(Folders, SearchPathsPassOverAFolderToTheFileBehindIt) {
    writeReal(*this);
    for (const Reader& r : readers) fs::create_directories(folder(r.name));
    const std::string folders = (root / "folders").string(), reals = (root / "real").string();

    // The side with the folders comes first in both lookups. A lookup that took any existing entry
    // would stop there and return the folder.
    base::File::addSearchPath(folders.c_str());
    base::File::addSearchPath(reals.c_str());
    base::ResourceManagerBase manager;
    manager.addPath(folders.c_str());
    manager.addPath(reals.c_str());
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        std::string found;
        ASSERT_TRUE(base::File::findInSearchPaths(r.name, found));
        EXPECT_EQ(found, real(r.name));
        char out[1024];
        ASSERT_TRUE(manager.findFile(r.name, out, sizeof out));
        EXPECT_EQ(std::string(out), real(r.name));
        base::File file;
        // Opened by its bare name, the file has to come through the search paths; getPath then
        // tells which candidate was taken.
        EXPECT_TRUE(file.open(r.name, base::File::DATA));
        EXPECT_EQ(std::string(file.getPath()), real(r.name));
    }
    std::unique_ptr<char[]> text(base::ShaderLoader::readSource("file.glsl", &manager));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "void main() {}");

    // Only folders: nothing found.
    base::ResourceManagerBase onlyFolders;
    // Every name exists under this path, but as a directory, so a lookup that tests for mere
    // existence would report success.
    onlyFolders.addPath(folders.c_str());
    char out[1024];
    for (const Reader& r : readers) EXPECT_FALSE(onlyFolders.findFile(r.name, out, sizeof out)) << r.name;
}

TEST(ReadFile, WholeFileWithATerminatorAndItsLength) {
    const std::string path = testing::TempDir() + "readfile_" + std::to_string(getpid());
    std::string content(100000, 'x');
    // A length found by searching for the terminator would come out as 5 instead of 100000.
    content[5] = '\0'; // binary content keeps its length
    std::ofstream(path, std::ios::binary) << content;
    size_t size = 1;
    const std::unique_ptr<char[]> data = base::readFile(path.c_str(), &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, content.size());
    EXPECT_EQ(std::string(data.get(), size), content);
    EXPECT_EQ(data[size], '\0');

    // Opening with trunc and dropping the stream at once leaves a file of zero bytes. Such a file
    // counts as read: the result is a buffer that holds just the terminator, not null.
    std::ofstream(path, std::ios::trunc);
    const std::unique_ptr<char[]> empty = base::readFile(path.c_str(), &size);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(empty[0], '\0');
    fs::remove(path);

    EXPECT_EQ(base::readFile(nullptr, &size), nullptr);
    EXPECT_EQ(base::readFile("", &size), nullptr);
    EXPECT_EQ(size, 0u);
    // The device can be opened and read, so the refusal has to come from a check of the file type.
    EXPECT_EQ(base::readFile("/dev/null"), nullptr) << "a device is no regular file";
    EXPECT_FALSE(base::isReadableFile("/dev/null"));
    EXPECT_FALSE(base::isReadableFile(testing::TempDir().c_str()));
}

// Each reader of text takes a UTF-8 byte-order mark at the file's start as nothing: the file
// reads as it does without one. The readers of binary files keep every byte.
TEST_F(Folders, TextReadersTakeAByteOrderMarkAsNothing) {
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        const char* kind;
        std::string text;
        std::function<std::string(const std::string& path)> read; // what the reader made of it
    } cases[] = {
        {"XML document", "<material name=\"m\"><pass/></material>",
         [](const std::string& p) {
             // The text is handed to the caller as a C allocation, hence the copy into a string
             // before free.
             char* text = base::XMLDocument::load(p.c_str()).toText();
             const std::string r = text;
             free(text);
             return r;
         }},
        {"INI document", "[video]\nwidth = 640\n",
         [](const std::string& p) {
             IniFile ini;
             // The section header is the first thing in the file, so a mark left in front of it
             // would get in the way of finding the section.
             return ini.load(p.c_str()) ? std::to_string(ini.getSection("video").getValue("width").toInt())
                                        : std::string("<failed>");
         }},
        {"shader source", "#version 110\nvoid main() {}\n",
         [this](const std::string& p) {
             base::ResourceManagerBase manager;
             // The reader below passes on the bare file name, which is found through this path.
             manager.addPath((root / "real").c_str());
             std::unique_ptr<char[]> text(
                 base::ShaderLoader::readSource(fs::path(p).filename().c_str(), &manager));
             return text ? std::string(text.get()) : std::string("<failed>");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string path = real("text");
        std::ofstream(path, std::ios::binary) << c.text;
        // One capture spans both reads, so neither the plain nor the marked file may cause a
        // message.
        test::captureOutput();
        const std::string plain = c.read(path);
        // Opening the stream again empties the file, so the marked text replaces the plain one
        // under the same path.
        std::ofstream(path, std::ios::binary) << mark + c.text;
        const std::string marked = c.read(path);
        EXPECT_EQ(test::capturedOutput(), "");
        // Without this check two failed reads would compare equal and pass.
        EXPECT_NE(plain, "<failed>");
        EXPECT_EQ(marked, plain);
    }
    const std::string path = real("binary");
    std::ofstream(path, std::ios::binary) << mark + "data";
    size_t size = 0;
    const std::unique_ptr<char[]> bytes = base::readFile(path.c_str(), &size);
    EXPECT_EQ(std::string(bytes.get(), size), mark + "data");
    base::File file;
    ASSERT_TRUE(file.open(path.c_str(), base::File::DATA));
    // Three bytes of mark and four of data: all seven have to come back.
    EXPECT_EQ(std::string(file.getData(), file.getSize()), mark + "data");
}
