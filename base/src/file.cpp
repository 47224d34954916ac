/*
 * Turns path text into normalised paths with forward slashes, and reads and writes files through
 * stdio or as one block in memory. The path functions build a std::string, pass it through
 * normalise() and hand it to emit(), which fills the caller's buffer. File::open() drops what was
 * open, looks through the process-wide search folders unless the mode is WRITE, and lets
 * openFile() act by mode. DATA loads the content and closes the file at once, while the stream
 * modes keep m_file for read(), write(), seek() and tell() until close().
 */
#include <base/file.h>

#include <algorithm>
#include <cstring>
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

// One pass over s that builds o. Empty input gives ".", and so does a path that cancels out, such
// as "dir/..".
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
        // Only the last separator of a run is kept, so the tests below see a single '/' before a
        // "." or "..".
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
            if (o.empty() && s.find_first_not_of('/') == i + 1) o = "/";
            break;
        }
        if (c == '/' && at(i + 1) == '.' && at(i + 2) == '.' && (i + 3 == n || s[i + 3] == '/')) {
            if (o.size() < 2 || o == ".." || endsWithParent(o)) {
                o += '/'; // nothing to go back over: the step stays
                ++i;
                continue;
            }
            // Drops the last name but keeps the separator before it, then skips the one after
            // "..": "dir/sub/../x" becomes "dir/x". In "dir/../x" nothing is left in o, and
            // without that skip the result would be the rooted "/x".
            const size_t cut = o.rfind('/');
            o.erase(cut == std::string::npos ? 0 : cut + 1);
            i += 3;
            if (i < n && s[i] == '/') ++i;
            continue;
        }
        o += c;
        ++i;
    }
    if (o.empty()) o = ".";
    return o;
}

// Returns the length without the NUL. Text that does not fit is not cut short: "abc" needs a
// capacity of 4, and with 3 the caller gets an empty string and 0.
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
    // On Linux fopen can open a folder for reading, so success alone does not prove there is a
    // file.
    FILE* f = fopen(path, "rb");
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        f = nullptr;
    }
    return f;
}

std::vector<const char*>& searchPaths() {
    static std::vector<const char*> paths;
    return paths;
}

} // namespace

int normalisePath(const char* path, char* out, int capacity) {
    return emit(normalise(withSlashes(path)), out, capacity);
}

bool isRelativePath(const char* path) {
    if (!path || !path[0]) return true;
    if (path[0] == '/' || path[0] == '\\') return false;
    return path[1] != ':';
}

const char* getCurrentDirectory() {
    // Shared by all calls: the next call overwrites the text an earlier one returned.
    static char buffer[defaultCapacity];
    return getcwd(buffer, sizeof buffer);
}

int getAbsolutePath(const char* path, char* out, int capacity) {
    // Without a capacity, out is taken to hold 2048 bytes.
    if (capacity <= 0) capacity = defaultCapacity;
    if (!isRelativePath(path)) return normalisePath(path, out, capacity);
    const char* cwd = getCurrentDirectory();
    if (!cwd) return fail(out, capacity);
    return emit(normalise(withSlashes(cwd) + '/' + withSlashes(path)), out, capacity);
}

// With base "/data/models/", "/data/maps/a.xml" shares "/data/"; the one separator left in
// "models/" gives one "../", hence "../maps/a.xml". Whatever follows the last '/' of base counts
// as a file name, so a folder must end in a separator.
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
    std::string result;
    for (std::ptrdiff_t k = 0; k < ups; ++k) result += "../";
    if (ups == 0) result = "./";
    result.append(p, pathFrom);
    return emit(normalise(result), out, capacity);
}

int getRelativeToCurrent(const char* path, char* out, int capacity) {
    const char* cwd = getCurrentDirectory();
    if (!cwd) return fail(out, capacity <= 0 ? defaultCapacity : capacity);
    std::string folder = cwd;
    // Without the closing separator getRelativePath() would take the last folder for a file name.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return getRelativePath(path, folder.c_str(), out, capacity);
}

