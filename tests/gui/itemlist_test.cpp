// Item lists: selection order, removal, sharing groups, sorting and items from a GUI file.
#include <gui/itemlist.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Counts its notifications.
class Counting : public gui::ItemList {
public:
    // Each list keeps its own counts, so a test on a sharing group can tell which of its members
    // were notified.
    void itemsChanged() override { ++changes; }
    void selectionChanged() override { ++selections; }
    int changes = 0;
    int selections = 0;
};

// Returns the indices in the order in which they were selected, not sorted, because the tests
// below check that order.
std::vector<int> selected(const gui::ItemList& l) {
    std::vector<int> out;
    for (unsigned i = 0; i < l.getSelectionCount(); ++i) out.push_back(l.getSelectedIndex(i));
    return out;
}

std::vector<std::string> texts(const gui::ItemList& l) {
    std::vector<std::string> out;
    // getItemText gives null for an item with an empty text. It is turned into "" here, since
    // building a std::string from null is undefined.
    for (unsigned i = 0; i < l.getItemCount(); ++i) out.push_back(l.getItemText(i) ? l.getItemText(i) : "");
    return out;
}

void fill(gui::ItemList& l, std::initializer_list<const char*> t) {
    for (const char* s : t) l.addItem(s);
}

TEST(ItemList, SelectionKeepsItsOrder) {
    gui::ItemList l;
    fill(l, {"a", "b", "c", "d", "e", "f"});
    EXPECT_EQ(l.getSelectedText(0), nullptr);
    // The flag chooses between replacing and adding: true makes the item the whole selection,
    // false appends it to what is there.
    l.select(2, true);
    l.select(5, false);
    EXPECT_EQ(selected(l), (std::vector<int>{2, 5}));
    // Selecting an item again neither doubles it nor moves it to the end.
    l.select(2, false);
    EXPECT_EQ(selected(l), (std::vector<int>{2, 5}));
    l.select(5, true);
    EXPECT_EQ(selected(l), (std::vector<int>{5}));
    EXPECT_FALSE(l.isItemSelected(2));
    // Indices past the end are ignored by both calls and leave the existing selection alone.
    l.select(99, false);
    l.deselect(99);
    EXPECT_EQ(selected(l), (std::vector<int>{5}));
    l.deselect(5);
    EXPECT_TRUE(selected(l).empty());
}

TEST(ItemList, RemovalAndInsertionMoveTheSelection) {
    gui::ItemList l;
    fill(l, {"a", "b", "c", "d"});
    l.select(3, false);
    l.select(1, false);
    l.select(0, false);
    // The selection was 3, 1, 0. Removing item 1 drops its entry and lowers the indices above it,
    // so 3 becomes 2 while 0 stays, and the order is kept.
    l.removeItem(1);
    EXPECT_EQ(selected(l), (std::vector<int>{2, 0}));
    EXPECT_EQ(texts(l), (std::vector<std::string>{"a", "c", "d"}));
    l.removeItem(7);
    EXPECT_EQ(l.getItemCount(), 3u);
    // Inserting at 1 pushes the selected 2 up to 3. The selection follows the item and not the
    // number: it is still "d".
    l.insertItem(1, "x");
    EXPECT_EQ(selected(l), (std::vector<int>{3, 0}));
    EXPECT_STREQ(l.getSelectedText(0), "d");
    EXPECT_TRUE(l.isItemSelected(3));
}

TEST(ItemList, OutOfRangeAnswers) {
    gui::ItemList l;
    // An empty text reads back as null through getItemText but as "" through getSelectedText. That
    // lets callers tell a selected item without text from no selection at all, which gives null.
    l.addItem("", gui::Any(7), 4);
    EXPECT_EQ(l.getItemText(0), nullptr);
    l.select(0, true);
    EXPECT_STREQ(l.getSelectedText(0), "");
    EXPECT_EQ(l.getSelectedIcon(0), 4);
    EXPECT_TRUE(l.getSelectedData(0) == 7);
    EXPECT_EQ(l.getItemText(1), nullptr);
    EXPECT_TRUE(l.getItemData(1).empty());
    EXPECT_TRUE(l.getSelectedData(1).empty());
    EXPECT_EQ(l.getItemIcon(1), -1);
    EXPECT_EQ(l.getSelectedIndex(1), -1);
    EXPECT_EQ(l.getSelectedIcon(1), -1);
    EXPECT_FALSE(l.isItemChecked(1));
    // Setters with an index past the end do nothing; in particular they don't add an item, as the
    // count below shows.
    l.setItemChecked(1, true);
    l.setItemText(1, "x");
    EXPECT_EQ(l.getItemCount(), 1u);
    // Writes an item's data back from the list's own getter, which must work even if the argument
    // refers to the very value being replaced.
    l.setItemData(0, l.getItemData(0));
    EXPECT_TRUE(l.getItemData(0) == 7);
    EXPECT_EQ(l.findItem(""), 0);
    // A null text and an empty one are the same when searching, matching how the item is stored.
    EXPECT_EQ(l.findItem(nullptr), 0);
    EXPECT_EQ(l.findItemData(7), 0);
    // The type takes part in the comparison: the int 7 in the list is not found by the float 7.0f.
    EXPECT_EQ(l.findItemData(7.0f), -1);
    EXPECT_EQ(l.findItemData(8), -1);
}

