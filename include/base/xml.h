#pragma once

// The XML tree: reference-counted strings, element/text/comment nodes with attribute
// maps and typed attribute access, and the document that is its own root element. The
// parser and the writer live in xmlparser.cpp.

#include <base/hashmap.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

class XMLStore;
struct XMLAttributeList;

// String of the tree: a C string and a holder count, shared by copies. A string made here
// keeps its count and text in one heap block; a parsed string points into its document's
// store, which holds the count and lives as long as any such string. Only a null text is
// empty; a string made from "" holds a set, empty text. The count is not atomic: a tree is
// used on one thread at a time.
class XMLString {
public:
    XMLString() : m_text(nullptr), m_counter(nullptr) {}
    XMLString(const char* s);
    XMLString(const XMLString& o);
    XMLString(XMLString&& o) noexcept : m_text(o.m_text), m_counter(o.m_counter) {
        o.m_text = nullptr;
        o.m_counter = nullptr;
    }
    ~XMLString() { release(); }

    XMLString& operator=(const XMLString& o);
    XMLString& operator=(XMLString&& o) noexcept {
        if (&o != this) {
            if (m_counter) release();
            m_text = o.m_text;
            m_counter = o.m_counter;
            o.m_text = nullptr;
            o.m_counter = nullptr;
        }
        return *this;
    }

    // Gives up this holder's share; the last holder frees the text.
    void release() {
        if (m_counter)
            releaseShared();
        else
            m_text = nullptr;
    }
    // Takes a copy of s with a new count of 1 and releases nothing: for a string that
    // holds no text.
    void init(const char* s);
    // Replaces the text with the old text followed by s; other holders keep the old text.
    void append(const char* s);

    float toFloat() const;
    int toInt() const;
    unsigned toUnsigned() const;

    const char* str() const { return m_text; }
    bool empty() const { return m_text == nullptr; }
    int getReferenceCount() const { return m_counter ? *m_counter : 0; }

    // A copy of the first length bytes of s.
    static XMLString fromRange(const char* s, size_t length);

private:
    friend class XMLParser;
    friend class XMLElement;
    friend class XMLDocument;

    char* m_text;
    int32_t* m_counter;

    // Whether the count (and so the text) belongs to a document store: a string made here
    // keeps its text right behind its count.
    bool inStore() const { return m_counter && m_text != reinterpret_cast<char*>(m_counter + 1); }
    // Tells the store of a stored text that the text is shared beyond its tree.
    void touchStore() const;

    // Shares text whose count comes from a document store.
    XMLString(char* text, int32_t* counter) : m_text(text), m_counter(counter) {}
    // A block holding a count of 1 and room for n bytes of text and a NUL.
    static XMLString allocate(size_t n);
    void releaseShared();
    void dispose();
};

// Blocks of n bytes for an element's children from a document store, which each block
// holds, or from the heap when store is null.
void* allocateXMLChildren(XMLStore* store, size_t n);
void freeXMLChildren(XMLStore* store, void* block) noexcept;

// The children of a parsed element live in its document's store, so that a parse makes no
// heap block per element; a store's block is given back with the store. Moves and swaps
// take the allocator along; copies of a tree use the heap.
template <class T>
class XMLChildAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    XMLChildAllocator() noexcept = default;
    explicit XMLChildAllocator(XMLStore* store) noexcept : m_store(store) {}
    template <class U>
    XMLChildAllocator(const XMLChildAllocator<U>& o) noexcept : m_store(o.store()) {}

    T* allocate(size_t n) { return static_cast<T*>(allocateXMLChildren(m_store, n * sizeof(T))); }
    // Also for the element constructors only the tree's own code may use.
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    void deallocate(T* p, size_t) noexcept { freeXMLChildren(m_store, p); }
    XMLChildAllocator select_on_container_copy_construction() const { return XMLChildAllocator(); }
    XMLStore* store() const { return m_store; }
    bool operator==(const XMLChildAllocator& o) const { return m_store == o.m_store; }

private:
    XMLStore* m_store = nullptr;
};

class XMLElement {
public:
    enum Kind { ELEMENT = 0, TEXT = 1, COMMENT = 3 };
    using Attributes = HashMap<XMLString>;
    using Children = std::vector<XMLElement, XMLChildAllocator<XMLElement>>;
    using iterator = Children::iterator;
    using const_iterator = Children::const_iterator;

    explicit XMLElement(int kind) : m_kind(kind) {}
    explicit XMLElement(const char* name);
    XMLElement(const XMLElement& o);
    XMLElement(XMLElement&& o) noexcept;
    ~XMLElement() {
        if (m_listed || m_attributes.map) releaseAttributes();
    }
    XMLElement& operator=(const XMLElement& o);
    XMLElement& operator=(XMLElement&& o) noexcept;

    int getKind() const { return m_kind; }
    // The tag name of an element; null for text and comment nodes.
    const char* getName() const;
    // The text of a text or comment node; for an element, the text of its first child
    // when that is a text node; else null.
    const char* getText() const;
    // False for the shared empty element returned by failed lookups.
    bool isValid() const { return !m_name.empty(); }
    bool operator==(const char* s) const;
    bool operator!=(const char* s) const { return !(*this == s); }

    // The n-th child (from 0) named name, or a shared empty element that ignores writes.
    const XMLElement& getChild(const char* name, int n = 0) const;
    XMLElement& getChild(const char* name, int n = 0);

