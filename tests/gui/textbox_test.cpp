// The text box: buffer growth, caret and selection, the key table, scrolling and the mouse.
#include "fixedfont.h"
#include "support/capture.h"
#include "toolkit.h"

#include <gui/skin.h>
#include <gui/textbox.h>

#include <gtest/gtest.h>

#include <string>

namespace {

enum Key {
    Backspace = 63,
    Return = 67,
    Delete = 77,
    Home = 78,
    End = 79,
    Left = 82,
    Right = 83,
    Up = 84,
    Down = 85
};

class TextboxTest : public Toolkit {
protected:
    void SetUp() override {
        Toolkit::SetUp();
        if (HasFatalFailure()) return;
        font = fixedFont();
        skin.font = font.get();
        skin.fontSize = 16;
        skin.states.resize(1);
        box = new gui::Textbox(Rect(20, 10, 100, 20), &skin);
        top()->add(box);
        // The text is copied into a std::string, so later edits in the box leave the recorded
        // entries alone.
        box->eventChanged.bind([this](gui::Textbox*, const char* t) { changes.push_back(t); });
    }
    // Sends one call per byte with key code 0. The cast keeps bytes above 127 from turning
    // negative where char is signed.
    void type(const char* text, int modifiers = 0) {
        for (const char* p = text; *p; ++p) box->onKey(0, static_cast<unsigned char>(*p), modifiers);
    }
    void key(int k, int modifiers = 0, int times = 1) {
        for (int i = 0; i < times; ++i) box->onKey(k, 0, modifiers);
    }