TEST(ItemList, SharedListsAllHearAClear) {
    Counting a, b;
    b.shareItems(&a);
    // Joining the group may itself notify, so the counters go back to zero before the clear that
    // is measured. Each member must then hear exactly once, whichever list the clear was called
    // on.
    a.changes = b.changes = 0;
    b.clear();
    EXPECT_EQ(a.changes, 1);
    EXPECT_EQ(b.changes, 1);
}

TEST(ItemList, AGroupMovesWholeOntoAnotherList) {
    Counting a, b, c;
    a.addItem("a");
    b.addItem("b1");
    b.addItem("b2");
    c.shareItems(&b);
    EXPECT_EQ(texts(c), (std::vector<std::string>{"b1", "b2"}));
    // The list passed as the argument provides the items. All of b's group comes along, so c
    // changes to a's items without being named, and "b1" and "b2" are gone from all three. The
    // members must also hear that their selection changed.
    b.shareItems(&a);
    for (Counting* l : {&a, &b, &c}) {
        EXPECT_EQ(texts(*l), (std::vector<std::string>{"a"}));
        EXPECT_GE(l->selections, 1);
    }
    // Adding goes through one member and selecting through another, which shows that the items and
    // the selection are both common to the group.
    c.addItem("new");
    a.select(1, true);
    for (Counting* l : {&a, &b, &c}) {
        EXPECT_EQ(texts(*l), (std::vector<std::string>{"a", "new"}));
        EXPECT_EQ(selected(*l), std::vector<int>{1});
    }
    // One member destroyed leaves the items with the others.
    {
        // d lives only in this block; its destructor leaves the group and must not take the shared
        // items along.
        Counting d;
        d.shareItems(&c);
        EXPECT_EQ(d.getItemCount(), 2u);
    }
    EXPECT_EQ(texts(a), (std::vector<std::string>{"a", "new"}));
}

TEST(ItemList, SharingNullDissolvesTheGroup) {
    Counting a, b, c;
    a.addItem("x");
    b.shareItems(&a);
    c.shareItems(&b);
    // A null argument breaks up the whole group, not just the list it is called on. All three end
    // up empty and unshared, and an item added to a afterwards stays out of b and c.
    a.shareItems(nullptr);
    for (Counting* l : {&a, &b, &c}) {
        EXPECT_EQ(l->getItemCount(), 0u);
        EXPECT_FALSE(l->isShared());
    }
    a.addItem("only a");
    EXPECT_EQ(b.getItemCount(), 0u);
    EXPECT_EQ(c.getItemCount(), 0u);
    // Not shared: nothing.
    a.shareItems(nullptr);
    // On a list that is not shared, null must not clear anything: the item stays.
    EXPECT_EQ(a.getItemCount(), 1u);
    // Sharing with itself or its own group: nothing.
    a.shareItems(&a);
    EXPECT_FALSE(a.isShared());
}

// The lowest flag bit reverses the order and the next one compares by length instead of text: 0 is
// text ascending, 1 text descending, 2 shortest first and 3 longest first. Length means bytes, as
// the last case shows: its two-byte text sorts after "a", where a count of characters would have
// made them equal.
TEST(ItemList, Sorts) {
    struct Case {
        int flags;
        std::vector<const char*> in;
        std::vector<std::string> out;
    };
    for (const Case& c : {Case{0, {"b", "a", ""}, {"", "a", "b"}}, Case{1, {"b", "a", ""}, {"b", "a", ""}},
                          Case{2, {"ccc", "a", "bb"}, {"a", "bb", "ccc"}},
                          Case{3, {"a", "", "ccc", "bb", ""}, {"ccc", "bb", "a", "", ""}},
                          Case{2, {"\xC3\xA9", "", "a"}, {"", "a", "\xC3\xA9"}}}) {
        gui::ItemList l;
        for (const char* s : c.in) l.addItem(s);
        l.sort(c.flags);
        EXPECT_EQ(texts(l), c.out) << c.flags;
    }
}

