/*
 * Checks a reference-counted string through what a caller can observe. The counter is not read
 * directly, so the tests compare c_str() addresses: equal addresses mean a shared text, and a
 * detach() that keeps the address means the string was its sole holder. The tests also separate a
 * string that holds no text, which equals nullptr, from one that holds a text of length 0, which
 * does not. They go from construction through sharing, moving and writing to concatenation, join()
 * and setting up raw storage.
 */
#include <base/refstring.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

TEST(RefString, EmptyAndNullComparisons) {
    struct Case {
        const char* source;
        bool empty;
    };
    const Case cases[] = {{nullptr, true}, {"", true}, {"abc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source ? c.source : "(null)");
        RefString s(c.source);
        EXPECT_EQ(s.isEmpty(), c.empty);
        // Both ways to the characters must give a readable pointer even when no text is held, so a
        // caller can pass the result to C functions without a null check.
        ASSERT_NE(s.c_str(), nullptr);
        ASSERT_NE(static_cast<const char*>(s), nullptr);
        if (c.empty) {
            EXPECT_EQ(s.length(), 0);
            EXPECT_STREQ(s.c_str(), "");
            // An empty string holds no text: it equals null but not an empty C string.
            EXPECT_TRUE(s == nullptr);
            EXPECT_FALSE(s == "");
            EXPECT_TRUE(s != "");
        } else {
            EXPECT_EQ(s.length(), 3);
            EXPECT_TRUE(s == "abc");
            EXPECT_FALSE(s == "abd");
            EXPECT_FALSE(s == nullptr);
            EXPECT_TRUE(s != nullptr);
            // Here both sides are the same address, which must give the same answer as a separate
            // copy of the text.
            EXPECT_TRUE(s == s.c_str());
        }
    }
}

TEST(RefString, LengthLimitedConstruction) {
    struct Case {
        const char* source;
        int n;
        const char* expected; // null: the empty string
    };
    // The limit is an upper bound: 2 cuts "abc" to "ab", while 10 stops at the terminator. A limit
    // of 0 or -1, a null source or an empty source leaves no text at all.
    const Case cases[] = {
        {"abc", 2, "ab"},     {"abc", 10, "abc"},    {"abc", 3, "abc"}, {"abc", 0, nullptr},
        {"abc", -1, nullptr}, {nullptr, 3, nullptr}, {"", 5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source ? c.source : "(null)") + " " + std::to_string(c.n));
        RefString s(c.source, c.n);
        if (c.expected) {
            EXPECT_STREQ(s.c_str(), c.expected);
        } else {
            EXPECT_TRUE(s.isEmpty());
            // isEmpty() is also true for a held text of length 0, so the comparison with null is
            // what tells the two states apart.
            EXPECT_TRUE(s == nullptr) << "holds a text";
        }
    }
}

TEST(RefString, ConcatenatingConstructorAlwaysHoldsAText) {
    RefString ab("ab", "cd");
    EXPECT_STREQ(ab.c_str(), "abcd");
    // This differs from the one-argument form: RefString("") equals null, RefString("", "") does
    // not.
    RefString none("", "");
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.length(), 0);
    EXPECT_FALSE(none == nullptr) << "two empty texts give a set, empty text";
}

TEST(RefString, CopiesShareTheTextAndCountIt) {
    RefString a("abc");
    // The address serves as the identity of the text, since comparing characters could not tell a
    // shared text from a copy.
    const char* text = a.c_str();
    {
        RefString b(a);
        EXPECT_EQ(b.c_str(), text);
        RefString c;
        c = a;
        EXPECT_EQ(c.c_str(), text);
        // The assignment must move c to another text and not write into the shared one, or a would
        // read "xyz" too.
        c = "xyz";
        EXPECT_STREQ(c.c_str(), "xyz");
        EXPECT_EQ(a.c_str(), text);
        EXPECT_STREQ(a.c_str(), "abc");
    }
    EXPECT_STREQ(a.c_str(), "abc");
    // The copies are gone, so the counter is back at 1: detaching copies nothing.
    a.detach();
    EXPECT_EQ(a.c_str(), text);

    // With d the text has two holders, so detach() must give d its own copy and take it off the
    // count. The later a.detach() keeps its address only if that happened.
    RefString d = a;
    d.detach();
    EXPECT_NE(d.c_str(), text);
    EXPECT_STREQ(d.c_str(), "abc");
    EXPECT_EQ(a.c_str(), text);
    a.detach();
    EXPECT_EQ(a.c_str(), text) << "the detached copy should have left a as the only holder";
}