    iterator begin() { return m_children.begin(); }
    iterator end() { return m_children.end(); }
    const_iterator begin() const { return m_children.begin(); }
    const_iterator end() const { return m_children.end(); }
    int size() const { return static_cast<int>(m_children.size()); }

    // Attributes in slot order, the order the writer uses. Parsed attributes are kept as a
    // list in document order; the map is made from it on the first call.
    const Attributes& getAttributes() const;
    bool hasAttribute(const char* name) const;
    const char* getAttribute(const char* name, const char* def = nullptr) const;
    float getFloat(const char* name, float def = 0.f) const;
    double getDouble(const char* name, double def = 0.0) const;
    // '#' starts hexadecimal digits; otherwise 0x is hexadecimal and a leading 0 octal.
    // Values wrap to 32 bits, so "#ff000000" is the colour 0xff000000.
    int getInt(const char* name, int def = 0) const;
    unsigned getUnsigned(const char* name, unsigned def = 0) const;

    void setAttribute(const char* name, const char* value);
    void setAttribute(const char* name, double value);
    void setAttribute(const char* name, float value);
    void setAttribute(const char* name, int value, bool hex = false);

    // Children are held by value: a returned pointer stays valid only until the next
    // child is added to the same parent.
    XMLElement* addChild(const XMLElement& e);
    XMLElement* addChild(const char* name);
    XMLElement* addText(const char* text);
    void setText(const char* text);
    void clearChildren();

protected:
    friend class XMLDocument;
    friend class XMLParser;
    friend class XMLWriter;
    template <class T>
    friend class XMLChildAllocator;

    // A move that leaves the store of a parsed tree as it is: for the parser, which moves
    // the elements it builds, and for documents, which move whole trees.
    struct Relocate {};
    XMLElement(XMLElement&& o, Relocate) noexcept
        : m_kind(o.m_kind), m_listed(o.m_listed), m_name(std::move(o.m_name)),
          m_children(std::move(o.m_children)), m_attributes(o.m_attributes) {
        o.m_listed = false;
        o.m_attributes.map = nullptr;
    }
    // The same for an element that is dropped afterwards without its destructor: only its
    // children are taken from it, the rest is copied.
    struct Abandon {};
    XMLElement(XMLElement& o, Abandon) noexcept
        : m_kind(o.m_kind), m_listed(o.m_listed), m_name(o.m_name.m_text, o.m_name.m_counter),
          m_children(std::move(o.m_children)), m_attributes(o.m_attributes) {}
    // An element to be taken as by the constructor above, as a child array is built from a range.
    struct Abandoned {
        XMLElement* element;
    };
    explicit XMLElement(Abandoned a) noexcept : XMLElement(*a.element, Abandon{}) {}
    // Exchanges the contents of two elements, stores untouched.
    void swapContents(XMLElement& o) noexcept;
    // Tells the stores this element's parts come from that the element is changed, copied or
    // moved: its document can no longer be freed as a whole.
    void touchStores() const;

    int m_kind;
    // m_attributes holds a parsed list rather than a map.
    mutable bool m_listed = false;
    XMLString m_name;
    Children m_children;
    // The map is created with capacity 8 on the first attribute set, or from the parsed
    // list when it is needed; null until then.
    union AttributeStore {
        Attributes* map;
        XMLAttributeList* list;
    };
    mutable AttributeStore m_attributes{nullptr};

    Attributes& attributes();
    // Replaces a parsed list by the map built from it in document order.
    void makeMap() const;
    // The attribute's text (null for a value without one); false when it is absent.
    bool lookup(const char* name, const char*& value) const;
    void releaseAttributes();
};

// A parsed XML file or text: the document is its own root element. A parsed tree that
// nothing changed, copied or moved out of lives wholly in its store, which the document
// frees in blocks without visiting the elements.
class XMLDocument : public XMLElement {
public:
    XMLDocument() : XMLElement(ELEMENT) {}
    XMLDocument(const XMLDocument& o) = default;
    XMLDocument(XMLDocument&& o) noexcept : XMLElement(std::move(o), Relocate{}) {}
    XMLDocument& operator=(const XMLDocument& o) = default;
    XMLDocument& operator=(XMLDocument&& o) noexcept;
    XMLDocument& operator=(const XMLElement& e);
    ~XMLDocument() { discardTree(); }

    XMLElement& getRoot() { return *this; }
    const XMLElement& getRoot() const { return *this; }

    // Reads and parses a file; a file that cannot be opened gives an empty document. A parse
    // that stops at an error, or a text that ends with elements open, is followed by an error
    // line naming the file.
    static XMLDocument load(const char* path);
    // Parses a private copy of text.
    static XMLDocument parse(const char* text);
    // The same for the text of the named file, whose name a parse error's line then names as
    // load's does.
    static XMLDocument parse(const char* text, const char* name);
    // Parses a writable NUL-terminated buffer in place, overwriting delimiters. Errors
    // print a line and stop; the tree keeps what was built before.
    void parseText(char* buffer);

    // The document as tab-indented text, in a malloc'ed buffer the caller frees.
    char* toText() const;
    bool save(const char* path) const;

    // Open elements a parse accepts; a deeper start tag is an error.
    static constexpr int maxDepth = 1024;

private:
    // Frees an untouched parsed tree with its store and leaves the document empty; any
    // other tree is left for the element destructor to take apart.
    void discardTree() noexcept;
};

} // namespace base