    std::unique_ptr<gui::Font> font; // glyphs 10 wide, 16 high
    gui::Skin skin{1};
    gui::Textbox* box = nullptr;
    std::vector<std::string> changes;
};

TEST_F(TextboxTest, TheBufferGrowsAtTheSixteenthCharacter) {
    test::captureOutput();
    // Fifteen characters and the terminating null take 16 bytes, so nothing is resized; the next
    // character needs a seventeenth byte and the buffer goes to 32.
    type("abcdefghijklmno");
    EXPECT_EQ(test::capturedOutput(), "");
    test::captureOutput();
    type("p");
    EXPECT_EQ(test::capturedOutput(), "Resize buffer 32\n");
    EXPECT_STREQ(box->getText(), "abcdefghijklmnop");
    EXPECT_EQ(box->getCapacity(), 32);
    EXPECT_EQ(changes.size(), 16u);
    EXPECT_EQ(changes.back(), "abcdefghijklmnop");
}

TEST_F(TextboxTest, TypingReplacesALeftwardSelection) {
    box->setText("abcdefgh");
    // The length is signed and counts from the caret: 5 with -3 covers "cde", from 2 up to 5. The
    // X replaces it and the caret ends just after the X, at 3.
    box->select(5, -3, false);
    type("X");
    EXPECT_STREQ(box->getText(), "abXfgh");
    EXPECT_EQ(box->getCaret(), 3);
    EXPECT_EQ(box->getSelectionLength(), 0);
    // The same through the keys, with Shift (2) extending.
    box->setText("abcdefgh");
    key(End);
    key(Left, 0, 3);
    key(Left, gui::KEY_SHIFT, 3);
    EXPECT_EQ(box->getCaret(), 2);
    EXPECT_EQ(box->getSelectionLength(), 3);
    EXPECT_STREQ(box->getSelectedText(), "cde");
    type("X");
    EXPECT_STREQ(box->getText(), "abXfgh");
}

TEST_F(TextboxTest, KeyTable) {
    box->setText("abcdefgh");
    box->select(4, 0, false);
    key(Home, gui::KEY_SHIFT);
    EXPECT_EQ(box->getCaret(), 0);
    EXPECT_EQ(box->getSelectionLength(), 4);
    key(End);
    EXPECT_EQ(box->getCaret(), 8);
    EXPECT_EQ(box->getSelectionLength(), 0);
    // Shift with Ctrl does not extend; Ctrl or Alt held types nothing.
    key(Home, gui::KEY_SHIFT | gui::KEY_CTRL);
    EXPECT_EQ(box->getSelectionLength(), 0);
    type("z", gui::KEY_CTRL);
    type("z", gui::KEY_ALT);
    type("\t");
    EXPECT_STREQ(box->getText(), "abcdefgh");
    // Also shows that setText does not raise eventChanged.
    EXPECT_TRUE(changes.empty());
    // Backspace at 0 and Delete at the end change nothing but still fire.
    key(Backspace);
    key(End);
    key(Delete);
    EXPECT_STREQ(box->getText(), "abcdefgh");
    EXPECT_EQ(changes.size(), 2u);
    // Backspace takes the h, and Delete after Home takes the a.
    key(Backspace);
    key(Home);
    key(Delete);
    EXPECT_STREQ(box->getText(), "bcdefg");
    // Return in a single-line box submits and leaves the text.
    int submits = 0;
    box->eventSubmit.bind([&](gui::Textbox*) { ++submits; });
    key(Return);
    EXPECT_EQ(submits, 1);
    EXPECT_STREQ(box->getText(), "bcdefg");
    // Read-only: the caret moves, edits do nothing, Backspace still fires.
    box->setReadOnly(true);
    changes.clear();
    key(End);
    key(Backspace);
    type("q");
    EXPECT_STREQ(box->getText(), "bcdefg");
    EXPECT_EQ(box->getCaret(), 6);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(TextboxTest, EditsStepOverWholeUtf8Sequences) {
    // The literal is split because the hex escape would otherwise swallow the b as another digit.
    // The caret counts bytes: the accented letter takes two, so Right goes from 1 to 3.
    box->setText("a\xC3\xA9"
                 "b\xE2\x82\xAC");
    key(End);
    key(Backspace);
    EXPECT_STREQ(box->getText(), "a\xC3\xA9"
                                 "b");
    key(Left, 0, 2);
    EXPECT_EQ(box->getCaret(), 1);
    key(Right);
    EXPECT_EQ(box->getCaret(), 3);
    key(Left);
    key(Delete);
    EXPECT_STREQ(box->getText(), "ab");
}

TEST_F(TextboxTest, SetTextGrowsOrKeepsTheCaret) {
    box->setText("abcd");
    box->select(3, 0, false);
    // The caret was at 3 and is cut to the new length, 2. The 20-character text below does not fit
    // the buffer, so the box makes room for 36 bytes, 16 more than the length, and the caret goes
    // to the end.
    box->setText("xy");
    EXPECT_EQ(box->getCaret(), 2);
    box->setText("0123456789abcdefghij");
    EXPECT_EQ(box->getCaret(), 20);
    EXPECT_EQ(box->getCapacity(), 36);
    box->setText(nullptr);
    EXPECT_STREQ(box->getText(), "");
    EXPECT_EQ(box->getCaret(), 0);
}

TEST_F(TextboxTest, TypingPastTheRightEdgeScrollsTheCaretToTheLastColumn) {
    type("abcdefghij"); // 100 pixels
    // The caret lies 100 pixels into the text but the box's last column is 99, so the text scrolls
    // by 1. After klm the scroll is 130 - 99 = 31.
    EXPECT_EQ(box->getHighlight().x, 20 + 99);
    EXPECT_EQ(box->getScroll(), 1);
    type("klm");
    EXPECT_EQ(box->getHighlight().x, 20 + 99);
    EXPECT_EQ(box->getScroll(), 31);
    key(Home);
    EXPECT_EQ(box->getHighlight().x, 20);
    EXPECT_EQ(box->getScroll(), 0);
    // The caret bar follows the box.
    box->setPosition(30, 15);
    EXPECT_EQ(box->getHighlight().x, 30);
    EXPECT_EQ(box->getHighlight().y, 15);
}

TEST_F(TextboxTest, ClicksAndDragsPlaceTheCaretByHalfGlyphs) {
    box->setText("abcdef");
    struct Case {
        int x, index;
    };
    // A click goes to the nearer side of a 10-pixel glyph: 4 gives index 0, 5 gives 1, and 500 is
    // held to the text's length, 6.
    for (const Case& c : {Case{0, 0}, Case{4, 0}, Case{5, 1}, Case{14, 1}, Case{15, 2}, Case{500, 6}})
        EXPECT_EQ(box->getIndexAt(Point(c.x, 5)), c.index) << c.x;
    // Press at 1, drag to 4: the caret at 4 with the selection back to the anchor.
    root->mouseEvent(Point(20 + 12, 15), 0, 0);
    root->mouseEvent(Point(20 + 12, 15), 1, 0);
    EXPECT_EQ(box->getCaret(), 1);
    root->mouseEvent(Point(20 + 41, 15), 1, 0);
    EXPECT_EQ(box->getCaret(), 4);
    EXPECT_EQ(box->getSelectionLength(), -3);
    root->mouseEvent(Point(20 + 41, 15), 0, 0);
    EXPECT_STREQ(box->getSelectedText(), "bcd");
}

TEST_F(TextboxTest, MultiLineMovesBetweenLinesAndHighlightsSelections) {
    box->setMultiline(true);
    box->setSize(100, 60);
    box->setText("abc\ndefg\nhi");
    EXPECT_EQ(box->getLineCount(), 3);
    box->select(6, 0, false); // "de|fg"
    // Index 6 is column 2 of the second line: x = 20 + 2 * 10 = 40, y = 10 + 16 = 26.
    EXPECT_EQ(box->getHighlight(), Rect(40, 26, 1, 16));
    key(Up);
    EXPECT_EQ(box->getCaret(), 2);
    // Column 2 is kept from line to line: index 2, then 6, then 9 + 2 = 11, the end of the text.
    key(Down, 0, 2);
    EXPECT_EQ(box->getCaret(), 11);
    box->select(2, 5, false); // "c\ndef", over two lines
    EXPECT_EQ(box->getHighlight(), Rect(40, 10, 10, 32));
    // The line break replaces the selection, so "ab" and "g" end up on separate lines.
    key(Return);
    EXPECT_STREQ(box->getText(), "ab\ng\nhi");
}

TEST_F(TextboxTest, KeysFromTheLoaderAndClones) {
    gui::PropertyMap p(8);
    p["text"] = "secret";
    // Just the first character of the value is used.
    p["password"] = "*x";
    p["suffix"] = " kg";
    p["hint"] = "name";
    p["readonly"] = "1";
    box->initialise(root.get(), p);
    EXPECT_STREQ(box->getText(), "secret");
    EXPECT_EQ(box->getPasswordCharacter(), '*');
    EXPECT_TRUE(box->isReadOnly());
    std::unique_ptr<gui::Widget> copy(box->clone());
    auto* c = gui::Widget::cast<gui::Textbox>(copy.get());
    ASSERT_NE(c, nullptr);
    // The clone keeps the settings but starts without the text.
    EXPECT_STREQ(c->getText(), "");
    EXPECT_STREQ(c->getSuffix(), " kg");
    EXPECT_STREQ(c->getHint(), "name");
    EXPECT_EQ(c->getPasswordCharacter(), '*');
    EXPECT_TRUE(c->isReadOnly());
}

} // namespace