TEST(RefString, MovingTakesTheText) {
    RefString a("abc");
    const char* text = a.c_str();
    RefString b(std::move(a));
    EXPECT_EQ(b.c_str(), text);
    EXPECT_TRUE(a.isEmpty()); // NOLINT(bugprone-use-after-move)
    // c already holds a text, so the move assignment also has to give up an old one.
    RefString c("old");
    c = std::move(b);
    EXPECT_EQ(c.c_str(), text);
    EXPECT_TRUE(b.isEmpty()); // NOLINT(bugprone-use-after-move)
    // Moving through a reference to the same object: an assignment that released its target first
    // would lose the text.
    RefString& same = c;
    c = std::move(same);
    EXPECT_EQ(c.c_str(), text);
}

TEST(RefString, SelfAssignmentKeepsTheText) {
    RefString a("abc");
    const char* text = a.c_str();
    RefString& same = a;
    // With a single holder, releasing the old text before taking the new one would free the very
    // text being assigned.
    a = same;
    EXPECT_EQ(a.c_str(), text);
    EXPECT_STREQ(a.c_str(), "abc");
    a.detach();
    EXPECT_EQ(a.c_str(), text) << "self-assignment changed the counter";
}

TEST(RefString, ReleaseOfOneHolderLeavesTheOthers) {
    RefString a("abc");
    RefString b = a;
    b.release();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_TRUE(b == nullptr);
    EXPECT_STREQ(a.c_str(), "abc");
    a.detach();
    b = a; // both destroyed at the end: the text is freed once
}

TEST(RefString, WritingDetachesOnlyASharedText) {
    RefString a("abc");
    RefString b = a;
    // Writing through the index operator must first give b its own copy, or the 'x' would show up
    // in a as well.
    b[0] = 'x';
    EXPECT_STREQ(a.c_str(), "abc");
    EXPECT_STREQ(b.c_str(), "xbc");
    EXPECT_NE(a.c_str(), b.c_str());

    const char* text = a.c_str();
    a[2] = 'Z';
    EXPECT_EQ(a.c_str(), text) << "an unshared text is written in place";
    EXPECT_STREQ(a.c_str(), "abZ");

    RefString c = a;
    // The const reference selects the read-only index operator, which hands out nothing to write
    // through and so can leave the text shared.
    const RefString& reader = c;
    EXPECT_EQ(reader[1], 'b');
    EXPECT_EQ(c.c_str(), text) << "reading does not detach";
}

TEST(RefString, AssigningAPointerIntoItsOwnText) {
    RefString a("hello");
    // The source lies inside the text being replaced, so the new text has to be built before the
    // old one is released; the other order would read freed memory.
    a = a.c_str() + 1;
    EXPECT_STREQ(a.c_str(), "ello");
    a = a.c_str();
    EXPECT_STREQ(a.c_str(), "ello");

    RefString b("shared");
    RefString keep = b;
    // The same with a shared text: index 3 of "shared" starts "red", and keep must go on reading
    // the whole word.
    b = b.c_str() + 3;
    EXPECT_STREQ(b.c_str(), "red");
    EXPECT_STREQ(keep.c_str(), "shared");

    RefString c("x");
    c = c.c_str() + 1; // the empty tail
    EXPECT_TRUE(c == nullptr);
}

