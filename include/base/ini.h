#pragma once

// INI documents: named sections of "key = value" lines, with comments.

#include <base/hashmap.h>

#include <cstdint>
#include <string>
#include <vector>

class IniFile {
public:
    // A typed value that converts on demand.
    class Value {
    public:
        enum Type { TEXT = 0, BORROWED_TEXT = 1, FLOAT = 2, BOOL = 3, INT = 4, UNSIGNED = 5 };

        Value() = default; // text type without text: the value of a missing key
        Value(const char* text);
        Value(float v);
        Value(double v) : Value(static_cast<float>(v)) {}
        Value(bool v);
        Value(int v);
        Value(unsigned v);
        // Text owned elsewhere, which must outlive the value.
        static Value borrowed(const char* text);

        int getType() const { return m_type; }
        // Sets the type and drops the owned text or the formatting cache.
        void setType(int type);

        // The text of a text value, else null.
        const char* getText() const;
        // The text of a text value; other values are formatted ("%f", "true"/"false",
        // "%d", "%u") into a cache owned by the value.
        const char* toText() const;
        float toFloat() const;
        // toFloat widened: float precision.
        double toDouble() const { return toFloat(); }
        int toInt() const;
        unsigned toUnsigned() const;
        // Text values are true for exactly "1", "true" and "yes".
        bool toBool() const;

    private:
        template <class T>
        void store(T v);
        template <class T>
        T load() const;
        const char* textOrNull() const;

        int m_type = TEXT;
        bool m_hasText = false;
        // Owned text (type 0) or the formatting cache (types 2 to 5).
        mutable std::string m_text;
        uint64_t m_payload = 0;
    };

    class Section {
    public:
        // A raw line has no key.
        struct Entry {
            const char* key;
            Value value;
        };
        using iterator = std::vector<Entry>::const_iterator;

        explicit Section(const char* name);
        Section(const Section& o);
        Section& operator=(const Section& o);

        const char* getName() const { return m_name.c_str(); }
        bool has(const char* key) const;
        // The key's value, or a shared empty value.
        const Value& get(const char* key) const;
        const Value& getValue(const char* key) const { return get(key); }
        // Replaces the key's value, or appends a new entry.
        void set(const char* key, const Value& value);
        // Always appends; a repeated key keeps the index of its first entry, so get
        // returns the first value while every entry is kept and written.
        void setValue(const char* key, const Value& value);
        // The key's value; appended empty when missing.
        Value& getOrAdd(const char* key);

        iterator begin() const { return m_entries.begin(); }
        iterator end() const { return m_entries.end(); }
        size_t size() const { return m_entries.size(); }

    private:
        friend class IniFile;
        Value& append(const char* key, const Value& value, bool index);
        void pointAtOwnKeys();

        std::string m_name;
        base::HashMap<int> m_keys{8};
        std::vector<Entry> m_entries;
    };

    IniFile() = default;
    // Copies own their sections: changing one document leaves the other as it was.
    IniFile(const IniFile& o);
    IniFile& operator=(const IniFile& o);
    IniFile(IniFile&& o) noexcept;
    IniFile& operator=(IniFile&& o) noexcept;
    ~IniFile();

    // Builds a document from text, reporting malformed lines on standard output. Every
    // line of a repeated key becomes an entry (lists such as the input's bindings are
    // written that way); looking the key up gives its last value.
    static IniFile parse(const char* text);
    // Replaces this document with the file's; a file that cannot be read gives an empty
    // document and false.
    bool load(const char* path);
    // False when the file cannot be written.
    bool write(const char* path) const;

    bool hasSection(const char* name) const;
    // The section, or a shared empty section (with an empty name).
    const Section& getSection(const char* name) const;
    // The section, created empty when missing.
    Section& addSection(const char* name);
    Section& createSection(const char* name) { return addSection(name); }

    // Sections in the writer's order.
    const base::HashMap<Section*>& getSections() const { return m_sections; }

private:
    void clear();

    base::HashMap<Section*> m_sections{8};
};
