/*
 * Checks how a gui::Skin fills the states nobody has set, how its state count grows and shrinks,
 * and what definedMask records. marked() builds a state that carries a number, and mark() reads
 * that number back from a slot, so a test can tell which definition the slot was filled from. The
 * tests look at the states array and the mask directly, beside the getters.
 */
#include <gui/skin.h>

#include <gtest/gtest.h>

#include "support/capture.h"

using gui::Skin;
using gui::SkinState;

namespace {

// The number goes into the position and the low bits of an opaque colour; mark() reads only x.
SkinState marked(int n) {
    SkinState s;
    s.rect = Rect(n, n, 10, 10);
    s.textColour = 0xFF000000u | static_cast<unsigned>(n);
    return s;
}

int mark(const SkinState& s) {
    return s.rect.x;
}

} // namespace

TEST(Skin, FourStatesFromPressedOnly) {
    Skin skin(4);
    // The mask gets bit 2 alone, while all four slots hold the state: the mask tells definitions
    // from fallbacks.
    skin.setState(2, marked(2));
    EXPECT_EQ(skin.getStateCount(), 4);
    EXPECT_EQ(skin.definedMask, 0b0100u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mark(skin.states[i]), 2) << "state " << i;
}

TEST(Skin, SelectedHighlightGrowsToEightStates) {
    Skin skin(1);
    skin.setState(0, marked(1));
    // Index 5 takes the count from 1 to 8, not to 6, and slots 6 and 7 still fall back to state 0.
    skin.setState(5, marked(5));
    ASSERT_EQ(skin.getStateCount(), 8);
    const int expected[8] = {1, 1, 1, 1, 1, 5, 1, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mark(skin.states[i]), expected[i]) << "state " << i;
    EXPECT_EQ(skin.definedMask, 0b100001u);
}

TEST(Skin, FallbacksFollowTheTable) {
    // States 3 and 4 defined: 5 and 6 copy 4, 7 copies 3, the rest copy state 0 (= state 3).
    Skin skin(8);
    skin.setState(3, marked(3));
    skin.setState(4, marked(4));
    const int expected[8] = {3, 3, 3, 3, 4, 4, 4, 3};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mark(skin.states[i]), expected[i]) << "state " << i;
    // Drawing reduces the state by the count.
    EXPECT_EQ(mark(skin.getState(6)), 4);
    Skin four(4);
    four.setState(1, marked(1));
    // Defining state 0 later must leave state 1 as it was set.
    four.setState(0, marked(9));
    EXPECT_EQ(mark(four.getState(5)), 1); // 5 & 3
}

TEST(Skin, ShrinkingKeepsTheArrayAndClearsHighMaskBits) {
    Skin skin(8);
    for (int i = 0; i < 8; ++i) skin.setState(i, marked(i));
    EXPECT_EQ(skin.definedMask, 0xFFu);
    skin.setStateCount(4);
    EXPECT_EQ(skin.getStateCount(), 4);
    EXPECT_EQ(skin.definedMask, 0x0Fu);
    EXPECT_EQ(mark(skin.states[3]), 3);
    skin.setStateCount(0); // clears the mask, then behaves as 1
    EXPECT_EQ(skin.definedMask, 0u);
    EXPECT_EQ(skin.getStateCount(), 1);
}

TEST(Skin, InvalidCountThrowsAndChangesNothing) {
    Skin skin(4);
    skin.setState(1, marked(1));
    test::captureOutput();
    try {
        skin.setStateCount(3);
        ADD_FAILURE() << "no exception";
    } catch (int e) {
        EXPECT_EQ(e, 1);
    }
    EXPECT_EQ(test::capturedOutput(), "Error: count 3\n");
    EXPECT_EQ(skin.getStateCount(), 4);
    EXPECT_EQ(skin.definedMask, 0b10u);
}

TEST(Skin, StateIndexOutsideTheRangeChangesNothing) {
    for (int index : {-1, 8, 100}) {
        Skin skin(1);
        skin.setState(0, marked(1));
        test::captureOutput();
        skin.setState(index, marked(7));
        const std::string out = test::capturedOutput();
        // rfind from position 0 matches only at the start, so 0 means the output begins with the
        // prefix.
        EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
        EXPECT_EQ(skin.getStateCount(), 1);
        EXPECT_EQ(skin.definedMask, 1u);
        EXPECT_EQ(mark(skin.states[0]), 1);
    }
}

TEST(Skin, CopiesOwnTheirStates) {
    Skin a(4);
    a.setState(1, marked(1));
    Skin b(a);
    // Writing to the copy shows whether the two skins share an array.
    b.setState(1, marked(2));
    EXPECT_EQ(mark(a.states[1]), 1);
    EXPECT_EQ(mark(b.states[1]), 2);
    EXPECT_EQ(a.alignment, 5);
    EXPECT_EQ(a.image, -1);
}
