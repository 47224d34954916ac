// The dialogue reader: a tab-indented text read in one pass into a tree of script values.
//
// Sections, each opening with a "// ---" line:
//   the scanners and the text's line breaks
//   the reader's messages
//   conditions and effects
//   the shared lines
//   the open lines and the nodes they make
//   the reader: the parts of a line
//   the readers of a text and of a file

#include "dialogue_local.h"

#include <base/file.h>
#include <base/print.h>
#include <base/scan.h>
#include <game/dialogue.h>
#include <script/function.h>
#include <script/nametable.h>
#include <script/script.h>
#include <value_local.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

namespace {

using dialogue::Ids;
using dialogue::ids;
using dialogue::nodeMembers;

// The node member names are interned at start, before the scripts' names.
[[maybe_unused]] const Ids& internedEarly = ids();

// --- the scanners and the text's line breaks

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The position of c in [s, e), or e.
const char* findChar(const char* s, const char* e, char c) {
    if (s >= e) return e;
    const void* p = memchr(s, c, static_cast<size_t>(e - s));
    return p ? static_cast<const char*>(p) : e;
}

// The first "\n" or "<br>" in [s, e), or e.
const char* findBreak(const char* s, const char* e) {
    const char* slash = findChar(s, e, '\\');
    while (slash < e && !(slash + 1 < e && slash[1] == 'n')) slash = findChar(slash + 1, e, '\\');
    const char* angle = findChar(s, std::min(slash, e), '<');
    while (angle < slash && !(e - angle >= 4 && memcmp(angle, "<br>", 4) == 0))
        angle = findChar(angle + 1, slash, '<');
    return std::min(slash, angle);
}

// The text with "\n" and "<br>" turned into line breaks, into out, a span at a time; at is
// its first break.
void convertBreaks(const char* s, const char* at, const char* e, std::string& out) {
    out.clear();
    while (at < e) {
        out.append(s, static_cast<size_t>(at - s));
        out += '\n';
        s = at + (*at == '\\' ? 2 : 4);
        at = findBreak(s, e);
    }
    out.append(s, static_cast<size_t>(e - s));
}

// --- the reader's messages

// The reader's messages, said when it is done in the order they first came: each once, a
// repeated one with its count (and, for the reader's own, the last line it stood on).
class Messages {
public:
    enum Kind { Tabs, Speaker, SharedRange, Bracket, TextChanged, Condition, Effect, kinds, Foreign = kinds };

