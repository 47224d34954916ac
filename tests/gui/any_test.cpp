// gui::Any and gui::String: typed equality, deep copies, null for empty texts.

#include <gui/any.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using gui::Any;
using gui::String;

namespace {
// NodeLike and DrawableLike have the same layout, so one address can be held as a pointer to
// either and only the type tells the two apart.
struct NodeLike {
    int x;
};
struct DrawableLike {
    int y;
};
} // namespace

TEST(GuiString, EmptyIsNull) {
    struct Case {
        String s;
        const char* text;
    };
    // A length cuts the text, as 3 does with "abcdef", but a length past the terminator adds
    // nothing: "ab" with 10 stays "ab".
    const Case cases[] = {
        {String("abcdef", 3), "abc"}, {String("abc", 0), nullptr}, {String(""), nullptr},
        {String(nullptr), nullptr},   {String("ab", 10), "ab"},    {String("x"), "x"},
    };
    for (const Case& c : cases) {
        // The conversion to a plain pointer gives null for an empty text, whereas c_str() gives
        // "", so callers of c_str() need no null check.
        const char* raw = c.s;
        if (!c.text) {
            EXPECT_EQ(raw, nullptr);
            EXPECT_TRUE(c.s.empty());
            EXPECT_STREQ(c.s.c_str(), "");
            EXPECT_EQ(c.s.length(), 0u);
        } else {
            EXPECT_STREQ(raw, c.text);
            EXPECT_EQ(c.s.length(), strlen(c.text));
        }
    }
}

TEST(GuiString, JoinCopyMoveAndSet) {
    EXPECT_STREQ(String("ab") + "", "ab");
    EXPECT_STREQ(String() + "cd", "cd");
    EXPECT_STREQ(String("ab") + "cd", "abcd");
    // Joining two empty texts must give null as well, not an allocated "".
    EXPECT_EQ(static_cast<const char*>(String() + ""), nullptr);
    String s("ab");
    const char* before = s;
    s += "";
    // Appending nothing keeps the same buffer, so pointers taken earlier stay valid.
    EXPECT_EQ(static_cast<const char*>(s), before);
    s += "c";
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(s[1], 'b');

    String copy(s);
    // A copy has a buffer of its own; a move leaves its source null.
    EXPECT_NE(static_cast<const char*>(copy), static_cast<const char*>(s));
    String moved(std::move(copy));
    EXPECT_EQ(static_cast<const char*>(copy), nullptr);
    EXPECT_STREQ(moved, "abc");
    // Moving a string onto itself must not release the text it is about to take.
    moved = std::move(moved);
    EXPECT_STREQ(moved, "abc");
    moved.set(moved); // its own text: unchanged
    EXPECT_STREQ(moved, "abc");
    moved.set("");
    EXPECT_EQ(static_cast<const char*>(moved), nullptr);
    moved = "xy";
    EXPECT_STREQ(moved, "xy");
}

TEST(GuiAny, EqualityByHeldType) {
    NodeLike node{1};
    auto* asNode = &node;
    // The same address under another type: p and d differ only in the type they hold.
    auto* asDrawable = reinterpret_cast<DrawableLike*>(&node);
    const Any p(asNode), q(asNode), d(asDrawable);
    EXPECT_TRUE(p == q);
    EXPECT_FALSE(p == d);
    EXPECT_EQ(p.get<DrawableLike*>(), nullptr);
    ASSERT_NE(p.get<NodeLike*>(), nullptr);
    EXPECT_EQ(*p.get<NodeLike*>(), asNode);
    EXPECT_TRUE(p.is<NodeLike*>());
    EXPECT_TRUE(p == asNode);
    EXPECT_TRUE(p != static_cast<NodeLike*>(nullptr));
    // The argument is the fallback, returned because d holds a DrawableLike pointer.
    EXPECT_EQ(d.get<NodeLike*>(static_cast<NodeLike*>(nullptr)), nullptr);

    struct Case {
        Any a, b;
        bool equal;
    };
    // Numbers of different types are unequal even at the same value, as 1 and 1.0 are. A literal
    // is held as a String, and lists compare by length and then item by item.
    const Case cases[] = {
        {Any(), Any(), true},
        {Any(), Any(1), false},
        {Any(1), Any(1), true},
        {Any(1), Any(1.0), false},
        {Any(2.5f), Any(2.5f), true},
        {Any(2.5), Any(2.5), true},
        {Any(true), Any(false), false},
        {Any(String("")), Any(String(nullptr)), true},
        {Any(String("a")), Any(String(nullptr)), false},
        {Any("abc"), Any(String("abc")), true},
        {Any(std::vector<Any>{Any(), Any(1)}), Any(std::vector<Any>{Any(), Any(1)}), true},
        {Any(std::vector<Any>{Any(), Any(1)}), Any(std::vector<Any>{Any(1), Any(1)}), false},
        {Any(std::vector<Any>{Any(1)}), Any(std::vector<Any>{Any(1), Any(1)}), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Both orders are tried, as equality must be symmetric; the case number is printed on
        // failure.
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << i;
        EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal) << i;
    }
    EXPECT_TRUE(Any("abc") == "abc");
    EXPECT_TRUE(Any(7) == 7);
    EXPECT_FALSE(Any(7) == 7.0);
}

TEST(GuiAny, CopiesAreDeep) {
    const Any source(std::vector<Any>{Any(String("text")), Any(true)});
    Any copy(source);
    std::vector<Any>* items = copy.get<std::vector<Any>>();
    ASSERT_NE(items, nullptr);
    (*items)[0] = Any(String("changed"));
    // The change made through the copy's list must not show in the source, so the list and its
    // items are both duplicated.
    const std::vector<Any>* original = source.get<std::vector<Any>>();
    EXPECT_STREQ(*(*original)[0].get<String>(), "text");
    EXPECT_FALSE(copy == source);
    Any assigned;
    assigned = source;
    EXPECT_TRUE(assigned == source);
    assigned = assigned;
    EXPECT_TRUE(assigned == source);
    EXPECT_TRUE(Any().empty());
    EXPECT_FALSE(assigned.empty());
    // A list is held, not an int, so the fallback 5 comes back.
    EXPECT_EQ(assigned.get<int>(5), 5);
}
