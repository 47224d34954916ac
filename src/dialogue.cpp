#include <audio/audio.h>
#include <base/file.h>
#include <base/game.h>
#include <base/input.h>
#include <base/print.h>
#include <base/scan.h>
#include <game/action.h>
#include <game/dialogue.h>
#include <game/object.h>
#include <gui/label.h>
#include <gui/widget.h>
#include <script/context.h>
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

struct Ids {
    uint32_t speaker = script::NameTable::intern("speaker");
    uint32_t text = script::NameTable::intern("text");
    uint32_t condition = script::NameTable::intern("condition");
    uint32_t effect = script::NameTable::intern("effect");
    uint32_t children = script::NameTable::intern("children");
};

// The members a node can have: text, speaker, condition, effect and children.
constexpr uint32_t nodeMembers = 5;

const Ids& ids() {
    static const Ids table;
    return table;
}

// Interned at start, before the scripts' names, so that a node's members stay within its
// record's dense table.
[[maybe_unused]] const Ids& internedEarly = ids();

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

} // namespace

script::Value readDialogue(const char* text, size_t size, const char* name, DialogueProblems* problems) {
    if (!name) name = "";
    const Ids& id = ids();
    SharedLines shared;
    OpenLines open(shared);
    std::string buffer;
    script::TextStore texts;
    Messages messages;
    Compiled compiled(name, messages);
    int stoppedAt = 0;

    const char* cur = text;
    const char* const end = text + size;
    int lineNumber = 0;
    while (text && cur < end) {
        // Lines are read whole, however long, in one pass: nothing before the text holds a
        // line feed, so the line's end is found where the text ends.
        const char* p = cur;
        ++lineNumber;
        // The text a few lines on is fetched while this one is read.
        constexpr ptrdiff_t ahead = 1024;
        if (end - cur > ahead) __builtin_prefetch(cur + ahead);
        if (*p == ' ') {
            messages.add(Messages::Tabs, lineNumber, true, "Error: Dialogue must indented with tabs\n");
            stoppedAt = lineNumber;
            break;
        }
        const char* tabsEnd = base::firstNotOf<'\t'>(p, end);
        const int depth = static_cast<int>(tabsEnd - p);
        p = tabsEnd;
        if (p == end || *p == '\n') {
            cur = p < end ? p + 1 : end;
            continue;
        }
        if (*p == '\r' && (p + 1 == end || p[1] == '\n')) {
            cur = p + 1 < end ? p + 2 : end;
            continue;
        }

        int speaker;
        // The first four bytes, as a word in memory order (zero past the end), against
        // "me:" and "npc:".
        uint32_t head = 0, meWord, npcWord, meMask;
        if (end - p >= 4)
            memcpy(&head, p, 4);
        else
            memcpy(&head, p, static_cast<size_t>(end - p));
        memcpy(&meWord, "me:", 4);
        memcpy(&npcWord, "npc:", 4);
        memcpy(&meMask, "\xff\xff\xff", 4);
        if ((head & meMask) == meWord) {
            speaker = 1;
            p += 3;
        } else if (head == npcWord) {
            speaker = 0;
            p += 4;
        } else {
            const char* lineEnd = findChar(p, end, '\n');
            messages.add(Messages::Speaker, lineNumber, true, "Unknown speaker %.*s on line %d\n",
                         static_cast<int>(std::min<ptrdiff_t>(6, lineEnd - p)), p, lineNumber);
            stoppedAt = lineNumber;
            break;
        }

        // An optional shared number: white space, a sign, then digits. Without one the text
        // starts after the blanks.
        bool direct = false;
        uint32_t place = 0;            // the shared line's, from 1
        script::Value* node = nullptr; // the shared line's, when made before this line
        const char* blanks = p;
        if (blanks < end && *blanks == ' ') ++blanks;
        const char* q = blanks;
        const char* sign = nullptr; // where the number starts, when one follows
        // Most lines go on with a space and a word: no byte above '9' is white space, a sign
        // or a digit.
        if (q < end && static_cast<unsigned char>(*q) <= '9') {
            while (blanks < end && isBlank(*blanks)) ++blanks;
            q = blanks;
            // No byte below '0' but white space and signs can start a number.
            if (q < end && static_cast<unsigned char>(*q) < '0') {
                while (q < end && (isBlank(*q) || *q == '\r' || *q == '\v' || *q == '\f')) ++q;
            }
            const char* start = q;
            if (q < end && (*q == '+' || *q == '-')) ++q;
            if (q < end && *q >= '0' && *q <= '9') sign = start;
        }
        if (sign) {
            long number = 0;
            while (q < end && *q >= '0' && *q <= '9') {
                if (number <= maxSharedLine) number = number * 10 + (*q - '0');
                ++q;
            }
            if (*sign == '-' && number != 0) number = -number;
            if (number < 0 || number > maxSharedLine) {
                messages.add(Messages::SharedRange, lineNumber, true,
                             "Error: Shared line number %.*s out of range (0 to %d) in %s on line %d\n",
                             static_cast<int>(std::min<ptrdiff_t>(q - sign, 24)), sign, maxSharedLine, name,
                             lineNumber);
                stoppedAt = lineNumber;
                break;
            }
            bool first;
            place = shared.place(static_cast<size_t>(number), first);
            p = q;
            while (p < end && isBlank(*p)) ++p;
            // The lines this one closes take their children before anything on it is set; a
            // shared line's node is made by then, unless this is its first line.
            if (first) {
                open.closeTo(depth, 0);
            } else {
                direct = open.closeTo(depth, place);
                node = &shared.node(place);
            }
        } else {
            p = blanks;
            open.closeTo(depth, 0);
        }
        // A line of its own, or a shared number's first, is open from here; its node is made
        // when it closes.
        Line* line = node ? nullptr : &open.openOwn(depth, place);

        // The text runs to the first "[" or the line's end; its first break and its first
        // zero byte (where it ends) are found on the way.
        const char* at = p;
        const char* brk = nullptr;
        const char* zero = nullptr;
        for (;; ++at) {
            if (zero)
                at = base::firstOf<'\n', '['>(at, end);
            else if (brk)
                at = base::firstOf<'\n', '[', '\0'>(at, end);
            else
                at = base::firstOf<'\n', '[', '\\', '<', '\0'>(at, end);
            if (at == end || *at == '\n' || *at == '[') break;
            if (*at == 0)
                zero = at;
            else if (!brk && (*at == '\\' ? end - at >= 2 && at[1] == 'n'
                                          : end - at >= 4 && memcmp(at, "<br>", 4) == 0))
                brk = at;
        }
        const char* lineEnd = at < end && *at == '[' ? nullptr : at; // null until found
        const char* textEnd = at;
        // White space and carriage returns lie below '!': most texts end on none.
        while (textEnd > p && static_cast<unsigned char>(textEnd[-1]) <= ' ' &&
               (isBlank(textEnd[-1]) || textEnd[-1] == '\r'))
            --textEnd;
        if (textEnd > p) {
            if (!line && node->has(id.text))
                messages.add(Messages::TextChanged, lineNumber, false,
                             "Warning: Changing text on shared line [%d]\n", lineNumber);
            // A text holds no zero byte: it ends there.
            if (zero) textEnd = zero;
            script::Value& text = line ? line->add(HasText) : (*node)[id.text];
            if (brk && brk < textEnd) {
                convertBreaks(p, brk, textEnd, buffer);
                texts.set(text, buffer.data(), static_cast<uint32_t>(buffer.size()));
            } else {
                texts.set(text, p, static_cast<uint32_t>(textEnd - p));
            }
        }
        if (line)
            line->addSpeaker() = speaker;
        else
            (*node)[id.speaker] = speaker;

        if (!lineEnd) {
            const char* bracket = at;
            const char* close = base::firstOf<']', '\n'>(bracket + 1, end);
            if (close == end || *close == '\n') {
                lineEnd = close;
                messages.add(Messages::Bracket, lineNumber, true, "Expected ']' on line %d\n", lineNumber);
            } else {
                if (script::Function* f = compiled.find(true, bracket + 1, close, lineNumber))
                    (line ? line->add(HasCondition) : (*node)[id.condition]) = f;
                const char* open = base::firstOf<'[', '\n'>(close + 1, end);
                if (open == end || *open == '\n') {
                    lineEnd = open;
                } else {
                    const char* closeEffect = base::firstOf<']', '\n'>(open + 1, end);
                    if (closeEffect == end || *closeEffect == '\n') {
                        lineEnd = closeEffect;
                        messages.add(Messages::Bracket, lineNumber, true, "Expected ']' on line %d\n",
                                     lineNumber);
                    } else {
                        if (script::Function* f = compiled.find(false, open + 1, closeEffect, lineNumber))
                            (line ? line->add(HasEffect) : (*node)[id.effect]) = f;
                        lineEnd = base::firstOf<'\n'>(closeEffect + 1, end);
                    }
                }
            }
        }
        cur = lineEnd < end ? lineEnd + 1 : end;
        if (line)
            open.opened();
        else
            open.open(*node, place, depth, direct);
    }
    script::Value lines = open.finish();
    messages.say();
    if (problems) *problems = {messages.errors(), messages.warnings(), stoppedAt};
    return lines;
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

// View

namespace {

// The panel's Label "speaker", when it has one, names the other party: its definition's
// "name", else its node name without a file extension ("sword.xml" shows as "sword").
void showSpeaker(gui::Widget* panel, const Object* npc) {
    auto* label = panel ? panel->getWidget<gui::Label>("speaker") : nullptr;
    if (!label) return;
    std::string name;
    const char* defined = npc ? npc->getData().find("data.name").getString() : nullptr;
    if (defined && *defined) {
        name = defined;
    } else if (npc) {
        name = npc->getName();
        name = name.substr(0, name.find('.'));
    }
    label->setCaption(name.c_str());
}

} // namespace

DialogueView::DialogueView(gui::Widget* widget, base::Input* input) : m_widget(widget), m_input(input) {
    if (!m_widget) {
        base::print("Error: No \"dialogue\" widget in the GUI: conversations are off\n");
        return;
    }
    m_widget->setVisible(false);
    m_text = m_widget->getWidget<gui::Label>("text");
    if (!m_text) {
        base::print("Error: The \"dialogue\" widget has no Label \"text\": conversations are off\n");
        return;
    }
    if (!m_widget->getWidget<gui::Label>(2)) {
        base::print(
            "Error: The \"dialogue\" widget has no Label as its child 2 (the answer row): conversations "
            "are off\n");
        return;
    }
    m_enabled = true;
}

DialogueView::~DialogueView() {
    // The partners took their dialogues with them when they went; shared lines that lead
    // back to each other only hold one another now.
    m_current = script::Value();
    m_passed.clear();
    script::Value::collectCycles();
}

void DialogueView::playSound(const char* name) {
    audio::play(0, name);
}

bool DialogueView::pressed(unsigned action) const {
    const base::Input* input = m_input ? m_input : base::Game::getInput();
    return input && input->isPressed(action);
}

bool DialogueView::holds(const script::Value& line) const {
    const script::Value& condition = line.get(ids().condition);
    script::Function* f = condition.getFunction();
    if (!f) return true;
    const script::Value& me = m_player ? m_player->getData() : script::Value::nullValue;
    const script::Value& npc = m_npc ? m_npc->getData() : script::Value::nullValue;
    return f->call(me, npc).toBool();
}

void DialogueView::run(const script::Value& line) {
    // The line is held here: the effect may change what refers to it.
    const script::Value keep = line;
    if (script::Function* f = keep.get(ids().effect).getFunction()) {
        const script::Value& me = m_player ? m_player->getData() : script::Value::nullValue;
        const script::Value& npc = m_npc ? m_npc->getData() : script::Value::nullValue;
        f->call(me, npc);
    }
}

bool DialogueView::follow(const script::Value& line, const script::Value& children) {
    // The lines without text passed through since the last text shown or answer chosen.
    if (m_length > 0)
        m_passed.clear();
    else
        m_passed.push_back(line);
    if (m_length == 0 && leadsNowhereNew(children)) {
        end();
        return false;
    }
    m_following = true;
    start(children, m_player, m_npc);
    m_following = false;
    return true;
}

bool DialogueView::leadsNowhereNew(const script::Value& children) const {
    const auto passed = [this](const script::Value& v) {
        for (const script::Value& p : m_passed)
            if (p.getRecord() == v.getRecord()) return true;
        return false;
    };
    // Only the other party's lines can follow by themselves; all of them passed already:
    // the conversation would go round without a word.
    for (const script::Value::Member& m : children) {
        const script::Value& next = *m.value;
        if (next.isObject() && next.get(ids().speaker).asInt() == 0 && !passed(next)) return false;
    }
    return true;
}

void DialogueView::linkPartners() {
    Object* player = m_player;
    Object* npc = m_npc;
    if (player) player->setTalkTarget(npc);
    if (npc) npc->setTalkTarget(player);
}

bool DialogueView::start(const script::Value& lines, Object* player, Object* npc) {
    if (!m_enabled) return false;
    const bool wasIdle = !m_npc;
    m_npc = npc;
    m_player = player;

    if (!m_following) m_passed.clear();

    // Members are copied first: a condition may change the list.
    std::vector<script::Value> candidates;
    const script::Value list = lines;
    {
        // The conditions run inside one context: they share one run budget, and what they
        // let go of is collected once when it closes instead of after every call.
        script::Context selection;
        for (const script::Value::Member& m : list) {
            const script::Value& line = *m.value;
            if (!line.isObject() || line.get(ids().speaker).asInt() != 0) continue;
            const script::Value keep = line;
            if (holds(keep)) candidates.push_back(keep);
        }
    }
    if (candidates.empty()) {
        end();
        return false;
    }
    m_current = candidates[static_cast<size_t>(rand()) % candidates.size()];
    const script::Value& text = m_current.get(ids().text);
    m_length = text.toBool() ? static_cast<int>(text.toString().length()) : 0;
    m_shown = 0;
    m_selected = 0;
    m_timer = 0;
    m_options.clear();
    if (m_length > 0 || wasIdle) m_text->setCaption(nullptr);
    for (unsigned i = 2; i < m_widget->getChildCount(); ++i) m_widget->getChild(i)->setVisible(false);
    showSpeaker(m_widget, m_npc);
    m_widget->setVisible(true);
    return true;
}

int DialogueView::showOptions(const script::Value& lines) {
    m_options.clear();
    if (!m_enabled) return 0;
    const script::Value list = lines;
    script::Context selection; // one budget and one collection for all the conditions
    unsigned index = 0;
    for (const script::Value::Member& m : list) {
        const script::Value line = *m.value;
        const unsigned i = index++;
        if (!line.isObject() || line.get(ids().speaker).asInt() != 1 || !holds(line)) continue;
        const unsigned row = static_cast<unsigned>(m_options.size()) + 2;
        gui::Widget* w = m_widget->getChild(row);
        if (!w) {
            w = m_widget->getChild(2)->clone();
            if (!w) break;
            w->setName(nullptr); // the model keeps its name
            m_widget->add(w);
        }
        w->setVisible(true);
        w->setSelected(false);
        if (auto* label = w->cast<gui::Label>()) {
            const script::Value& text = line.get(ids().text);
            label->setCaption(text.isNull() ? nullptr : text.toString().c_str());
        }
        m_options.push_back(i);
    }
    for (unsigned i = static_cast<unsigned>(m_options.size()) + 2; i < m_widget->getChildCount(); ++i)
        m_widget->getChild(i)->setVisible(false);
    m_selected = -1;
    return static_cast<int>(m_options.size());
}

void DialogueView::select(int index) {
    const int count = static_cast<int>(m_options.size());
    // Nothing to choose among: no selection moves.
    if (!m_enabled || count == 0) return;
    if (index >= count) index = count - 1;
    if (index < 0) index = 0;
    if (index == m_selected) return;
    if (m_selected >= 0) {
        if (gui::Widget* old = m_widget->getChild(static_cast<unsigned>(m_selected) + 2))
            old->setSelected(false);
    }
    if (gui::Widget* row = m_widget->getChild(static_cast<unsigned>(index) + 2)) row->setSelected(true);
    m_selected = index;
    playSound("blip");
}

void DialogueView::end() {
    Object* player = m_player;
    Object* npc = m_npc;
    m_current = script::Value();
    m_npc = nullptr;
    m_player = nullptr;
    if (player) player->setTalkTarget(nullptr);
    if (npc) npc->setTalkTarget(nullptr);
    if (m_widget) m_widget->setVisible(false);
}

bool DialogueView::update(float dt, bool keys) {
    if (!m_enabled || !m_widget->isVisible()) return false;
    const Ids& id = ids();
    m_timer -= dt;
    if (m_timer <= 0 && m_shown <= m_length) {
        if (m_length > 0) {
            const RefString text = m_current.get(id.text).toString();
            const char* s = text.c_str();
            const int length = static_cast<int>(text.length());
            // The caption shows the first m_shown characters: a tag in angle brackets that
            // begins with the newest one appears whole.
            if (m_shown > 0 && m_shown <= length && s[m_shown - 1] == '<') {
                const void* close = memchr(s + m_shown, '>', static_cast<size_t>(length - m_shown));
                m_shown = close ? static_cast<int>(static_cast<const char*>(close) - s) + 1 : length;
                if (m_shown > m_length) m_shown = m_length;
            }
            const std::string shown(s, static_cast<size_t>(std::min(m_shown, length)));
            m_text->setCaption(shown.c_str());
        }
        if (m_shown == m_length) {
            const script::Value line = m_current;
            run(line);
            linkPartners();
            const script::Value children = line.get(id.children);
            if (children.size() == 1 && children.isArray()) {
                const script::Value& only = children.get(0);
                if (only.get(id.speaker).asInt() == 0 && only.isObject() && !only.has(id.text)) {
                    return follow(line, children);
                }
            }
            if (showOptions(children) == 0 && m_length == 0 && children.size() > 0) {
                return follow(line, children);
            }
        }
        m_timer += 0.05f;
        m_shown += 1;
    }

    // Keys that the console or a text field holds are not the conversation's.
    if (!keys) return true;
    if (pressed(Action::Up)) select(m_selected - 1);
    if (pressed(Action::Down)) select(m_selected + 1);
    if (!pressed(Action::Use) && !pressed(Action::Attack)) return true;

    // A line counts as typed once its end has been handled, so a confirm just before that
    // still runs the line's effect and offers its answers.
    if (m_shown <= m_length) {
        playSound("blip");
        m_shown = m_length;
        m_timer = 0;
    } else if (m_options.empty()) {
        playSound("blip");
        const script::Value children = m_current.get(id.children);
        start(children, m_player, m_npc);
    } else if (m_selected >= 0 && static_cast<size_t>(m_selected) < m_options.size()) {
        playSound("blip");
        const script::Value chosen =
            m_current.get(id.children).get(m_options[static_cast<size_t>(m_selected)]);
        run(chosen);
        linkPartners();
        start(chosen.get(id.children), m_player, m_npc);
    }
    return true;
}