    // The reader's own message of that kind on the file's line.
    void add(Kind kind, int line, bool error, const char* format, ...) __attribute__((format(printf, 5, 6))) {
        Entry* entry = m_byKind[kind] < 0 ? nullptr : &m_entries[static_cast<size_t>(m_byKind[kind])];
        if (!entry) {
            char text[512];
            va_list args;
            va_start(args, format);
            vsnprintf(text, sizeof text, format, args);
            va_end(args);
            m_byKind[kind] = static_cast<int>(m_entries.size());
            m_entries.push_back({text, kind, 0, line});
            entry = &m_entries.back();
        }
        ++entry->count;
        entry->last = line;
        ++(error ? m_errors : m_warnings);
    }
    // A line someone else printed while the reader ran (the script's compiler), with its line
    // feed: counted by its text.
    void addForeign(const std::string& line) {
        const auto found = m_foreign.find(line);
        if (found != m_foreign.end()) {
            ++m_entries[found->second].count;
        } else {
            m_foreign.emplace(line, m_entries.size());
            m_entries.push_back({line, Foreign, 1, 0});
        }
        ++(line.rfind("Warning:", 0) == 0 ? m_warnings : m_errors);
    }
    void say() const {
        for (const Entry& e : m_entries) {
            const int length = static_cast<int>(e.text.size()) - 1;
            if (e.count == 1)
                base::print("%s", e.text.c_str());
            else if (e.kind == Foreign)
                base::print("%.*s (%d times)\n", length, e.text.c_str(), e.count);
            else
                base::print("%.*s (%d times, the last on line %d)\n", length, e.text.c_str(), e.count,
                            e.last);
        }
    }
    int errors() const { return m_errors; }
    int warnings() const { return m_warnings; }

private:
    struct Entry {
        std::string text; // the first one, with its line feed
        int kind;
        int count;
        int last;
    };
    std::vector<Entry> m_entries;
    int m_byKind[kinds] = {-1, -1, -1, -1, -1, -1, -1};
    std::unordered_map<std::string, size_t> m_foreign;
    int m_errors = 0;
    int m_warnings = 0;
};

// --- conditions and effects

// Conditions and effects by their text: each distinct text is compiled once per file, one that
// does not compile too (its messages are said again, counted, wherever it stands).
class Compiled {
public:
    Compiled(const char* name, Messages& messages)
        : m_name(name), m_messages(messages), m_slots(firstSlots) {}
    // The function of me, npc and global that [s, e) compiles to, or null; shorter than two
    // characters is no expression. A text that does not compile is named with the file's line
    // after the script's own message; what compiled before the error is given still.
    script::Function* find(bool condition, const char* s, const char* e, int line) {
        if (e - s < 2) return nullptr;
        const auto length = static_cast<size_t>(e - s);
        const uint64_t hash = hashOf(s, length);
        const size_t mask = m_slots.size() - 1;
        size_t i = slotOf(hash, m_slots.size());
        while (m_slots[i].entry && !(m_slots[i].hash == hash && m_slots[i].length == length &&
                                     base::sameBytes(m_slots[i].text, s, length)))
            i = (i + 1) & mask;
        const Entry& entry = m_slots[i].entry ? m_entries[m_slots[i].entry - 1] : add(i, hash, s, length);
        if (entry.failed || !entry.messages.empty()) say(entry, condition, line);
        return entry.function.getFunction();
    }

private:
    struct Entry {
        script::Value function;
        std::vector<std::string> messages; // what the compiler reported
        bool failed = false;
    };
    // A text's place in the table, open addressing: texts are few and repeat often.
    struct Slot {
        uint64_t hash = 0;
        const char* text = nullptr; // in the file's text, which outlives the reading
        size_t length = 0;
        uint32_t entry = 0; // in m_entries, plus one; 0 for a free slot
    };
    static constexpr size_t firstSlots = 64;
    // The first slot to try: the hash's top bits, which every byte of the text moves.
    static size_t slotOf(uint64_t hash, size_t slots) {
        return static_cast<size_t>(hash >> __builtin_clzll(slots - 1));
    }
    // Texts are short: a word at a time, every byte counted.
    static uint64_t hashOf(const char* text, size_t size) {
        constexpr uint64_t mix = 0x9e3779b97f4a7c15u;
        const char* s = text;
        uint64_t h = size * mix;
        size_t n = size;
        for (; n >= 8; n -= 8, s += 8) {
            uint64_t word;
            memcpy(&word, s, 8);
            h = (h ^ word) * mix;
        }
        uint64_t rest = 0;
        if (size >= 8) {
            // The last eight bytes, over some of the words before.
            if (n) memcpy(&rest, text + size - 8, 8);
        } else {
            for (size_t i = 0; i < n; ++i) rest |= uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
        }
        h = (h ^ rest) * mix;
        return h ^ (h >> 29);
    }
    // The new text's entry, compiled, at the free slot i; kept out of find, which mostly finds
    // the text known.
    [[gnu::noinline]] const Entry& add(size_t i, uint64_t hash, const char* text, size_t length) {
        Entry entry;
        m_source.assign(text, length);
        static const char* const parameters[] = {"me", "npc", "global"};
        int errors = 0;
        script::Function* f =
            script::compileFunction(m_source.c_str(), 3, parameters, &errors, &entry.messages);
        entry.failed = errors > 0 || !f;
        if (f) entry.function = f;
        m_entries.push_back(std::move(entry));
        m_slots[i] = {hash, text, length, static_cast<uint32_t>(m_entries.size())};
        // At most half the slots are taken.
        if (2 * m_entries.size() > m_slots.size()) grow();
        return m_entries.back();
    }
    void grow() {
        std::vector<Slot> slots(2 * m_slots.size());
        const size_t mask = slots.size() - 1;
        for (const Slot& slot : m_slots) {
            if (!slot.entry) continue;
            size_t i = slotOf(slot.hash, slots.size());
            while (slots[i].entry) i = (i + 1) & mask;
            slots[i] = slot;
        }
        m_slots.swap(slots);
    }
    // The compiler's messages again, and the reader's own when the text does not compile.
    [[gnu::noinline]] void say(const Entry& entry, bool condition, int line) {
        for (const std::string& message : entry.messages) m_messages.addForeign(message);
        if (entry.failed) {
            m_messages.add(condition ? Messages::Condition : Messages::Effect, line, true,
                           "Error: The %s on line %d of %s does not compile\n",
                           condition ? "condition" : "effect", line, m_name);
        }
    }
    const char* m_name;
    Messages& m_messages;
    std::string m_source;
    std::vector<Slot> m_slots; // a power of two
    std::vector<Entry> m_entries;
};

// --- the shared lines

// The shared lines' nodes in the order their numbers first stood, with each number's place
// among them (plus one): a high number costs a small entry, not a node's room. A node is made
// as a line of its own is, when its first line closes (or sooner, when a line takes it while
// it is open still); its entry is null until then.
class SharedLines {
public:
    SharedLines() = default;
    SharedLines(const SharedLines&) = delete;
    SharedLines& operator=(const SharedLines&) = delete;
    // The nodes were made all through the reading and have mostly left the cache since: each
    // is fetched a few nodes before its share goes.
    ~SharedLines() {
        constexpr size_t ahead = 8;
        const size_t count = m_nodes.size();
        for (size_t i = 0; i < count; ++i) {
            if (i + ahead < count) __builtin_prefetch(m_nodes[i + ahead].getRecord(), 1);
            m_nodes[i].~Value();
            new (&m_nodes[i]) script::Value();
        }
    }