TEST(RefString, ConcatenationSharesWhenOneSideIsEmpty) {
    const RefString ab("ab"), cd("cd"), empty;
    // How the result relates to its operands: New has an address of its own, the two Shares values
    // reuse an operand's text without copying, and Empty holds no text.
    enum Result { New, SharesLeft, SharesRight, Empty };
    struct Case {
        const char* name;
        RefString result;
        const char* left;  // c_str of the left operand, or null for a C string
        const char* right; // likewise
        const char* text;
        Result kind;
    };
    // An empty RefString or a null pointer on one side lets the result share the other side's
    // RefString text. An empty C string does not: ab + "" is a new copy, ab + null shares ab. A C
    // string is copied even when the other side is empty, unless it is empty too, which gives no
    // text.
    const Case cases[] = {
        {"ab + cd", ab + cd, ab.c_str(), cd.c_str(), "abcd", New},
        {"empty + cd", empty + cd, nullptr, cd.c_str(), "cd", SharesRight},
        {"ab + empty", ab + empty, ab.c_str(), nullptr, "ab", SharesLeft},
        {"empty + empty", empty + empty, nullptr, nullptr, "", Empty},
        {"ab + \"cd\"", ab + "cd", ab.c_str(), nullptr, "abcd", New},
        {"ab + \"\"", ab + "", ab.c_str(), nullptr, "ab", New},
        {"ab + null", ab + static_cast<const char*>(nullptr), ab.c_str(), nullptr, "ab", SharesLeft},
        {"empty + \"cd\"", empty + "cd", nullptr, nullptr, "cd", New},
        {"empty + \"\"", empty + "", nullptr, nullptr, "", Empty},
        {"\"ab\" + cd", "ab" + cd, nullptr, cd.c_str(), "abcd", New},
        {"\"\" + cd", "" + cd, nullptr, cd.c_str(), "cd", New},
        {"null + cd", static_cast<const char*>(nullptr) + cd, nullptr, cd.c_str(), "cd", SharesRight},
        {"\"ab\" + empty", "ab" + empty, nullptr, nullptr, "ab", New},
        {"\"\" + empty", "" + empty, nullptr, nullptr, "", Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.result.c_str(), c.text);
        switch (c.kind) {
        case New:
            EXPECT_NE(c.result.c_str(), c.left);
            EXPECT_NE(c.result.c_str(), c.right);
            break;
        case SharesLeft: EXPECT_EQ(c.result.c_str(), c.left); break;
        case SharesRight: EXPECT_EQ(c.result.c_str(), c.right); break;
        case Empty: EXPECT_TRUE(c.result == nullptr); break;
        }
    }
}

TEST(RefString, JoinConcatenatesTheList) {
    // join() replaces the earlier content instead of appending to it, and null or empty entries in
    // the list add nothing.
    RefString s("old");
    s.join({"ab", "", nullptr, "cd"});
    EXPECT_STREQ(s.c_str(), "abcd");
    s.join({"", ""});
    EXPECT_TRUE(s == nullptr) << "an empty join leaves the string empty";
    s.join({});
    EXPECT_TRUE(s.isEmpty());
}

TEST(RefString, InitialisersForRawStorage) {
    struct Case {
        const char* source;
        int n; // -1: init, else initSubstring with n
        const char* expected;
        bool holdsText;
    };
    // init keeps a set, empty text for "", so the result does not equal null. initSubstring holds
    // no text when the limit is 0 or the source is empty, and a limit of 9 on "abc" stops at the
    // terminator.
    const Case cases[] = {
        {"abc", -1, "abc", true}, {"", -1, "", true},    {"abc", 2, "ab", true},
        {"abc", 9, "abc", true},  {"abc", 0, "", false}, {"", 4, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.n));
        // Storage full of garbage, as a value's payload may be before it is initialised.
        alignas(RefString) unsigned char raw[sizeof(RefString)];
        memset(raw, 0xA5, sizeof raw);
        // No constructor has run on these bytes, so the initialisers must overwrite the pointer
        // without releasing what seems to be there.
        auto* s = std::launder(reinterpret_cast<RefString*>(raw));
        if (c.n < 0)
            s->init(c.source);
        else
            s->initSubstring(c.source, static_cast<unsigned>(c.n));
        EXPECT_STREQ(s->c_str(), c.expected);
        EXPECT_EQ(*s == nullptr, !c.holdsText);
        // Copying shows that the initialisers leave a usable counter besides the characters.
        // Without a text, both strings must still return the same address.
        RefString copy = *s;
        EXPECT_EQ(copy.c_str(), s->c_str());
        // Raw storage gets no automatic destructor call. The copy is destroyed after this, at the
        // end of the scope, and is then the last holder.
        s->~RefString();
    }
}