File::File(File&& o) noexcept
    : m_name(std::move(o.m_name)), m_path(std::move(o.m_path)), m_data(std::move(o.m_data)), m_file(o.m_file),
      m_size(o.m_size), m_mode(o.m_mode) {
    // The stream now has one owner; left in o, it would be closed twice.
    o.m_name.clear();
    o.m_path.clear();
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

bool File::open(const char* name, int mode) {
    close();
    m_mode = mode;
    m_name = name ? name : "";
    m_path = m_name;
    if (m_name.empty()) return false;
    // Writing goes to exactly the name given, never to a file of that name in a search folder. For
    // the other modes a failed search is no error, as m_path then stays the name itself.
    if (mode != WRITE) resolvePath();
    return openFile();
}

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
        fseek(m_file, 0, SEEK_END);
        const long size = ftell(m_file);
        fseek(m_file, 0, SEEK_SET);
        // ftell gives -1 where the stream cannot seek, as on a pipe; the size is then 0, though
        // read() can still deliver data.
        m_size = size > 0 ? static_cast<size_t>(size) : 0;
        return true;
    }
    case DATA: {
        FILE* f = openForReading(m_path.c_str());
        if (!f) return false;
        // The size the file reports is only the first guess: the buffer grows while there
        // is more, so a size that changes or is wrong (pipes, /proc) costs only a copy.
        struct stat st;
        size_t capacity = fstat(fileno(f), &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
        capacity = std::max<size_t>(capacity, 4096);
        // One byte beyond capacity is kept for the NUL written at the end.
        std::unique_ptr<char[]> data(new char[capacity + 1]);
        size_t size = 0;
        for (;;) {
            size += fread(data.get() + size, 1, capacity - size, f);
            if (size < capacity) break;
            // Full: there may be more.
            const int next = fgetc(f);
            // A file that exactly fills the buffer ends here without a needless doubling.
            // Otherwise the byte just read must be stored by hand: with a reported size of 0 and
            // 5000 bytes of content, 4096 are read, byte 4097 goes into the grown buffer of 8192,
            // and the next fread brings the other 903.
            if (next == EOF) break;
            std::unique_ptr<char[]> grown(new char[capacity * 2 + 1]);
            memcpy(grown.get(), data.get(), size);
            data = std::move(grown);
            capacity *= 2;
            data[size++] = static_cast<char>(next);
        }
        fclose(f);
        m_size = size;
        m_data = std::move(data);
        m_data[m_size] = 0;
        return true;
    }
    // "wb" creates the file or empties an existing one; "r+b" below needs an existing file and
    // keeps its content.
    case WRITE: m_file = fopen(m_path.c_str(), "wb"); return m_file != nullptr;
    case READWRITE: m_file = fopen(m_path.c_str(), "r+b"); return m_file != nullptr;
    default: return true;
    }
}

size_t File::read(void* buffer, size_t length) {
    if (!(m_mode & READ) || !m_file || !buffer) return 0;
    return fread(buffer, 1, length, m_file);
}

size_t File::write(const void* data, size_t length) {
    if (!(m_mode & WRITE) || !m_file || !data) return 0;
    return fwrite(data, 1, length, m_file);
}

// Returns 0 on success, as fseek does. In a stream open for both, C requires a seek or flush
// between writing and then reading.
int File::seek(long offset, int whence) {
    if (!(m_mode & READWRITE) || !m_file) return 1;
    return fseek(m_file, offset, whence);
}

long File::tell() const {
    if (!(m_mode & READWRITE) || !m_file) return 0;
    return ftell(m_file);
}

bool File::eof() const {
    // True whenever no stream is open, which includes DATA mode; otherwise it turns true only
    // after a read has run into the end.
    if (!(m_mode & READWRITE) || !m_file) return true;
    return feof(m_file) != 0;
}

// The block stays the File's own and is freed by close(), the next open() or the destructor.
const char* File::getData() const {
    return m_mode == DATA ? m_data.get() : nullptr;
}

void File::addSearchPath(const char* folder) {
    // Only the pointer is stored, so the folder's text must outlive its place in the list.
    if (folder) searchPaths().push_back(folder);
}

void File::clearSearchPaths() {
    searchPaths().clear();
}

// Folders are tried in the order they were added and the first match wins; out is changed only on
// success.
bool File::findInSearchPaths(const char* name, std::string& out) {
    if (!name) return false;
    for (const char* folder : searchPaths()) {
        std::string candidate = std::string(folder) + '/' + name;
        if (FILE* f = openForReading(candidate.c_str())) {
            fclose(f);
            out = std::move(candidate);
            return true;
        }
    }
    return false;
}

} // namespace base
