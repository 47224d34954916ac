/*
 * Handles paths and file access. Path functions turn backslashes into slashes, simplify the text
 * without touching the disk, and write the result to the caller's buffer. Whole-file reads go
 * through a raw descriptor into a terminated block, while File wraps either such a block or a
 * stdio stream, depending on its mode. File::open() first looks for the name in the shared search
 * folders, unless the file is to be written, and otherwise uses the name as given.
 */
#include <base/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace base {

namespace {

constexpr int defaultCapacity = 2048;

std::string withSlashes(const char* path) {
    std::string s = path ? path : "";
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Copies s to o piece by piece, dropping repeated separators and "." steps and undoing a folder at
// "..". For "a/b/../c", o has reached "a/b" when "/.." is met, is cut back to "a/", and ends as
// "a/c". An empty result becomes ".".
std::string normalise(const std::string& s) {
    const size_t n = s.size();
    auto at = [&](size_t k) { return k < n ? s[k] : '\0'; };
    auto endsWithParent = [](const std::string& o) {
        return o.size() >= 3 && o.compare(o.size() - 3, 3, "/..") == 0;
    };
    std::string o;
    size_t i = 0;
    while (i < n) {
        const char c = s[i];
        // Drops the first of two separators, so the last one of a run is judged by what follows
        // it.
        if (c == '/' && at(i + 1) == '/') {
            ++i;
            continue;
        }
        if ((i == 0 || s[i - 1] == '/') && c == '.' && at(i + 1) == '/') {
            // Separators after the "./" go with it, so ".//a" stays relative.
            for (i += 2; i < n && s[i] == '/';) ++i;
            continue;
        }
        if (c == '/' && at(i + 1) == '.' && i + 2 == n) {
            // A path of only separators and "." is the root, not the working directory.
            if (o.empty() && s.find_first_not_of('/') == i + 1) o.assign(1, '/');
            break;
        }
        if (c == '/' && at(i + 1) == '.' && at(i + 2) == '.' && (i + 3 == n || s[i + 3] == '/')) {
            // Parent steps that were kept cannot be cancelled by another: "../../a" stays as it
            // is.
            if (o.size() < 2 || o == ".." || endsWithParent(o)) {
                o += '/'; // nothing to go back over: the step stays
                ++i;
                continue;
            }
            const size_t cut = o.rfind('/');
            // The separator before the removed folder stays, which is why the one after ".." is
            // skipped below. With none left, "ab/../c" becomes "c".
            o.erase(cut == std::string::npos ? 0 : cut + 1);
            i += 3;
            if (i < n && s[i] == '/') ++i;
            continue;
        }
        o += c;
        ++i;
    }
    if (o.empty()) o.assign(1, '.'); // one character: no string copy for GCC to misjudge
    return o;
}

// Writes the whole text or nothing: a result that does not fit with its terminator gives an empty
// string and 0. A capacity of 4 takes three characters.
int emit(const std::string& s, char* out, int capacity) {
    if (!out || capacity <= 0) return 0;
    if (s.size() + 1 > static_cast<size_t>(capacity)) {
        out[0] = 0;
        return 0;
    }
    memcpy(out, s.c_str(), s.size() + 1);
    return static_cast<int>(s.size());
}

int fail(char* out, int capacity) {
    if (out && capacity > 0) out[0] = 0;
    return 0;
}

// Opens a file for binary reading; folders do not count as files.
FILE* openForReading(const char* path) {
    FILE* f = fopen(path, "rb");
    struct stat st;
    // fopen() can succeed on a folder in read mode, so the type is checked on the open stream.
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        f = nullptr;
    }
    return f;
}

// A descriptor of a regular file open for reading, or -1.
int openRegular(const char* path) {
    if (!path || !*path) return -1;
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the type check then turns
    // the pipe away.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Returns the content with a zero byte after it that size does not count. An empty file gives a
// valid block of length 0, while a failure gives null, so test the pointer and not the size.
std::unique_ptr<char[]> readFile(const char* path, size_t* size) {
    if (size) *size = 0;
    const int fd = openRegular(path);
    if (fd < 0) return nullptr;
    // Read in growing steps instead of trusting a size that may change or be wrong. The
    // stated size gets room for the terminator and one more byte, so the read that meets
    // the end of an unchanged file needs no growth.
    struct stat st;
    // A 100-byte file gets 102 bytes: the first read may take 101 and gets 100, the second asks
    // for one more byte and gets 0, which ends the loop.
    size_t capacity = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 2 : 4096;
    std::unique_ptr<char[]> data(new char[capacity]);
    size_t length = 0;
    for (;;) {
        // Growing has to come before the read: with no room left, read() would be asked for 0
        // bytes and its 0 would pass for the end of the file.
        if (length + 1 == capacity) {
            const size_t grown = capacity * 2;
            std::unique_ptr<char[]> bigger(new char[grown]);
            memcpy(bigger.get(), data.get(), length);
            data = std::move(bigger);
            capacity = grown;
        }
        const ssize_t got = ::read(fd, data.get() + length, capacity - 1 - length);
        // A signal before any data arrived is no error; the read is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return nullptr;
        }
        if (got == 0) break;
        length += static_cast<size_t>(got);
    }
    ::close(fd);
    data[length] = 0;
    if (size) *size = length;
    return data;
}

bool isReadableFile(const char* path) {
    const int fd = openRegular(path);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Removes a leading UTF-8 byte order mark. A 10-byte file with one yields size 7, and 8 bytes are
// moved to bring the terminator along.
std::unique_ptr<char[]> readTextFile(const char* path, size_t* size) {
    size_t length = 0;
    std::unique_ptr<char[]> data = readFile(path, &length);
    static constexpr char mark[] = "\xEF\xBB\xBF";
    constexpr size_t markLength = sizeof mark - 1;
    if (data && length >= markLength && memcmp(data.get(), mark, markLength) == 0) {
        length -= markLength;
        memmove(data.get(), data.get() + markLength, length + 1); // with the terminator
    }
    if (size) *size = length;
    return data;
}

void SearchPath::add(const char* folder) {
    if (folder && *folder) m_folders.emplace_back(folder);
}

// Folders are tried in the order they were added and the first readable match wins. The bare name
// is tried only when there are no folders. On failure out keeps its old value.
bool SearchPath::find(const char* name, std::string& out, size_t maxLength) const {
    if (!name || !*name) return false;
    if (m_folders.empty()) {
        if (strlen(name) > maxLength || !isReadableFile(name)) return false;
        out = name;
        return true;
    }
    for (const std::string& folder : m_folders) {
        std::string candidate = folder + '/' + name;
        // A cut candidate could name some other file: skip it.
        if (candidate.size() > maxLength || !isReadableFile(candidate.c_str())) continue;
        out = std::move(candidate);
        return true;
    }
    return false;
}

int normalisePath(const char* path, char* out, int capacity) {
    return emit(normalise(withSlashes(path)), out, capacity);
}

// Null and empty paths count as relative, while a leading separator or a colon in second place, as
// in "C:", makes a path absolute.
bool isRelativePath(const char* path) {
    if (!path || !path[0]) return true;
    if (path[0] == '/' || path[0] == '\\') return false;
    return path[1] != ':';
}

// The result points into one static buffer that the next call overwrites, and is null when
// getcwd() fails.
const char* getCurrentDirectory() {
    static char buffer[defaultCapacity];
    return getcwd(buffer, sizeof buffer);
}

int getAbsolutePath(const char* path, char* out, int capacity) {
    // A capacity of zero or less stands for the default, so the caller's buffer must then hold
    // 2048 bytes.
    if (capacity <= 0) capacity = defaultCapacity;
    if (!isRelativePath(path)) return normalisePath(path, out, capacity);
    const char* cwd = getCurrentDirectory();
    if (!cwd) return fail(out, capacity);
    return emit(normalise(withSlashes(cwd) + '/' + withSlashes(path)), out, capacity);
}

// For "/a/b/c.txt" and base "/a/d/", the common part is "/a/", one separator is left in the base,
// and the result is "../b/c.txt". Only separators are counted, so the base needs a trailing one
// for its last folder to count.
int getRelativePath(const char* path, const char* base, char* out, int capacity) {
    if (capacity <= 0) capacity = defaultCapacity;
    if (isRelativePath(path)) return normalisePath(path, out, capacity);
    const std::string p = withSlashes(path);
    const std::string b = withSlashes(base);
    size_t baseFrom = 0, pathFrom = 0;
    if (!b.empty() && p[0] == b[0]) {
        size_t i = 1;
        while (i < p.size() && i < b.size() && p[i] == b[i]) ++i;
        // The common part ends after its last separator, never inside a name.
        const size_t sep = p.rfind('/', i - 1);
        baseFrom = pathFrom = sep == std::string::npos ? 0 : sep + 1;
        while (pathFrom < p.size() && p[pathFrom] == '/') ++pathFrom;
    }
    const auto ups = std::count(b.begin() + static_cast<std::ptrdiff_t>(baseFrom), b.end(), '/');
    // "../" per folder left in the base, or "./"; filled in place, which also keeps GCC's
    // string-copy warnings of optimised builds quiet.
    const size_t up = static_cast<size_t>(ups);
    // With up = 2 this makes six dots, and positions 2 and 5 become separators: "../../". The "./"
    // used for 0 is removed again by normalise().
    std::string result(up == 0 ? 2 : 3 * up, '.');
    for (size_t k = 0; k < (up == 0 ? 1 : up); ++k) result[up == 0 ? 1 : 3 * k + 2] = '/';
    result.append(p, pathFrom, std::string::npos);
    return emit(normalise(result), out, capacity);
}

int getRelativeToCurrent(const char* path, char* out, int capacity) {
    const char* cwd = getCurrentDirectory();
    if (!cwd) return fail(out, capacity <= 0 ? defaultCapacity : capacity);
    std::string folder = cwd;
    // Gives the working directory the trailing separator that getRelativePath() needs to count its
    // last folder.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return getRelativePath(path, folder.c_str(), out, capacity);
}

File::File(File&& o) noexcept
    : m_name(std::move(o.m_name)), m_path(std::move(o.m_path)), m_data(std::move(o.m_data)), m_file(o.m_file),
      m_size(o.m_size), m_mode(o.m_mode) {
    o.m_name.clear();
    o.m_path.clear();
    // The stream now belongs to the new object; left in place, both destructors would close it.
    o.m_file = nullptr;
    o.m_size = 0;
    o.m_mode = DATA;
}

File::~File() {
    close();
}

void File::close() {
    if (m_file) fclose(m_file);
    m_file = nullptr;
    m_data.reset();
    m_size = 0;
}

// Closes what was open before, so one File can be reused. A null or empty name fails with nothing
// open.
bool File::open(const char* name, int mode) {
    close();
    m_mode = mode;
    m_name = name ? name : "";
    m_path = m_name;
    if (m_name.empty()) return false;
    // A file to be written may not exist yet, so its name is taken as given instead of being
    // looked up.
    if (mode != WRITE) resolvePath();
    return openFile();
}

// When no folder has the file, the path falls back to the plain name, which openFile() then tries.
bool File::resolvePath() {
    if (findInSearchPaths(m_name.c_str(), m_path)) return true;
    m_path = m_name;
    return false;
}

bool File::openFile() {
    switch (m_mode) {
    case READ: {
        m_file = openForReading(m_path.c_str());
        if (!m_file) return false;
        // The size is found by moving to the end, so the position must be put back before the
        // first read. A failed ftell() counts as size 0.
        fseek(m_file, 0, SEEK_END);
        const long size = ftell(m_file);
        fseek(m_file, 0, SEEK_SET);
        m_size = size > 0 ? static_cast<size_t>(size) : 0;
        return true;
    }
    case DATA: m_data = readFile(m_path.c_str(), &m_size); return m_data != nullptr;
    case WRITE: m_file = fopen(m_path.c_str(), "wb"); return m_file != nullptr;
    // "r+b" needs an existing file and keeps its content, unlike "wb", which creates or empties
    // it.
    case READWRITE: m_file = fopen(m_path.c_str(), "r+b"); return m_file != nullptr;
    default: return true;
    }
}

size_t File::read(void* buffer, size_t length) {
    if (!(m_mode & READ) || !m_file || !buffer) return 0;
    // With an item size of 1 the result is a byte count; fewer than asked for means the end of the
    // file or an error.
    return fread(buffer, 1, length, m_file);
}

size_t File::write(const void* data, size_t length) {
    if (!(m_mode & WRITE) || !m_file || !data) return 0;
    return fwrite(data, 1, length, m_file);
}

// Follows fseek(): 0 is success, and a file that is not open for streaming gives 1.
int File::seek(long offset, int whence) {
    if (!(m_mode & READWRITE) || !m_file) return 1;
    return fseek(m_file, offset, whence);
}

long File::tell() const {
    if (!(m_mode & READWRITE) || !m_file) return 0;
    return ftell(m_file);
}

// Turns true only after a read has tried to pass the end, not on reaching it; with no open stream
// it is true at once.
bool File::eof() const {
    if (!(m_mode & READWRITE) || !m_file) return true;
    return feof(m_file) != 0;
}

const char* File::getData() const {
    return m_mode == DATA ? m_data.get() : nullptr;
}

SearchPath& File::getSearchPaths() {
    // Shared by all File objects and built on first use, so folders can be added even from static
    // initialisers.
    static SearchPath paths;
    return paths;
}

void File::addSearchPath(const char* folder) {
    getSearchPaths().add(folder);
}

void File::clearSearchPaths() {
    getSearchPaths().clear();
}

bool File::findInSearchPaths(const char* name, std::string& out) {
    const SearchPath& paths = getSearchPaths();
    // SearchPath::find() would test the bare name for an empty list; here that counts as not
    // found, and resolvePath() falls back to the name itself.
    return !paths.empty() && paths.find(name, out);
}

} // namespace base