    // The place (from 1) of the shared line of that number; first when the number stands for
    // the first time. A place stays the number's for the whole reading.
    uint32_t place(size_t number, bool& first) {
        first = !(number < m_place.size() && m_place[number]);
        return first ? add(number) : m_place[number];
    }
    // The node at the place: null until its first line is made.
    script::Value& node(uint32_t place) { return m_nodes[place - 1]; }

private:
    [[gnu::noinline]] uint32_t add(size_t number) {
        if (m_place.size() <= number) m_place.resize(number + 1);
        m_nodes.emplace_back();
        return m_place[number] = static_cast<uint32_t>(m_nodes.size());
    }
    std::vector<script::Value> m_nodes;
    std::vector<uint32_t> m_place; // 0 for none yet
};

// --- the open lines and the nodes they make

// Values waiting in file order, a list whose entries past its end stay made, null, for the
// next ones: letting go of entries that were moved from destroys nothing.
class Waiting {
public:
    size_t size() const { return m_size; }
    script::Value* data() { return m_values.data(); }
    script::Value& operator[](size_t i) { return m_values[i]; }
    script::Value& back() { return m_values[m_size - 1]; }
    // A new entry at the end, null.
    script::Value& add() {
        if (m_size == m_values.size()) grow();
        return m_values[m_size++];
    }
    // Ends the list at n; an entry past it that still holds a value (one a write refused)
    // lets go of it.
    void cut(size_t n) {
        for (size_t i = n; i < m_size; ++i) {
            if (!m_values[i].isNull()) m_values[i] = script::Value();
        }
        m_size = n;
    }
    // Ends the list at n, whose entries past it were all moved into a new array (left null).
    void cutMoved(size_t n) { m_size = n; }

private:
    // Many entries at once: the root's children wait to the end.
    [[gnu::noinline]] void grow() { m_values.resize(std::max<size_t>(64, 2 * m_values.size())); }
    std::vector<script::Value> m_values;
    size_t m_size = 0;
};

// The members a line may set besides its speaker, as bits: a node's names are always text,
// speaker, condition, effect and children in that order, those it has.
enum Member : uint32_t { HasText = 1, HasCondition = 2, HasEffect = 4, HasChildren = 8, memberSets = 16 };

// Each set of a node's names, checked once.
struct NodeNames {
    script::Value::Names names[memberSets];
    NodeNames() {
        for (uint32_t set = 0; set < memberSets; ++set) {
            uint32_t list[nodeMembers];
            names[set] = script::Value::checkNames(list, idsOf(set, list));
        }
    }
    // The names of the set, in order, into list; gives their count.
    static uint32_t idsOf(uint32_t set, uint32_t* list) {
        const Ids& id = ids();
        uint32_t n = 0;
        if (set & HasText) list[n++] = id.text;
        list[n++] = id.speaker;
        if (set & HasCondition) list[n++] = id.condition;
        if (set & HasEffect) list[n++] = id.effect;
        if (set & HasChildren) list[n++] = id.children;
        return n;
    }
};

const NodeNames& nodeNames() {
    static const NodeNames table;
    return table;
}

// What a line of its own sets, kept until its node is made: its members in their order, the
// children last (made when the line closes).
struct Line {
    script::Value members[nodeMembers];
    uint32_t count = 0;
    uint32_t set = 0; // Member bits
    // A new member, null, after the others.
    script::Value& add(Member member) {
        set |= member;
        return members[count++];
    }
    script::Value& addSpeaker() { return members[count++]; }
};

// The lines that may still take children, deepest last, over the root (depth -1). Children
// wait in one list, each open line's after its own place in it, and go into the line's
// "children" array when the line closes, in one step each. A line of its own, and the first
// line of a shared number, is made only then, with its members and children at once, into its
// place in the list; the shared lines keep a shared number's node from then on. A shared line
// open twice (within itself) takes its children at once instead, so that they keep file order:
// every line open then is made at that point.
class OpenLines {
public:
    explicit OpenLines(SharedLines& shared) : m_shared(shared) {
        Open& root = push(-1, 0);
        root.node.setObject();
    }
    // Closes the lines at the depth or deeper; true when the shared line at the place (0 for
    // none) is open still, whose node is then made.
    bool closeTo(int depth, uint32_t place) {
        while (top().depth >= depth) close();
        if (!place) return false;
        bool again = false;
        for (size_t i = 0; i < m_count; ++i) {
            if (m_open[i].shared == place) again = m_open[i].direct = true;
        }
        if (again) {
            // Every line gives up what waits, so that the node's children so far come first.
            for (size_t i = m_count; i-- > 0;) {
                if (m_open[i].node.isNull())
                    makeKept(m_open[i]);
                else
                    give(m_open[i]);
            }
            for (size_t i = 0; i < m_count; ++i) m_open[i].first = 0;
        }
        return again;
    }
    // The node of the shared line at the place, made, as the last child of the deepest open
    // line, is open at the depth; direct when closeTo found it open.
    void open(const script::Value& node, uint32_t place, int depth, bool direct) {
        Open& parent = top();
        if (parent.direct) {
            script::Value child = node;
            append(parent.node, &child, 1);
        } else {
            m_waiting.add() = node;
        }
        Open& o = push(depth, m_waiting.size());
        o.node = node;
        o.direct = direct;
        o.shared = place;
    }
    // A line not made yet, as the last child of the deepest open line, is open at the depth:
    // its members go into the line given, then opened() is called. The place is its shared
    // number's when it is that number's first line, else 0.
    Line& openOwn(int depth, uint32_t place) {
        m_waiting.add();
        Open& o = push(depth, m_waiting.size());
        o.shared = place;
        Line& line = o.line;
        line.count = 0;
        line.set = 0;
        return line;
    }
    void opened() {
        Open& parent = m_open[m_count - 2];
        if (!parent.direct) return;
        // Its parent takes it at once: it is made now.
        Open& o = top();
        makeKept(o);
        append(parent.node, &m_waiting.back(), 1);
        m_waiting.cut(m_waiting.size() - 1);
        o.first = m_waiting.size();
    }
    // Closes every line; the root's children.
    script::Value finish() {
        while (m_count > 1) close();
        give(m_open[0]);
        script::Value lines = std::move(m_open[0].node[m_ids.children]);
        return lines.isArray() ? lines : script::Value();
    }

private:
    struct Open {
        script::Value node; // null for a line of its own not made yet
        Line line;
        int depth = 0;
        size_t first = 0;    // its children in m_waiting; a line's own place is just before
        uint32_t shared = 0; // its shared number's place, or 0
        bool direct = false; // takes its children at once
    };
    void close() {
        Open& o = top();
        if (o.node.isNull()) {
            make(o, false);
            if (o.shared) [[unlikely]]
                keepShared(o.shared, m_waiting[o.first - 1]);
        } else {
            give(o);
            // Its parent or the waiting list holds the line too: the open entry's share goes
            // without making the line a possible cycle root.
            if (!o.node.dropHeldShare()) o.node = script::Value();
        }
        --m_count;
    }
    Open& top() { return m_open[m_count - 1]; }
    // Entries stay for the next line at their place, their values null.
    Open& push(int depth, size_t first) {
        if (m_count == m_made) grow();
        Open& o = m_open[m_count++];
        o.depth = depth;
        o.first = first;
        o.direct = false;
        return o;
    }
    // One more entry, once per depth reached: kept out of push, which runs for every line.
    [[gnu::noinline]] void grow() {
        m_open.emplace_back();
        ++m_made;
    }
    // Makes the line's node of its members and waiting children, into its place in the
    // waiting list; kept open, the entry holds it too.
    void make(Open& o, bool keep) {
        Line& line = o.line;
        const size_t count = m_waiting.size() - o.first;
        const bool whole = count > 0 && count <= script::Value::maxElements;
        // The members go into the record once, where they stay; the children's array is
        // made there.
        script::Value& node = m_waiting[o.first - 1];
        const uint32_t set = line.set | (whole ? uint32_t(HasChildren) : 0u);
        if (script::Value* members = node.makeObject(m_names.names[set], line.members, line.count)) {
            if (whole) {
                members[line.count].makeArray(m_waiting.data() + o.first, static_cast<uint32_t>(count));
                m_waiting.cutMoved(o.first);
            }
        } else {
            if (whole) {
                // A line's members are plain values, null once moved: the array takes all of them.
                script::Value& children = line.add(HasChildren);
                children.makeArray(m_waiting.data() + o.first, static_cast<uint32_t>(count));
                m_waiting.cutMoved(o.first);
            }
            uint32_t names[nodeMembers];
            NodeNames::idsOf(line.set, names);
            node.setObject();
            for (uint32_t k = 0; k < line.count; ++k) node[names[k]] = std::move(line.members[k]);
        }
        line.count = 0;
        line.set = 0;
        if (!whole && count > 0) {
            // Past the array's limit each says so, as any write there does.
            give(o, node);
        }
        if (keep) o.node = node;
    }
    // make for a line that stays open.
    void makeKept(Open& o) {
        make(o, true);
        if (o.shared) keepShared(o.shared, o.node);
    }
    // The shared lines keep the node of a shared number's first line once it is made: kept
    // out of close, which mostly makes lines of their own.
    [[gnu::noinline]] void keepShared(uint32_t place, const script::Value& node) {
        m_shared.node(place) = node;
    }
    // Moves the line's waiting children to the end of its "children".
    void give(Open& o) { give(o, o.node); }
    void give(Open& o, script::Value& node) {
        if (m_waiting.size() == o.first) return;
        append(node, m_waiting.data() + o.first, m_waiting.size() - o.first);
        m_waiting.cut(o.first);
    }
    static void append(script::Value& node, script::Value* lines, size_t count) {
        script::Value& children = node[ids().children];
        if (children.getFlags() == script::Value::Null && count <= script::Value::maxElements) {
            // The first children: the array is made at its size.
            children.makeArray(lines, static_cast<uint32_t>(count));
            return;
        }
        const uint32_t size = children.size();
        const size_t room =
            std::min<size_t>(count, script::Value::maxElements - std::min(size, script::Value::maxElements));
        size_t i = 0;
        if (room > 0 && children.setArray(size + static_cast<uint32_t>(room))) {
            for (; i < room; ++i) children[size + static_cast<uint32_t>(i)] = std::move(lines[i]);
        }
        // Past the array's limit each says so, as any write there does.
        for (; i < count; ++i) children[children.size()] = std::move(lines[i]);
    }
    const Ids& m_ids = ids();
    const NodeNames& m_names = nodeNames();
    SharedLines& m_shared;
    std::vector<Open> m_open;
    size_t m_count = 0; // open entries in m_open
    size_t m_made = 0;  // entries in m_open
    Waiting m_waiting;
};

// --- the reader: the parts of a line

// A speaker tag, right after the tabs.
constexpr char playerTag[] = "me:";
constexpr char partnerTag[] = "npc:";

// Whether [p, end) starts with the tag (without its NUL).
template <size_t N>
bool startsWith(const char* p, const char* end, const char (&tag)[N]) {
    return static_cast<size_t>(end - p) >= N - 1 && memcmp(p, tag, N - 1) == 0;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where a line's text stops, and what lies in it on the way.
struct TextScan {
    const char* stop;           // the first "[" or line feed, or the end
    const char* brk = nullptr;  // the first "\n" or "<br>"
    const char* zero = nullptr; // the first zero byte
};

// The text from p on, scanned to its stop: each byte looked for only until it is found.
TextScan scanText(const char* p, const char* end) {
    TextScan scan{p};
    for (const char*& at = scan.stop;; ++at) {
        if (scan.zero)
            at = base::firstOf<'\n', '['>(at, end);
        else if (scan.brk)
            at = base::firstOf<'\n', '[', '\0'>(at, end);
        else
            at = base::firstOf<'\n', '[', '\\', '<', '\0'>(at, end);
        if (at == end || *at == '\n' || *at == '[') break;
        if (*at == 0)
            scan.zero = at;
        else if (!scan.brk &&
                 (*at == '\\' ? end - at >= 2 && at[1] == 'n' : end - at >= 4 && memcmp(at, "<br>", 4) == 0))
            scan.brk = at;
    }
    return scan;
}

// Where the line being read goes: its place among the open lines and where its members are
// set.
struct LineTarget {
    int depth;
    uint32_t place = 0;            // its shared number's, from 1, or 0 for none
    bool direct = false;           // that shared line is open still, above it
    Line* own = nullptr;           // a line of its own or its number's first, made when it closes
    script::Value* node = nullptr; // else its shared number's node, made before

    // The member, new in a line of its own, else the node's.
    script::Value& member(Member bit, uint32_t id) { return own ? own->add(bit) : (*node)[id]; }
    script::Value& speaker(uint32_t id) { return own ? own->addSpeaker() : (*node)[id]; }
};

// Reads a dialogue's text a line at a time, each part of a line by a member of its own, in
// the order they stand; the open lines place each line's node by its depth. The parts are
// inlined into the loop, as one function's branches: left to itself the compiler keeps some
// out of it, and the reading takes 6% more instructions.
class Reader {
public:
    Reader(const char* text, size_t size, const char* name)
        : m_cur(text), m_end(text ? text + size : nullptr), m_name(name ? name : ""),
          m_compiled(m_name, m_messages) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The top-level lines; the messages are said when it is done.
    script::Value read(DialogueProblems* problems);

private:
    // What a line's indentation holds: the line goes on, is skipped, or the reading stops.
    enum class Indent { Line, Blank, Stop };
    // The line's number when it has none.
    static constexpr long noNumber = -1;

    // One line, from m_cur on; false when the reading stops at it.
    [[gnu::always_inline]] inline bool readLine();
    // Leading tabs: their count is the depth; a space stops the reading, a bare line is blank.
    [[gnu::always_inline]] inline Indent readIndent(const char*& p, int& depth);
    // "me:" is the player's line, "npc:" the other party's; another tag stops the reading.
    [[gnu::always_inline]] inline bool readSpeaker(const char*& p, int& speaker);
    // An optional shared number: white space, a sign, digits (0 to maxSharedLine); then blanks.
    [[gnu::always_inline]] inline bool readSharedNumber(const char*& p, long& number);
    // The lines at its depth or deeper close; then the line is open, as its number says.
    [[gnu::always_inline]] inline LineTarget openLine(int depth, long number);
    // The text up to "[" or the line's end, trailing blanks cut, "\n" and "<br>" as breaks.
    [[gnu::always_inline]] inline const char* readText(const char* p, LineTarget& target);
    // "[condition]" where the text stops, then "[effect]", each compiled from two bytes on.
    [[gnu::always_inline]] inline const char* readBrackets(const char* bracket, LineTarget& target);
    // One of them from its "[": its "]", or the line's end where that comes first (said).
    [[gnu::always_inline]] inline const char* readBracket(const char* bracket, bool condition,
                                                          LineTarget& target);

    // Whether p, from a scan for a byte of the line, is at its end.
    bool atLineEnd(const char* p) const { return p == m_end || *p == '\n'; }

    const char* m_cur; // the next line's start
    const char* const m_end;
    const char* const m_name;
    int m_lineNumber = 0;
    int m_stoppedAt = 0;
    const Ids& m_ids = ids();
    SharedLines m_shared;
    OpenLines m_open{m_shared};
    std::string m_buffer; // a text with its breaks converted
    script::TextStore m_texts;
    Messages m_messages;
    Compiled m_compiled;
};

script::Value Reader::read(DialogueProblems* problems) {
    while (m_cur < m_end) {
        if (!readLine()) {
            m_stoppedAt = m_lineNumber;
            break;
        }
    }
    script::Value lines = m_open.finish();
    m_messages.say();
    if (problems) *problems = {m_messages.errors(), m_messages.warnings(), m_stoppedAt};
    return lines;
}

bool Reader::readLine() {
    // Lines are read whole, however long, in one pass: nothing before the text holds a line
    // feed, so the line's end is found where the text ends.
    const char* p = m_cur;
    ++m_lineNumber;
    // The text a few lines on is fetched while this one is read.
    constexpr ptrdiff_t ahead = 1024;
    if (m_end - m_cur > ahead) __builtin_prefetch(m_cur + ahead);
    int depth = 0;
    const Indent indent = readIndent(p, depth);
    if (indent != Indent::Line) return indent == Indent::Blank;
    int speaker = 0;
    long number = noNumber;
    if (!readSpeaker(p, speaker) || !readSharedNumber(p, number)) return false;
    LineTarget target = openLine(depth, number);
    const char* stop = readText(p, target);
    target.speaker(m_ids.speaker) = speaker;
    const char* lineEnd = atLineEnd(stop) ? stop : readBrackets(stop, target);
    m_cur = lineEnd < m_end ? lineEnd + 1 : m_end;
    if (target.own)
        m_open.opened();
    else
        m_open.open(*target.node, target.place, depth, target.direct);
    return true;
}

Reader::Indent Reader::readIndent(const char*& p, int& depth) {
    if (*p == ' ') {
        m_messages.add(Messages::Tabs, m_lineNumber, true, "Error: Dialogue must indented with tabs\n");
        return Indent::Stop;
    }
    const char* tabsEnd = base::firstNotOf<'\t'>(p, m_end);
    depth = static_cast<int>(tabsEnd - p);
    p = tabsEnd;
    if (p == m_end || *p == '\n') {
        m_cur = p < m_end ? p + 1 : m_end;
        return Indent::Blank;
    }
    if (*p == '\r' && (p + 1 == m_end || p[1] == '\n')) {
        m_cur = p + 1 < m_end ? p + 2 : m_end;
        return Indent::Blank;
    }
    return Indent::Line;
}

bool Reader::readSpeaker(const char*& p, int& speaker) {
    if (startsWith(p, m_end, playerTag)) {
        speaker = dialogue::playerSpeaker;
        p += sizeof playerTag - 1;
        return true;
    }
    if (startsWith(p, m_end, partnerTag)) {
        speaker = dialogue::partnerSpeaker;
        p += sizeof partnerTag - 1;
        return true;
    }
    const char* lineEnd = findChar(p, m_end, '\n');
    m_messages.add(Messages::Speaker, m_lineNumber, true, "Unknown speaker %.*s on line %d\n",
                   static_cast<int>(std::min<ptrdiff_t>(6, lineEnd - p)), p, m_lineNumber);
    return false;
}

bool Reader::readSharedNumber(const char*& p, long& number) {
    // Without a number the text starts after the blanks.
    const char* blanks = p;
    if (blanks < m_end && *blanks == ' ') ++blanks;
    const char* q = blanks;
    const char* start = nullptr; // the number's, when one follows
    // Most lines go on with a space and a word: no byte above '9' is white space, a sign or a
    // digit.
    if (q < m_end && static_cast<unsigned char>(*q) <= '9') {
        while (blanks < m_end && isBlank(*blanks)) ++blanks;
        q = blanks;
        // No byte below '0' but white space and signs can start a number.
        if (q < m_end && static_cast<unsigned char>(*q) < '0') {
            while (q < m_end && (isBlank(*q) || *q == '\r' || *q == '\v' || *q == '\f')) ++q;
        }
        const char* sign = q;
        if (q < m_end && (*q == '+' || *q == '-')) ++q;
        if (q < m_end && isDigit(*q)) start = sign;
    }
    if (!start) {
        p = blanks;
        return true;
    }
    long value = 0;
    for (; q < m_end && isDigit(*q); ++q) {
        if (value <= maxSharedLine) value = value * 10 + (*q - '0');
    }
    if (*start == '-' && value != 0) value = -value;
    if (value < 0 || value > maxSharedLine) {
        m_messages.add(Messages::SharedRange, m_lineNumber, true,
                       "Error: Shared line number %.*s out of range (0 to %d) in %s on line %d\n",
                       static_cast<int>(std::min<ptrdiff_t>(q - start, 24)), start, maxSharedLine, m_name,
                       m_lineNumber);
        return false;
    }
    number = value;
    p = q;
    while (p < m_end && isBlank(*p)) ++p;
    return true;
}

LineTarget Reader::openLine(int depth, long number) {
    // The lines it closes take their children before anything on it is set; a shared line's
    // node is made by then, unless this is its first line.
    LineTarget target{depth};
    bool first = true;
    if (number != noNumber) target.place = m_shared.place(static_cast<size_t>(number), first);
    if (first) {
        m_open.closeTo(depth, 0);
        target.own = &m_open.openOwn(depth, target.place);
    } else {
        target.direct = m_open.closeTo(depth, target.place);
        target.node = &m_shared.node(target.place);
    }
    return target;
}

const char* Reader::readText(const char* p, LineTarget& target) {
    const TextScan scan = scanText(p, m_end);
    const char* textEnd = scan.stop;
    // White space and carriage returns lie below '!': most texts end on none.
    while (textEnd > p && static_cast<unsigned char>(textEnd[-1]) <= ' ' &&
           (isBlank(textEnd[-1]) || textEnd[-1] == '\r'))
        --textEnd;
    if (textEnd > p) {
        if (!target.own && target.node->has(m_ids.text))
            m_messages.add(Messages::TextChanged, m_lineNumber, false,
                           "Warning: Changing text on shared line [%d]\n", m_lineNumber);
        // A text holds no zero byte: it ends there.
        if (scan.zero) textEnd = scan.zero;
        script::Value& text = target.member(HasText, m_ids.text);
        if (scan.brk && scan.brk < textEnd) {
            convertBreaks(p, scan.brk, textEnd, m_buffer);
            m_texts.set(text, m_buffer.data(), static_cast<uint32_t>(m_buffer.size()));
        } else {
            m_texts.set(text, p, static_cast<uint32_t>(textEnd - p));
        }
    }
    return scan.stop;
}

const char* Reader::readBrackets(const char* bracket, LineTarget& target) {
    const char* close = readBracket(bracket, true, target);
    if (atLineEnd(close)) return close;
    const char* effect = base::firstOf<'[', '\n'>(close + 1, m_end);
    if (atLineEnd(effect)) return effect;
    close = readBracket(effect, false, target);
    return atLineEnd(close) ? close : base::firstOf<'\n'>(close + 1, m_end);
}

const char* Reader::readBracket(const char* bracket, bool condition, LineTarget& target) {
    const char* close = base::firstOf<']', '\n'>(bracket + 1, m_end);
    if (atLineEnd(close)) {
        m_messages.add(Messages::Bracket, m_lineNumber, true, "Expected ']' on line %d\n", m_lineNumber);
        return close;
    }
    if (script::Function* f = m_compiled.find(condition, bracket + 1, close, m_lineNumber)) {
        if (condition)
            target.member(HasCondition, m_ids.condition) = f;
        else
            target.member(HasEffect, m_ids.effect) = f;
    }
    return close;
}

} // namespace

// --- the readers of a text and of a file

script::Value readDialogue(const char* text, size_t size, const char* name, DialogueProblems* problems) {
    return Reader(text, size, name).read(problems);
}

script::Value loadDialogue(const char* path) {
    if (!path) path = "";
    base::print("Loading dialogue %s\n", path);
    size_t size = 0;
    std::unique_ptr<char[]> text = base::readTextFile(path, &size);
    if (!text) {
        base::print("Error: Failed to load dialogue %s\n", path);
        return script::Value();
    }
    DialogueProblems problems;
    script::Value lines = readDialogue(text.get(), size, path, &problems);
    // The reader's messages name lines, not the file: one more line names it.
    const auto plural = [](int n) { return n == 1 ? "" : "s"; };
    if (problems.errors > 0) {
        std::string also;
        if (problems.warnings > 0)
            also = " and " + std::to_string(problems.warnings) + " warning" + plural(problems.warnings);
        if (problems.stoppedAt > 0)
            base::print("Error: Dialogue %s gave %d error%s%s while it was read, and stopped at line %d\n",
                        path, problems.errors, plural(problems.errors), also.c_str(), problems.stoppedAt);
        else
            base::print("Error: Dialogue %s gave %d error%s%s while it was read\n", path, problems.errors,
                        plural(problems.errors), also.c_str());
    } else if (problems.warnings > 0) {
        base::print("Warning: Dialogue %s gave %d warning%s while it was read\n", path, problems.warnings,
                    plural(problems.warnings));
    }
    return lines;
}
