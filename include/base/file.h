#pragma once

// Path texts and files.
//
// Paths use '/' as separator; '\' is accepted on input and turned into '/'. The path
// functions write into a caller's buffer of the given capacity (including the
// terminator) and return the length written, or 0 when the result does not fit (the
// buffer then holds an empty text) or cannot be formed.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace base {

// Removes repeated separators, "." steps and "dir/.." pairs; an empty result is ".".
int normalisePath(const char* path, char* out, int capacity);
// True unless the path begins with a separator or a drive ("c:").
bool isRelativePath(const char* path);
// The working directory (in a process-wide buffer), or null when it cannot be read.
const char* getCurrentDirectory();
// A relative path is taken from the working directory. A capacity <= 0 means 2048.
int getAbsolutePath(const char* path, char* out, int capacity = 0);
// The path as seen from the folder of base: its text up to the last separator (a folder
// ends with one). A relative path is only normalised. A capacity <= 0 means 2048.
int getRelativePath(const char* path, const char* base, char* out, int capacity = 0);
// getRelativePath against the working directory.
int getRelativeToCurrent(const char* path, char* out, int capacity = 0);

// The one reader of whole files: the regular file at path with a 0 after its last byte, its
// length in size. Null for a null path, a missing file, a folder or anything else that is no
// regular file, and a read error.
std::unique_ptr<char[]> readFile(const char* path, size_t* size = nullptr);
// Whether path names a regular file that opens for reading.
bool isReadableFile(const char* path);
// readFile for a text: a UTF-8 byte-order mark at its start is dropped (it holds no line
// feed, so line numbers stay those of the file). Binary files are read with readFile.
std::unique_ptr<char[]> readTextFile(const char* path, size_t* size = nullptr);

// Folders searched in order for a file name.
class SearchPath {
public:
    // Appends a copy; null and empty folders are ignored.
    void add(const char* folder);
    void clear() { m_folders.clear(); }
    bool empty() const { return m_folders.empty(); }
    size_t size() const { return m_folders.size(); }
    const char* operator[](size_t i) const { return m_folders[i].c_str(); }
    const std::vector<std::string>& getFolders() const { return m_folders; }

    // The first "folder/name" that is a readable regular file, or without folders the name
    // itself if it is one. Candidates longer than maxLength are never tried.
    bool find(const char* name, std::string& out, size_t maxLength = static_cast<size_t>(-1)) const;

private:
    std::vector<std::string> m_folders;
};

// A stream over the C standard I/O. Names are looked up in the process-wide list of
// search folders (except for writing); without folders they are opened as given.
class File {
public:
    // Bit 1 allows reading, bit 2 writing; DATA reads the whole file into memory.
    enum Mode { READ = 1, WRITE = 2, READWRITE = 3, DATA = 8 };

    File() = default;
    File(File&& o) noexcept;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // False when the file cannot be opened in that mode. READWRITE needs an existing
    // file; WRITE creates or truncates. Any other mode opens nothing and returns true.
    bool open(const char* name, int mode = READ);

    size_t read(void* buffer, size_t length);
    size_t write(const void* data, size_t length);
    // fseek's result, or 1 without an open stream.
    int seek(long offset, int whence = SEEK_SET);
    long tell() const;
    // True at the end of the stream, or when no stream is open.
    bool eof() const;

    // The whole file followed by a 0 (DATA mode), else null.
    const char* getData() const;
    // Bytes read in DATA mode, else the file's size when opened.
    size_t getSize() const { return m_size; }
    const char* getName() const { return m_name.c_str(); }
    // The name found on the search paths, or the name itself.
    const char* getPath() const { return m_path.c_str(); }

    // Adds a copy of the folder to the process-wide list.
    static void addSearchPath(const char* folder);
    static void clearSearchPaths();
    static SearchPath& getSearchPaths();
    // Forms "folder/name" for each folder in order; the first that is a readable regular
    // file is written to out and true returned. False without folders.
    static bool findInSearchPaths(const char* name, std::string& out);

private:
    bool resolvePath();
    bool openFile();
    void close();

    std::string m_name;
    std::string m_path;
    std::unique_ptr<char[]> m_data;
    FILE* m_file = nullptr;
    size_t m_size = 0;
    int m_mode = DATA;
};

} // namespace base