// Random texts with high bytes and empty ones: every mode is a strict order (checked by the
// library's debug mode where it is on) and gives every item back once.
TEST(ItemList, RandomHighByteSortsAreOrders) {
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int flags = 0; flags < 4; ++flags) {
        gui::ItemList l;
        std::vector<std::string> in;
        for (int i = 0; i < 500; ++i) {
            std::string s(rng() % 6, ' ');
            // Bytes run from 1 to 255. Zero is left out because addItem takes a C string, which
            // would end there and no longer match the copy in the vector.
            for (char& ch : s) ch = static_cast<char>(1 + rng() % 255);
            in.push_back(s);
            l.addItem(s.c_str());
        }
        l.sort(flags);
        std::vector<std::string> out = texts(l);
        for (size_t i = 1; i < out.size(); ++i) {
            const std::string &a = out[i - 1], &b = out[i];
            switch (flags) {
            // strcmp compares bytes as unsigned, so high bytes must sort after ASCII even where
            // char is signed.
            case 0: EXPECT_LE(strcmp(a.c_str(), b.c_str()), 0); break;
            case 1: EXPECT_GE(strcmp(a.c_str(), b.c_str()), 0); break;
            case 2: EXPECT_LE(a.size(), b.size()); break;
            default: EXPECT_GE(a.size(), b.size()); break;
            }
        }
        // With both sides sorted the same way, the comparison shows whether any item was lost,
        // doubled or altered, independent of the mode tested.
        std::sort(in.begin(), in.end());
        std::sort(out.begin(), out.end());
        EXPECT_EQ(in, out);
    }
}

// Many equal texts, texts that share their first eight bytes or more, and high bytes: each
// mode puts the items (told apart by their data) in the order std::sort gives the same
// texts under the same comparison.
TEST(ItemList, SortsInTheOrderOfStdSort) {
    // The literals starting with \x80 are split because a hex escape takes in as many hex digits
    // as follow, and the a after it would be one of them.
    const char* const pool[] = {"",
                                "a",
                                "abcdefgh",
                                "abcdefg",
                                "abcdefghi",
                                "abcdefghij",
                                "abcdefgh\xff",
                                "\xff",
                                "\x80"
                                "abcdefghxyz",
                                "\x80"
                                "abcdefghxy",
                                "zz",
                                "abcdefghiz"};
    std::mt19937 rng(11);
    std::vector<std::string> in;
    // Three hundred draws from twelve texts make many ties, which the length modes add to.
    for (int i = 0; i < 300; ++i) in.push_back(pool[rng() % std::size(pool)]);
    for (int flags = 0; flags < 4; ++flags) {
        gui::ItemList l;
        std::vector<std::pair<std::string, int>> expected;
        for (int i = 0; i < static_cast<int>(in.size()); ++i) {
            // The data is the item's position before sorting, so items with equal texts can still
            // be told apart. Empty texts are passed as null here.
            l.addItem(in[static_cast<size_t>(i)].empty() ? nullptr : in[static_cast<size_t>(i)].c_str(), i);
            expected.emplace_back(in[static_cast<size_t>(i)], i);
        }
        // The comparison does not break ties, and std::sort is not stable. Since the item data is
        // compared below, the list has to leave equal items in the same order as this call does
        // from the same start, so even a stable sort could fail here.
        std::sort(expected.begin(), expected.end(), [flags](const auto& x, const auto& y) {
            const char *a = x.first.c_str(), *b = y.first.c_str();
            switch (flags) {
            case 0: return strcmp(a, b) < 0;
            case 1: return strcmp(a, b) > 0;
            case 2: return strlen(a) < strlen(b);
            default: return strlen(a) > strlen(b);
            }
        });
        l.sort(flags);
        ASSERT_EQ(l.getItemCount(), expected.size());
        for (unsigned i = 0; i < l.getItemCount(); ++i) {
            EXPECT_TRUE(l.getItemData(i) == expected[i].second) << "mode " << flags << ", item " << i;
        }
    }
}

TEST(ItemList, ReadsItemsUpToCount) {
    gui::PropertyMap props;
    props["count"] = "2";
    props["0"] = "zero";
    props["1"] = "one";
    gui::ItemList l;
    l.readItems(props);
    // The count is the last index and not the number of items: with "2" the keys 0, 1 and 2 are
    // read, giving three. Key 2 is absent and becomes an item without text.
    ASSERT_EQ(l.getItemCount(), 3u);
    EXPECT_STREQ(l.getItemText(1), "one");
    EXPECT_EQ(l.getItemText(2), nullptr);
    EXPECT_EQ(l.getItemIcon(0), 0);
    // Because the count is inclusive, -1 is the value for an empty list.
    props["count"] = "-1";
    gui::ItemList none;
    none.readItems(props);
    EXPECT_EQ(none.getItemCount(), 0u);
    props["count"] = "999999999";
    gui::ItemList clamped;
    clamped.readItems(props);
    // A huge count is cut to 100000 items, so a bad number in a file can't make the list grow
    // without bound.
    EXPECT_EQ(clamped.getItemCount(), 100000u);
}

} // namespace
