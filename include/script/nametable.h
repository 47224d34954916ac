#pragma once

// Interning of member and variable names into small integer ids. Ids are given in order of
// first appearance from 0 and never taken back; the table lives for the whole run.

#include <base/refstring.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace script {

class NameTable {
public:
    static constexpr uint32_t none = 0xffffffffu;

    static uint32_t intern(const char* text);
    static uint32_t intern(const char* text, size_t length);
    // The id, or none when the name was never interned.
    static uint32_t find(const char* text);
    static uint32_t find(const char* text, size_t length);
    // The name, or "" for an id never given.
    static const char* name(uint32_t id);
    static uint32_t count();
    // The id of the part before the first '.', interned or only looked up; rest points at
    // that '.', or at the terminating 0 when there is none.
    static uint32_t firstComponent(const char* text, bool intern, const char** rest);
};

// A dotted name as a list of ids.
class Path {
public:
    Path() = default;
    explicit Path(const char* dotted);

    Path& append(uint32_t id);
    Path& append(const char* name);
    Path& append(const Path& other);

    Path operator+(const char* name) const { return Path(*this).append(name); }
    Path operator+(uint32_t id) const { return Path(*this).append(id); }
    Path operator+(const Path& other) const { return Path(*this).append(other); }
    friend Path operator+(uint32_t id, const Path& p) { return Path().append(id).append(p); }
    friend Path operator+(const char* name, const Path& p) { return Path().append(name).append(p); }

    bool operator==(const Path& o) const { return m_ids == o.m_ids; }
    bool operator!=(const Path& o) const { return m_ids != o.m_ids; }

    size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    uint32_t operator[](size_t i) const { return m_ids[i]; }
    const uint32_t* begin() const { return m_ids.data(); }
    const uint32_t* end() const { return m_ids.data() + m_ids.size(); }
    RefString toText() const;

private:
    std::vector<uint32_t> m_ids;
};

} // namespace script
